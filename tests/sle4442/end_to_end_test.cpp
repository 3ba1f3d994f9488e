// SPDX-License-Identifier: MIT
// SLE4442 kind cards through the exported calls, against the card model in the
// virtual reader on a real pseudo-terminal: detection and reset from the
// card's own answer, reads and writes, protection, the security code.
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <vector>

#include "link/status.h"
#include "support/failing_reader.h"
#include "emu/cards/sle4442.h"
#include "support/memory_card_reader.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwBadParameter, tarniv::kSwBadAddress,
      tarniv::kSwEndOfData, tarniv::kSwWriteFailed, tarniv::kSwBlocked, tarniv::kSwAttemptsBase;

namespace {

using tarniv::emu::Sle4442Card;
using Bytes = std::vector<uint8_t>;

class Sle4442 : public tarniv::test::MemoryCardTest<Sle4442Card> {
protected:
    void SetUp() override {
        MemoryCardTest::SetUp();
        unsigned char type = 0;
        ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
        ASSERT_EQ(type, 10);
    }
    int verify(std::array<uint8_t, 3> code) { return MEM_verify(handle, 3, code.data()); }
    uint8_t counter() {
        return with_card([](Sle4442Card& c) { return c.counter(); });
    }
};

TEST_F(Sle4442, DetectedAndResetFromItsAnswerToReset) {
    unsigned char length = 0, answer[8] = {};
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{0xA2, 0x13, 0x10, 0x91}));
}

TEST_F(Sle4442, WrittenBytesReadBackAndTheWholeCardReads) {
    ASSERT_EQ(verify({0xFF, 0xFF, 0xFF}), kSwOk);
    const Bytes data = tarniv::test::pattern(200, 5);
    ASSERT_EQ(MEM_write_bin(handle, 40, 200, data.data()), kSwOk);
    Bytes back(200);
    ASSERT_EQ(MEM_read_bin(handle, 40, 200, back.data()), kSwOk);
    EXPECT_EQ(back, data);

    Bytes whole(256);
    ASSERT_EQ(MEM_read_bin(handle, 0, 256, whole.data()), kSwOk);
    const auto memory = with_card([](Sle4442Card& c) { return c.memory(); });
    EXPECT_EQ(whole, Bytes(memory.begin(), memory.end()));
    EXPECT_EQ(Bytes(whole.begin() + 40, whole.begin() + 240), data);
    // The last byte alone, and a read that leaves the card mid-memory: the next one still works.
    uint8_t last = 0;
    EXPECT_EQ(MEM_read_bin(handle, 255, 1, &last), kSwOk);
    EXPECT_EQ(last, memory[255]);
}

TEST_F(Sle4442, RefusedWrites) {
    const uint8_t value = 0x5A;
    // The code not yet presented: the card does not start the update.
    EXPECT_EQ(MEM_write_bin(handle, 100, 1, &value), kSwWriteFailed);
    ASSERT_EQ(verify({0xFF, 0xFF, 0xFF}), kSwOk);
    // A protected byte (the answer to reset at 0 to 3) refuses any update.
    EXPECT_EQ(MEM_write_bin(handle, 2, 1, &value), kSwWriteFailed);
    EXPECT_EQ(with_card([](Sle4442Card& c) { return c.memory()[2]; }), 0x10);
    // Bytes before a refused one stay written.
    const Bytes run = {0x01, 0x02, 0x03};
    with_card([](Sle4442Card& c) {
        c.set_memory(21, 0x77);
        c.set_protected(21);
        return 0;
    });
    EXPECT_EQ(MEM_write_bin(handle, 19, 3, run.data()), kSwWriteFailed);
    const auto memory = with_card([](Sle4442Card& c) { return c.memory(); });
    EXPECT_EQ(memory[19], 0x01);
    EXPECT_EQ(memory[20], 0x02);
    EXPECT_EQ(memory[21], 0x77);
}

