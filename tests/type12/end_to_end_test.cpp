// SPDX-License-Identifier: MIT
// The 128-bit cards (types 12 and 13) through the exported calls, against the
// card model in the virtual reader on a real pseudo-terminal: detection by
// header, bit writes, the erase of the following byte, bounds.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "emu/cards/type12.h"
#include "link/status.h"
#include "support/memory_card_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwBadParameter, tarniv::kSwBadAddress,
      tarniv::kSwEndOfData, tarniv::kSwWriteFailed;

namespace {

using tarniv::emu::Type12Card;
using Bytes = std::vector<uint8_t>;
using Memory = std::array<uint8_t, Type12Card::kBytes>;

class Type12 : public tarniv::test::MemoryCardTest<Type12Card> {
protected:
    void SetUp() override {
        MemoryCardTest::SetUp();
        unsigned char type = 0;
        ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
        ASSERT_EQ(type, 12);
    }
    Memory memory() {
        return with_card([](Type12Card& c) { return c.memory(); });
    }
    void set(int address, uint8_t value) {
        with_card([&](Type12Card& c) {
            c.set_memory(address, value);
            return 0;
        });
    }
};

TEST_F(Type12, DetectedByHeaderAndReset) {
    unsigned char length = 0, answer[8] = {};
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{0x28, 0x0C, 0xFF, 0xFF}));
    // Every header of the two types; the same chip answers for both.
    struct Case {
        uint8_t h0, h1;
        int type;
    };
    const Case cases[] = {{0x00, 0x04, 12}, {0x2F, 0xF4, 12}, {0x4F, 0xF4, 12}, {0x99, 0x04, 12}, {0x01, 0xF6, 13}};
    for (const Case& c : cases) {
        set(0, c.h0);
        set(1, c.h1);
        unsigned char type = 0;
        EXPECT_EQ(MEM_GetType(handle, &type), kSwOk);
        EXPECT_EQ(type, c.type) << int(c.h0);
    }
    // Type 13 is served as type 12 is.
    uint8_t bytes[2] = {};
    EXPECT_EQ(MEM_read_bin(handle, 0, 2, bytes), kSwOk);
    EXPECT_EQ(bytes[1], 0xF6);
}

TEST_F(Type12, WrittenBitsReadBack) {
    const Bytes bits = {0, 1, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0};  // from bit 40: byte 5 gets 0x46 over FF
    ASSERT_EQ(MEM_write_bit(handle, 40, static_cast<int>(bits.size()), bits.data()), kSwOk);
    Bytes back(bits.size());
    ASSERT_EQ(MEM_read_bit(handle, 40, static_cast<int>(bits.size()), back.data()), kSwOk);
    EXPECT_EQ(back, bits);
    EXPECT_EQ(memory()[5], 0x46);
    EXPECT_EQ(memory()[6], 0xF2);
    Bytes whole(16);
    ASSERT_EQ(MEM_read_bin(handle, 0, 16, whole.data()), kSwOk);
    const Memory m = memory();
    EXPECT_EQ(whole, Bytes(m.begin(), m.end()));
    // The header bits do not take a write.
    const uint8_t zero = 0;
    EXPECT_EQ(MEM_write_bit(handle, 3, 1, &zero), kSwWriteFailed);  // bit 3 of 0x28 is a 1
    // A 1 over a 0 is passed over, not judged.
    const uint8_t one = 1;
    EXPECT_EQ(MEM_write_bit(handle, 40, 1, &one), kSwOk);
    EXPECT_EQ(memory()[5], 0x46);
}

TEST_F(Type12, EraseBringsBackTheFollowingByte) {
    set(7, 0x00);
    // Bit 50 (byte 6) is written to 0, and byte 7 comes back.
    ASSERT_EQ(MEM_erase_bit(handle, 50), kSwOk);
    Memory m = memory();
    EXPECT_EQ(m[6], 0xFB);
    EXPECT_EQ(m[7], 0xFF);
    // On a bit that is 0 already nothing is erased, and the call says so.
    set(7, 0x10);
    EXPECT_EQ(MEM_erase_bit(handle, 50), kSwWriteFailed);
    EXPECT_EQ(memory()[7], 0x10);
}

