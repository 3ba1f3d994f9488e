// SPDX-License-Identifier: MIT
// The 416-bit protected card through the exported calls, against the card
// model in the virtual reader on a real pseudo-terminal: detection, reads and
// writes, erases, the secret code and its attempts, the erase key and its
// counter, code change.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "emu/cards/type11.h"
#include "link/status.h"
#include "support/memory_card_reader.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwBadParameter, tarniv::kSwBadAddress,
      tarniv::kSwEndOfData, tarniv::kSwWriteFailed, tarniv::kSwBlocked, tarniv::kSwAttemptsBase;

namespace {

using tarniv::emu::Type11Card;
using Bytes = std::vector<uint8_t>;
using Memory = std::array<uint8_t, Type11Card::kBytes>;

class Type11 : public tarniv::test::MemoryCardTest<Type11Card> {
protected:
    void SetUp() override {
        MemoryCardTest::SetUp();
        unsigned char type = 0;
        ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
        ASSERT_EQ(type, 11);
    }
    int verify(uint8_t c0, uint8_t c1) {
        uint8_t code[2] = {c0, c1};
        return MEM_verify(handle, 2, code);
    }
    Memory memory() {
        return with_card([](Type11Card& c) { return c.memory(); });
    }
    uint8_t attempts() {
        return with_card([](Type11Card& c) { return c.attempts(); });
    }
    template <class F>
    void change(F f) {
        with_card([&](Type11Card& c) {
            f(c);
            return 0;
        });
    }
    // Power off and on: a new session, the card closed again.
    void new_session() {
        firmware.microprogram().remove();
        firmware.microprogram().insert(&card);
    }
};

TEST_F(Type11, DetectedAndResetFromItsHeader) {
    unsigned char length = 0, answer[8] = {};
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{0x01, 0x0C, 0xFF, 0xFF}));
}

TEST_F(Type11, WrittenBytesAndBitsReadBack) {
    ASSERT_EQ(verify(0xFF, 0xFF), kSwOk);
    const Bytes data = tarniv::test::pattern(29, 7);
    ASSERT_EQ(MEM_write_bin(handle, 11, 29, data.data()), kSwOk);
    Bytes back(29);
    ASSERT_EQ(MEM_read_bin(handle, 11, 29, back.data()), kSwOk);
    EXPECT_EQ(back, data);
    Bytes whole(52);
    ASSERT_EQ(MEM_read_bin(handle, 0, 52, whole.data()), kSwOk);
    const Memory m = memory();
    EXPECT_EQ(whole, Bytes(m.begin(), m.end()));

    // Bits: bit 0 of byte 11 first, one byte per bit.
    Bytes bits(12);
    ASSERT_EQ(MEM_read_bit(handle, 88, 12, bits.data()), kSwOk);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bits[i], (m[11 + i / 8] >> (i % 8)) & 1) << i;

    change([](Type11Card& c) { c.set_memory(30, 0xFF); });
    const uint8_t pattern[5] = {0, 1, 0, 0, 9};  // any nonzero byte is a 1
    ASSERT_EQ(MEM_write_bit(handle, 240, 5, pattern), kSwOk);
    EXPECT_EQ(memory()[30], 0xF2);
}

TEST_F(Type11, AOneNeedsAnErase) {
    ASSERT_EQ(verify(0xFF, 0xFF), kSwOk);
    const uint8_t low = 0x0F, high = 0xFF, other = 0xF0;
    ASSERT_EQ(MEM_write_bin(handle, 20, 1, &low), kSwOk);
    // Writing programs zeros only: the ones of 0xFF do not come back.
    EXPECT_EQ(MEM_write_bin(handle, 20, 1, &high), kSwWriteFailed);
    EXPECT_EQ(memory()[20], 0x0F);
    const uint8_t one = 1;
    EXPECT_EQ(MEM_write_bit(handle, 20 * 8 + 5, 1, &one), kSwWriteFailed);
    // The erase brings back the whole byte, and then the new value goes on.
    ASSERT_EQ(MEM_erase_bit(handle, 20 * 8 + 5), kSwOk);
    EXPECT_EQ(memory()[20], 0xFF);
    ASSERT_EQ(MEM_write_bin(handle, 20, 1, &other), kSwOk);
    EXPECT_EQ(memory()[20], 0xF0);
}

TEST_F(Type11, AClosedCardRefusesWritesAndErases) {
    const Memory before = memory();
    const uint8_t v = 0x00, zero = 0;
    EXPECT_EQ(MEM_write_bin(handle, 20, 1, &v), kSwWriteFailed);
    EXPECT_EQ(MEM_write_bit(handle, 200, 1, &zero), kSwWriteFailed);
    change([](Type11Card& c) { c.set_memory(25, 0x00); });
    EXPECT_EQ(MEM_erase_bit(handle, 200), kSwWriteFailed);
    Memory expected = before;
    expected[25] = 0x00;
    EXPECT_EQ(memory(), expected);
    // The code is not shown to a closed card.
    Bytes hidden(2);
    change([](Type11Card& c) { c.set_code(0x12, 0x34); });
    ASSERT_EQ(MEM_read_bin(handle, 8, 2, hidden.data()), kSwOk);
    EXPECT_EQ(hidden, (Bytes{0xFF, 0xFF}));
}