TEST_F(Sle4442, WrongCodeSpendsAttemptsRightCodeRestoresThem) {
    with_card([](Sle4442Card& c) {
        c.set_code({0x12, 0x34, 0x56});
        return 0;
    });
    std::array<uint8_t, 3> wrong = {0x12, 0x34, 0x57};
    EXPECT_EQ(MEM_verify(handle, 3, wrong.data()), kSwAttemptsBase + 2);
    EXPECT_EQ(wrong[0], 0x12);  // left as it was on failure
    EXPECT_EQ(counter(), 0x06);
    EXPECT_EQ(verify({0x00, 0x34, 0x56}), kSwAttemptsBase + 1);
    EXPECT_EQ(counter(), 0x04);
    std::array<uint8_t, 3> right = {0x12, 0x34, 0x56};
    EXPECT_EQ(MEM_verify(handle, 3, right.data()), kSwOk);
    EXPECT_EQ(right[0], 3);  // the attempts left
    EXPECT_EQ(counter(), 0x07);
    EXPECT_TRUE(with_card([](Sle4442Card& c) { return c.unlocked(); }));
}

TEST_F(Sle4442, LastAttemptStillCountsThenTheCardIsBlocked) {
    with_card([](Sle4442Card& c) {
        c.set_counter(0x01);
        return 0;
    });
    EXPECT_EQ(verify({0, 0, 0}), kSwAttemptsBase + 0);
    EXPECT_EQ(counter(), 0x00);
    // Blocked: nothing is written, not even with the right code.
    server.clear_exchanges();
    std::array<uint8_t, 3> right = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(MEM_verify(handle, 3, right.data()), kSwBlocked);
    for (const auto& e : server.exchanges()) {
        // Only the security read: command 0x31, no update (0x39) or compare (0x33).
        if (e.command.size() == 5 + 0x21) {
            EXPECT_EQ(e.command[5 + 7 + 5], 0x31);
        }
    }
    EXPECT_EQ(counter(), 0x00);
    const uint8_t value = 1;
    EXPECT_EQ(MEM_write_bin(handle, 100, 1, &value), kSwWriteFailed);
}

TEST_F(Sle4442, LastAttemptWithTheRightCode) {
    with_card([](Sle4442Card& c) {
        c.set_counter(0x01);
        return 0;
    });
    EXPECT_EQ(verify({0xFF, 0xFF, 0xFF}), kSwOk);
    EXPECT_EQ(counter(), 0x07);
}

TEST_F(Sle4442, ChangedCodeVerifiesAndTheOldOneNoLonger) {
    const uint8_t old_code[3] = {0xFF, 0xFF, 0xFF}, new_code[3] = {0xA1, 0xB2, 0xC3};
    EXPECT_EQ(MEM_change_pin(handle, 3, old_code, new_code), kSwOk);
    EXPECT_EQ(with_card([](Sle4442Card& c) { return c.code(); }), (std::array<uint8_t, 3>{0xA1, 0xB2, 0xC3}));
    // A new session (power off and on): the new code opens it, the old one does not.
    firmware.microprogram().remove();
    firmware.microprogram().insert(&card);
    EXPECT_EQ(verify({0xFF, 0xFF, 0xFF}), kSwAttemptsBase + 2);
    EXPECT_EQ(verify({0xA1, 0xB2, 0xC3}), kSwOk);
    // A wrong old code changes nothing.
    const uint8_t other[3] = {1, 2, 3};
    EXPECT_EQ(MEM_change_pin(handle, 3, old_code, other), kSwAttemptsBase + 2);
    EXPECT_EQ(with_card([](Sle4442Card& c) { return c.code(); }), (std::array<uint8_t, 3>{0xA1, 0xB2, 0xC3}));
}

