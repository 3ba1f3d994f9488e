// SPDX-License-Identifier: MIT
// SLE4428 kind cards through the exported calls, against the card model in the
// virtual reader on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <vector>

#include "link/status.h"
#include "support/failing_reader.h"
#include "emu/cards/sle4428.h"
#include "support/memory_card_reader.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwBadParameter, tarniv::kSwBadAddress,
      tarniv::kSwEndOfData, tarniv::kSwWriteFailed, tarniv::kSwBlocked, tarniv::kSwAttemptsBase;

namespace {

using tarniv::emu::Sle4428Card;
using Bytes = std::vector<uint8_t>;

class Sle4428 : public tarniv::test::MemoryCardTest<Sle4428Card> {
protected:
    void SetUp() override {
        MemoryCardTest::SetUp();
        unsigned char type = 0;
        ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
        ASSERT_EQ(type, 9);
    }
    int verify(std::array<uint8_t, 2> code) { return MEM_verify(handle, 2, code.data()); }
    uint8_t counter() {
        return with_card([](Sle4428Card& c) { return c.counter(); });
    }
    void set_code(uint8_t a, uint8_t b) {
        with_card([&](Sle4428Card& c) {
            c.set_memory(0x3FE, a);
            c.set_memory(0x3FF, b);
            return 0;
        });
    }
};

TEST_F(Sle4428, DetectedAndResetFromItsAnswerToReset) {
    unsigned char length = 0, answer[8] = {};
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{0x92, 0x23, 0x10, 0x91}));
}

TEST_F(Sle4428, WritesReadBackOverTheWholeCard) {
    ASSERT_EQ(verify({0xFF, 0xFF}), kSwOk);
    // Beyond the first 256 bytes too: every byte written is compared.
    const Bytes data = tarniv::test::pattern(600, 9);
    ASSERT_EQ(MEM_write_bin(handle, 300, 600, data.data()), kSwOk);
    Bytes whole(1024);
    ASSERT_EQ(MEM_read_bin(handle, 0, 1024, whole.data()), kSwOk);
    EXPECT_EQ(Bytes(whole.begin() + 300, whole.begin() + 900), data);
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 4), (Bytes{0x92, 0x23, 0x10, 0x91}));
    // The code reads back once presented.
    EXPECT_EQ(Bytes(whole.begin() + 1021, whole.end()), (Bytes{0xFF, 0xFF, 0xFF}));
    Bytes tail(4);
    ASSERT_EQ(MEM_read_bin(handle, 1020, 4, tail.data()), kSwOk);
    EXPECT_EQ(tail, Bytes(whole.begin() + 1020, whole.end()));
}

TEST_F(Sle4428, RefusedByteBeyondTheFirst256IsReported) {
    ASSERT_EQ(verify({0xFF, 0xFF}), kSwOk);
    with_card([](Sle4428Card& c) {
        c.set_memory(700, 0x33);
        c.set_protected(700);
        return 0;
    });
    const Bytes data = tarniv::test::pattern(300, 1);
    EXPECT_EQ(MEM_write_bin(handle, 500, 300, data.data()), kSwWriteFailed);
    const auto memory = with_card([](Sle4428Card& c) { return c.memory(); });
    EXPECT_EQ(memory[700], 0x33);
    EXPECT_EQ(memory[799], data[299]);  // the others were written
}

TEST_F(Sle4428, NothingIsWrittenBeforeTheCodeIsPresented) {
    const uint8_t value = 0x12;
    EXPECT_EQ(MEM_write_bin(handle, 10, 1, &value), kSwWriteFailed);
    EXPECT_EQ(with_card([](Sle4428Card& c) { return c.memory()[10]; }), 0xFF);
    // And the code reads as 00 until then.
    uint8_t code[2] = {1, 1};
    EXPECT_EQ(MEM_read_bin(handle, 0x3FE, 2, code), kSwOk);
    EXPECT_EQ(code[0] | code[1], 0);
}

TEST_F(Sle4428, WrongCodeSpendsAnAttemptRightCodeRestoresThem) {
    set_code(0x24, 0x68);
    std::array<uint8_t, 2> wrong = {0x24, 0x69};
    EXPECT_EQ(MEM_verify(handle, 2, wrong.data()), kSwAttemptsBase + 7);
    EXPECT_EQ(counter(), 0xFE);
    EXPECT_EQ(verify({0x00, 0x68}), kSwAttemptsBase + 6);
    EXPECT_EQ(counter(), 0xFC);
    std::array<uint8_t, 2> right = {0x24, 0x68};
    EXPECT_EQ(MEM_verify(handle, 2, right.data()), kSwOk);
    EXPECT_EQ(right[0], 8);
    EXPECT_EQ(counter(), 0xFF);
}