TEST_F(Type11, WrongCodeSpendsAttemptsRightCodeRestoresThem) {
    change([](Type11Card& c) { c.set_code(0x12, 0x34); });
    uint8_t wrong[2] = {0x12, 0x35};
    EXPECT_EQ(MEM_verify(handle, 2, wrong), kSwAttemptsBase + 3);
    EXPECT_EQ(wrong[0], 0x12);  // left as it was on failure
    EXPECT_EQ(attempts(), 0x0E);
    EXPECT_EQ(verify(0x92, 0x34), kSwAttemptsBase + 2);
    EXPECT_EQ(attempts(), 0x0C);
    uint8_t right[2] = {0x12, 0x34};
    EXPECT_EQ(MEM_verify(handle, 2, right), kSwOk);
    EXPECT_EQ(right[0], 4);
    EXPECT_EQ(attempts(), 0x0F);
    EXPECT_TRUE(with_card([](Type11Card& c) { return c.unlocked(); }));
    // Open now: the code shows, and writes take.
    Bytes code(2);
    ASSERT_EQ(MEM_read_bin(handle, 8, 2, code.data()), kSwOk);
    EXPECT_EQ(code, (Bytes{0x12, 0x34}));
    const uint8_t v = 0x5A;
    EXPECT_EQ(MEM_write_bin(handle, 2, 1, &v), kSwOk);
}

TEST_F(Type11, LastAttemptCountsThenTheCardIsBlocked) {
    change([](Type11Card& c) {
        c.set_code(0x12, 0x34);
        c.set_attempts(0x08);
    });
    EXPECT_EQ(verify(0x00, 0x00), kSwAttemptsBase + 0);
    EXPECT_EQ(attempts(), 0x00);
    // Blocked: the right code opens nothing, and nothing on the card changes.
    const Memory before = memory();
    server.clear_exchanges();
    EXPECT_EQ(verify(0x12, 0x34), kSwAttemptsBase + 0);
    EXPECT_EQ(memory(), before);
    EXPECT_FALSE(with_card([](Type11Card& c) { return c.unlocked(); }));
    const uint8_t v = 0x00;
    EXPECT_EQ(MEM_write_bin(handle, 20, 1, &v), kSwWriteFailed);
    EXPECT_EQ(memory(), before);

    // The last attempt with the right code restores all four.
    change([](Type11Card& c) { c.set_attempts(0x08); });
    EXPECT_EQ(verify(0x12, 0x34), kSwOk);
    EXPECT_EQ(attempts(), 0x0F);
}

TEST_F(Type11, EraseKeyAndItsCounter) {
    change([](Type11Card& c) {
        for (int i = 0; i < 4; ++i) c.set_memory(40 + i, static_cast<uint8_t>(0xA0 + i));
        c.set_memory(25, 0x00);
    });
    // A wrong key costs a counter bit for good; the call reports what is left.
    uint8_t wrong[4] = {0xA0, 0xA1, 0xA2, 0x00};
    EXPECT_EQ(MEM_verify(handle, 0x14, wrong), kSwOk);
    EXPECT_EQ(wrong[0], 63);
    EXPECT_EQ(memory()[44], 0xFE);
    EXPECT_FALSE(with_card([](Type11Card& c) { return c.may_erase_user_area(); }));
    EXPECT_EQ(MEM_erase_bit(handle, 200), kSwWriteFailed);
    // The right key: the spent byte of the counter comes back, and the user
    // area may be erased (not written) without the code.
    uint8_t right[4] = {0xA0, 0xA1, 0xA2, 0xA3};
    EXPECT_EQ(MEM_verify(handle, 0x14, right), kSwOk);
    EXPECT_EQ(right[0], 63);  // counted from the bit spent on: bit 1 of the counter
    EXPECT_EQ(memory()[44], 0xFF);
    EXPECT_EQ(MEM_erase_bit(handle, 200), kSwOk);
    EXPECT_EQ(memory()[25], 0xFF);
    const uint8_t v = 0x00;
    EXPECT_EQ(MEM_write_bin(handle, 25, 1, &v), kSwWriteFailed);

    // Used up: blocked, and nothing on the card changes.
    change([](Type11Card& c) {
        for (int b = 44; b < 52; ++b) c.set_memory(b, 0x00);
    });
    new_session();
    const Memory before = memory();
    EXPECT_EQ(MEM_verify(handle, 0x14, right), kSwBlocked);
    EXPECT_EQ(memory(), before);
    EXPECT_FALSE(with_card([](Type11Card& c) { return c.may_erase_user_area(); }));
}