TEST_F(Sle4442, ProtectionPairsRoundTrip) {
    ASSERT_EQ(verify({0xFF, 0xFF, 0xFF}), kSwOk);
    const Bytes pairs = {0x41, 0, 0x42, 1};
    ASSERT_EQ(MEM_write_bin_p(handle, 10, 2, pairs.data()), kSwOk);
    Bytes back(4);
    ASSERT_EQ(MEM_read_bin_p(handle, 10, 2, back.data()), kSwOk);
    EXPECT_EQ(back, pairs);
    EXPECT_TRUE(with_card([](Sle4442Card& c) { return c.is_protected(10) && !c.is_protected(11); }));

    // All 32: the answer-to-reset bytes protected, the rest as written.
    Bytes all(64);
    ASSERT_EQ(MEM_read_bin_p(handle, 0, 32, all.data()), kSwOk);
    for (int i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        const bool protected_byte = i < 4 || i == 10;
        EXPECT_EQ(all[2 * i + 1], protected_byte ? 0 : 1);
    }
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 8), (Bytes{0xA2, 0, 0x13, 0, 0x10, 0, 0x91, 0}));

    // A protected byte cannot be written again, with or without a new flag.
    const Bytes again = {0x43, 1};
    EXPECT_EQ(MEM_write_bin_p(handle, 10, 1, again.data()), kSwWriteFailed);
    EXPECT_EQ(with_card([](Sle4442Card& c) { return c.memory()[10]; }), 0x41);
}

TEST_F(Sle4442, BoundsRefusedWithoutAnExchange) {
    struct Case {
        int address, length, status;
    };
    const Case reads[] = {{250, 10, kSwEndOfData}, {256, 1, kSwBadAddress}, {0, 0, kSwBadParameter}, {-1, 1, kSwBadAddress}, {0, 257, kSwBadParameter}};
    Bytes buffer(600);
    take_exchanges();
    for (const Case& c : reads) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(MEM_read_bin(handle, c.address, c.length, buffer.data()), c.status);
        EXPECT_EQ(MEM_write_bin(handle, c.address, c.length, buffer.data()), c.status);
    }
    EXPECT_EQ(MEM_write_bin_p(handle, 32, 1, buffer.data()), kSwEndOfData);
    EXPECT_EQ(MEM_write_bin_p(handle, 33, 1, buffer.data()), kSwBadAddress);
    EXPECT_EQ(MEM_read_bin_p(handle, 32, 1, buffer.data()), kSwBadAddress);
    EXPECT_EQ(MEM_read_bin_p(handle, 0, 33, buffer.data()), kSwBadParameter);
    EXPECT_EQ(take_exchanges(), 0u);
    // Length 0 is refused after the protection memory has been read.
    EXPECT_EQ(MEM_read_bin_p(handle, 0, 0, buffer.data()), kSwBadParameter);
    EXPECT_EQ(take_exchanges(), 2u);
    // A negative start address is not refused by the protection calls
    // themselves: the length is judged first, and the protection read is made
    // before the data read refuses the address.
    EXPECT_EQ(MEM_read_bin_p(handle, -1, 33, buffer.data()), kSwBadParameter);
    EXPECT_EQ(MEM_write_bin_p(handle, -1, 0, buffer.data()), kSwBadParameter);
    EXPECT_EQ(MEM_write_bin_p(handle, -1, 1, buffer.data()), kSwBadAddress);
    EXPECT_EQ(take_exchanges(), 0u);
    EXPECT_EQ(MEM_read_bin_p(handle, -1, 1, buffer.data()), kSwBadAddress);
    EXPECT_EQ(take_exchanges(), 2u);
    uint8_t code[3] = {};
    EXPECT_EQ(MEM_verify(handle, 2, code), kSwBadParameter);
    EXPECT_EQ(take_exchanges(), 0u);
}

}  // namespace

namespace {

using tarniv::test::FailingReader;

TEST(Sle4442Link, VerifyReportsAFailedSecurityReadAsSuch) {
    // The first security read is Command, Lead-in, four Read one byte: fail
    // each of those bytes in turn, then the read after the comparison.
    for (int failing : {2, 3, 5, 7 + 10 + 2}) {
        SCOPED_TRACE(failing);
        tarniv::emu::Firmware firmware;
        Sle4442Card card;
        firmware.microprogram().insert(&card);
        FailingReader reader(firmware);
        tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
        const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
        ASSERT_EQ(MEM_SetType(handle, 10), kSwOk);
        reader.fail_after(failing);
        std::array<uint8_t, 3> code = {0xFF, 0xFF, 0xFF};
        EXPECT_EQ(MEM_verify(handle, 3, code.data()), kSwNoAnswer);
        EXPECT_EQ(CT_close(handle), 0);
        firmware.microprogram().remove();
    }
}

}  // namespace