TEST_F(Type12, EraseAtBitZeroActsOnBitZero) {
    // A read leaves the card on bit 32; the erase of bit 0 must not act there
    // (which would write bit 32 and erase byte 5).
    set(5, 0x00);
    Bytes four(4);
    ASSERT_EQ(MEM_read_bin(handle, 0, 4, four.data()), kSwOk);
    const Memory before = memory();
    // Bit 0 lies in the header: nothing is written, and byte 1 is not all ones.
    EXPECT_EQ(MEM_erase_bit(handle, 0), kSwWriteFailed);
    EXPECT_EQ(memory(), before);
}

TEST_F(Type12, NegativeAddressesAndCountsProgramNothing) {
    set(2, 0xFF);
    const Memory before = memory();
    const uint8_t zeros[2] = {0, 0};
    take_exchanges();
    EXPECT_EQ(MEM_write_bit(handle, -1, 2, zeros), TARNIV_SW_NOT_ADDRESSED);
    EXPECT_EQ(MEM_write_bit(handle, 16, -2, zeros), kSwBadParameter);
    EXPECT_EQ(MEM_erase_bit(handle, -1), kSwBadAddress);
    EXPECT_EQ(take_exchanges(), 0u);
    EXPECT_EQ(memory(), before);
}

TEST_F(Type12, BoundsRefusedWithoutAnExchange) {
    struct Case {
        int address, length, status;
    };
    Bytes buffer(600, 0);
    const Case bytes[] = {{16, 1, kSwBadAddress}, {0, 17, kSwBadParameter}, {0, 0, kSwBadParameter}, {10, 7, kSwEndOfData}};
    const Case bits[] = {{128, 1, kSwBadAddress}, {261, 1, kSwBadAddress}, {0, 129, kSwBadParameter}, {0, 0, kSwBadParameter}, {120, 9, kSwEndOfData}};
    take_exchanges();
    for (const Case& c : bytes) EXPECT_EQ(MEM_read_bin(handle, c.address, c.length, buffer.data()), c.status) << c.address;
    for (const Case& c : bits) EXPECT_EQ(MEM_read_bit(handle, c.address, c.length, buffer.data()), c.status) << c.address;
    EXPECT_EQ(MEM_write_bit(handle, 128, 1, buffer.data()), TARNIV_SW_NOT_ADDRESSED);
    EXPECT_EQ(MEM_write_bit(handle, 0, 129, buffer.data()), kSwBadParameter);
    EXPECT_EQ(MEM_write_bit(handle, 127, 2, buffer.data()), kSwEndOfData);
    for (int a : {120, 127, 128}) EXPECT_EQ(MEM_erase_bit(handle, a), kSwBadAddress) << a;
    EXPECT_EQ(MEM_write_bin(handle, 2, 1, buffer.data()), kSwNoAnswer);
    EXPECT_EQ(MEM_read_bin_p(handle, 2, 1, buffer.data()), kSwNoAnswer);
    EXPECT_EQ(MEM_write_bin_p(handle, 2, 1, buffer.data()), kSwNoAnswer);
    EXPECT_EQ(take_exchanges(), 0u);
    // The last byte, the last bit, and the last erasable bit are on the card.
    EXPECT_EQ(MEM_read_bin(handle, 15, 1, buffer.data()), kSwOk);
    EXPECT_EQ(MEM_read_bit(handle, 127, 1, buffer.data()), kSwOk);
    EXPECT_EQ(MEM_erase_bit(handle, 119), kSwOk);
    EXPECT_EQ(memory()[14], 0x7F);
}

}  // namespace