TEST_F(Type11, ChangedCodeVerifiesAndTheOldOneNoLonger) {
    struct Case {
        uint8_t old_code[2], new_code[2];
    };
    // The second: the new second byte needs ones where the old one has zeros
    // (0x34 -> 0x78); a write alone would leave 0x30 there.
    const Case cases[] = {{{0xFF, 0xFF}, {0x0A, 0x0B}}, {{0x12, 0x34}, {0x56, 0x78}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.new_code[1]));
        change([&](Type11Card& card) { card.set_code(c.old_code[0], c.old_code[1]); });
        new_session();
        EXPECT_EQ(MEM_change_pin(handle, 2, c.old_code, c.new_code), kSwOk);
        const Memory m = memory();
        EXPECT_EQ(m[8], c.new_code[0]);
        EXPECT_EQ(m[9], c.new_code[1]);
        new_session();
        EXPECT_EQ(verify(c.old_code[0], c.old_code[1]), kSwAttemptsBase + 3);
        EXPECT_EQ(verify(c.new_code[0], c.new_code[1]), kSwOk);
        EXPECT_EQ(attempts(), 0x0F);
    }
    // A wrong old code changes nothing; another key code is refused unsent.
    const uint8_t wrong[2] = {0, 0}, other[2] = {1, 2};
    EXPECT_EQ(MEM_change_pin(handle, 2, wrong, other), kSwAttemptsBase + 3);
    EXPECT_EQ(memory()[8], 0x56);
    take_exchanges();
    EXPECT_EQ(MEM_change_pin(handle, 3, wrong, other), kSwBadParameter);
    EXPECT_EQ(take_exchanges(), 0u);
}

TEST_F(Type11, AnUnknownHeaderIsRefusedByEveryOperation) {
    change([](Type11Card& c) {
        c.set_memory(0, 0xED);
        c.set_memory(1, 0x45);  // a header of another card type
    });
    Bytes buffer(64, 0);
    uint8_t code[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(MEM_read_bin(handle, 0, 4, buffer.data()), kSwNoAnswer);
    EXPECT_EQ(MEM_write_bin(handle, 20, 1, buffer.data()), kSwNoAnswer);
    EXPECT_EQ(MEM_read_bit(handle, 0, 4, buffer.data()), kSwNoAnswer);
    EXPECT_EQ(MEM_write_bit(handle, 200, 1, buffer.data()), kSwNoAnswer);
    EXPECT_EQ(MEM_erase_bit(handle, 200), kSwNoAnswer);
    EXPECT_EQ(MEM_verify(handle, 2, code), kSwNoAnswer);
    EXPECT_EQ(MEM_verify(handle, 0x14, code), kSwNoAnswer);
    EXPECT_EQ(attempts(), 0x0F);
}

TEST_F(Type11, BoundsRefusedWithoutAnExchange) {
    struct Case {
        int address, length, status;
    };
    Bytes buffer(600, 0);
    const Case bytes[] = {{52, 1, kSwBadAddress}, {-1, 1, kSwBadAddress}, {0, 53, kSwBadParameter}, {0, 0, kSwBadParameter},
                          {40, 13, kSwEndOfData}, {0, 300, kSwBadParameter}, {0, -1, kSwBadParameter}};
    const Case bits[] = {{416, 1, kSwBadAddress}, {-1, 1, kSwBadAddress}, {0, 417, kSwBadParameter}, {0, 0, kSwBadParameter}, {410, 7, kSwEndOfData}};
    take_exchanges();
    for (const Case& c : bytes) {
        SCOPED_TRACE(c.address * 1000 + c.length);
        EXPECT_EQ(MEM_read_bin(handle, c.address, c.length, buffer.data()), c.status);
        EXPECT_EQ(MEM_write_bin(handle, c.address, c.length, buffer.data()), c.status);
    }
    for (const Case& c : bits) {
        SCOPED_TRACE(c.address * 1000 + c.length);
        EXPECT_EQ(MEM_read_bit(handle, c.address, c.length, buffer.data()), c.status);
        EXPECT_EQ(MEM_write_bit(handle, c.address, c.length, buffer.data()), c.status);
    }
    EXPECT_EQ(MEM_erase_bit(handle, 416), kSwBadAddress);
    EXPECT_EQ(MEM_erase_bit(handle, -1), kSwBadAddress);
    EXPECT_EQ(MEM_read_bin_p(handle, 0, 1, buffer.data()), kSwNoAnswer);
    EXPECT_EQ(MEM_write_bin_p(handle, 0, 1, buffer.data()), kSwNoAnswer);
    EXPECT_EQ(MEM_verify(handle, 3, buffer.data()), kSwBadParameter);
    EXPECT_EQ(take_exchanges(), 0u);
    // The last byte and the last bit are on the card.
    EXPECT_EQ(MEM_read_bin(handle, 51, 1, buffer.data()), kSwOk);
    EXPECT_EQ(MEM_read_bit(handle, 415, 1, buffer.data()), kSwOk);
    EXPECT_EQ(buffer[0], 1);
}

}  // namespace