TEST_F(Sle4428, BlockedCardSendsNoCommandAndWritesNothing) {
    with_card([](Sle4428Card& c) {
        c.set_memory(0x3FD, 0x00);
        return 0;
    });
    take_exchanges();
    std::array<uint8_t, 2> code = {0xFF, 0xFF};
    EXPECT_EQ(MEM_verify(handle, 2, code.data()), kSwBlocked);
    EXPECT_EQ(code[0], 0xFF);
    EXPECT_EQ(take_exchanges(), 2u);  // the counter's read: Command, Read tail
    EXPECT_EQ(counter(), 0x00);
    const uint8_t value = 0;
    EXPECT_EQ(MEM_write_bin(handle, 10, 1, &value), kSwWriteFailed);
}

TEST_F(Sle4428, ChangedCodeVerifies) {
    const uint8_t old_code[2] = {0xFF, 0xFF}, new_code[2] = {0x13, 0x57};
    EXPECT_EQ(MEM_change_pin(handle, 2, old_code, new_code), kSwOk);
    firmware.microprogram().remove();
    firmware.microprogram().insert(&card);
    EXPECT_EQ(verify({0xFF, 0xFF}), kSwAttemptsBase + 7);
    EXPECT_EQ(verify({0x13, 0x57}), kSwOk);
    EXPECT_EQ(MEM_change_pin(handle, 3, old_code, new_code), kSwBadParameter);
}

TEST_F(Sle4428, ProtectionPairsRoundTrip) {
    ASSERT_EQ(verify({0xFF, 0xFF}), kSwOk);
    Bytes pairs;
    for (int i = 0; i < 11; ++i) pairs.insert(pairs.end(), {static_cast<uint8_t>(0x30 + i), static_cast<uint8_t>(i % 3 != 0)});
    ASSERT_EQ(MEM_write_bin_p(handle, 1010, 11, pairs.data()), kSwOk);
    Bytes back(22);
    ASSERT_EQ(MEM_read_bin_p(handle, 1010, 11, back.data()), kSwOk);
    EXPECT_EQ(back, pairs);
    EXPECT_TRUE(with_card([](Sle4428Card& c) { return c.is_protected(1010) && !c.is_protected(1011); }));
    // The answer-to-reset bytes come with flag 0.
    Bytes first(8);
    ASSERT_EQ(MEM_read_bin_p(handle, 0, 4, first.data()), kSwOk);
    EXPECT_EQ(first, (Bytes{0x92, 0, 0x23, 0, 0x10, 0, 0x91, 0}));
    // A protected byte refuses the write.
    const Bytes again = {0x99, 1};
    EXPECT_EQ(MEM_write_bin_p(handle, 1010, 1, again.data()), kSwWriteFailed);
}

TEST_F(Sle4428, Bounds) {
    struct Case {
        int address, length, status;
    };
    const Case cases[] = {{0, 1100, kSwEndOfData}, {0, 1300, kSwBadParameter}, {-1, 1, kSwBadAddress}, {1024, 1, kSwBadAddress}, {0, 0, kSwBadParameter},
                          {1000, 25, kSwEndOfData}};
    Bytes buffer(4096);
    take_exchanges();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(MEM_read_bin(handle, c.address, c.length, buffer.data()), c.status);
        EXPECT_EQ(MEM_write_bin(handle, c.address, c.length, buffer.data()), c.status);
        EXPECT_EQ(MEM_read_bin_p(handle, c.address, c.length, buffer.data()), c.status);
        EXPECT_EQ(MEM_write_bin_p(handle, c.address, c.length, buffer.data()), c.status);
    }
    EXPECT_EQ(take_exchanges(), 0u);
}

using tarniv::test::FailingReader;

TEST(Sle4428Link, VerifyReportsAFailedCounterReadAsSuch) {
    tarniv::emu::Firmware firmware;
    Sle4428Card card;
    firmware.microprogram().insert(&card);
    FailingReader reader(firmware);
    tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
    const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
    ASSERT_NE(handle, -1);
    ASSERT_EQ(MEM_SetType(handle, 9), kSwOk);
    // The counter's Read tail is the second microprogram.
    reader.fail_after(1);
    std::array<uint8_t, 2> code = {0xFF, 0xFF};
    EXPECT_EQ(MEM_verify(handle, 2, code.data()), kSwNoAnswer);
    EXPECT_EQ(card.counter(), 0xFF);  // no attempt spent on a link failure
    EXPECT_EQ(CT_close(handle), 0);
    firmware.microprogram().remove();
}

}  // namespace
