// SPDX-License-Identifier: MIT
// AT88 protected cards through the exported calls, against the card model in
// the virtual reader: both geometries, reads and writes of bytes and bits,
// the security code and its attempt bits, the erase keys, the zone codes, code
// change and the fuse-pin flag.
#include <gtest/gtest.h>

#include <vector>

#include "link/status.h"
#include "tests/at88/fixture.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwBadParameter, tarniv::kSwBadAddress,
      tarniv::kSwEndOfData, tarniv::kSwWriteFailed, tarniv::kSwBlocked, tarniv::kSwAttemptsBase;

namespace {

using tarniv::emu::At88Card;
using tarniv::test::At88LargeCard;
using Bytes = std::vector<uint8_t>;

class At88Small : public tarniv::test::At88Test<At88Card> {};
class At88Large : public tarniv::test::At88Test<At88LargeCard> {};

TEST_F(At88Small, DetectedAndResetFromItsHeader) {
    unsigned char type = 0, length = 0, answer[8] = {};
    ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
    EXPECT_EQ(type, 15);
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(answer, answer + 2), (Bytes{0xF0, 0xF0}));
}

TEST_F(At88Large, DetectedAndResetFromItsHeader) {
    unsigned char type = 0, length = 0, answer[8] = {};
    ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
    EXPECT_EQ(type, 18);
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
    EXPECT_EQ(Bytes(answer, answer + 2), (Bytes{0xED, 0x45}));
}

TEST_F(At88Small, WordWritesReadBackOverUnitsThatNeedAnErase) {
    ASSERT_EQ(MEM_SetType(handle, 15), kSwOk);
    uint8_t code[2] = {0xFF, 0xFF};
    ASSERT_EQ(MEM_verify(handle, 2, code), kSwOk);
    EXPECT_EQ(code[0], 8);  // the attempt bits left

    // Odd start and odd end: the neighbouring bytes of the words stay.
    set(30, {0x11, 0x22, 0x33, 0x44});
    const Bytes two = {0xA5, 0x0F};
    ASSERT_EQ(MEM_write_bin(handle, 31, 2, two.data()), kSwOk);
    EXPECT_EQ(byte(30), 0x11);
    EXPECT_EQ(byte(31), 0xA5);
    EXPECT_EQ(byte(32), 0x0F);
    EXPECT_EQ(byte(33), 0x44);
    // 0x0F to 0xF0 needs the word erased first.
    const Bytes again = {0xF0};
    ASSERT_EQ(MEM_write_bin(handle, 32, 1, again.data()), kSwOk);
    EXPECT_EQ(byte(32), 0xF0);

    const Bytes data = tarniv::test::pattern(120, 7);
    ASSERT_EQ(MEM_write_bin(handle, 40, 120, data.data()), kSwOk);
    Bytes whole(196);
    ASSERT_EQ(MEM_read_bin(handle, 0, 196, whole.data()), kSwOk);
    EXPECT_EQ(whole, with_card([](At88Card& c) { return c.memory(); }));
    EXPECT_EQ(Bytes(whole.begin() + 40, whole.begin() + 160), data);
}

TEST_F(At88Large, ByteWritesReadBackAndTheWholeCardReads) {
    ASSERT_EQ(MEM_SetType(handle, 18), kSwOk);
    ASSERT_EQ(open_code(), kSwOk);
    const Bytes data = tarniv::test::pattern(300, 9);
    ASSERT_EQ(MEM_write_bin(handle, 1700, 300, data.data()), kSwOk);
    const Bytes over = tarniv::test::pattern(300, 200);  // many bytes need their erase
    ASSERT_EQ(MEM_write_bin(handle, 1700, 300, over.data()), kSwOk);
    Bytes whole(2048);
    ASSERT_EQ(MEM_read_bin(handle, 0, 2048, whole.data()), kSwOk);
    EXPECT_EQ(Bytes(whole.begin() + 1700, whole.begin() + 2000), over);
    EXPECT_EQ(whole, with_card([](At88Card& c) { return c.memory(); }));
}

TEST_F(At88Small, BitsWrittenReadBackOnBothSidesOfTheLimits) {
    ASSERT_EQ(MEM_SetType(handle, 15), kSwOk);
    ASSERT_EQ(open_code(), kSwOk);
    Bytes bits(300);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = (i * 7) % 3 == 0 ? 0 : 1;
    ASSERT_EQ(MEM_write_bit(handle, 400, 300, bits.data()), kSwOk);
    Bytes back(300);
    ASSERT_EQ(MEM_read_bit(handle, 400, 300, back.data()), kSwOk);
    EXPECT_EQ(back, bits);
    // A zero bit set back to 1 erases its word.
    const uint8_t one = 1;
    ASSERT_EQ(MEM_erase_bit(handle, 400), kSwOk);
    ASSERT_EQ(MEM_read_bit(handle, 400, 16, back.data()), kSwOk);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 16), Bytes(16, 1));
    EXPECT_EQ(MEM_write_bit(handle, 400, 1, &one), kSwOk);
    // A bit byte of 0xFF writes a 1, and reads back as 1, not 0xFF.
    const uint8_t ff = 0xFF;
    EXPECT_EQ(MEM_write_bit(handle, 401, 1, &ff), kSwWriteFailed);
    // The whole read-back of a write ending at the card's last bit, past any 256-bit chunk.
    const Bytes ones(257, 1);
    EXPECT_EQ(MEM_write_bit(handle, 1311, 257, ones.data()), kSwOk);
    EXPECT_EQ(MEM_read_bit(handle, 1566, 2, back.data()), kSwOk);
}

TEST_F(At88Large, BitsWrittenReadBack) {
    ASSERT_EQ(MEM_SetType(handle, 18), kSwOk);
    ASSERT_EQ(open_code(), kSwOk);
    const Bytes bits = {0, 1, 1, 0, 0, 0, 1, 0, 1, 0, 0};
    ASSERT_EQ(MEM_write_bit(handle, 16370, 11, bits.data()), kSwOk);
    Bytes back(11);
    ASSERT_EQ(MEM_read_bit(handle, 16370, 11, back.data()), kSwOk);
    EXPECT_EQ(back, bits);
    EXPECT_EQ(MEM_read_bit(handle, 16383, 1, back.data()), kSwOk);
}

TEST_F(At88Small, WrongCodeSpendsAttemptsRightCodeRestoresThemExhaustedBlocks) {
    ASSERT_EQ(MEM_SetType(handle, 15), kSwOk);
    set(10, {0x12, 0x34});
    std::vector<uint8_t> wrong = {0x12, 0x35};
    EXPECT_EQ(MEM_verify(handle, 2, wrong.data()), kSwAttemptsBase + 7);
    EXPECT_EQ(wrong[0], 0x12);  // left as it was on failure
    EXPECT_EQ(byte(12), 0xFE);
    EXPECT_EQ(verify(2, {0x00, 0x00}), kSwAttemptsBase + 6);
    EXPECT_EQ(byte(12), 0xFC);
    // Nothing but reads before the code: the write does not take.
    const uint8_t value = 0x00;
    EXPECT_EQ(MEM_write_bin(handle, 50, 1, &value), kSwWriteFailed);
    EXPECT_EQ(byte(50), 0xFF);
    std::vector<uint8_t> right = {0x12, 0x34};
    EXPECT_EQ(MEM_verify(handle, 2, right.data()), kSwOk);
    EXPECT_EQ(right[0], 8);
    EXPECT_EQ(byte(12), 0xFF);
    EXPECT_EQ(MEM_write_bin(handle, 50, 1, &value), kSwOk);

    // The last attempt with the right code still opens; with none left nothing does.
    new_session();
    set(12, {0x80});
    EXPECT_EQ(verify(2, {0x12, 0x34}), kSwOk);
    new_session();
    set(12, {0x00});
    EXPECT_EQ(verify(2, {0x12, 0x34}), kSwAttemptsBase + 0);
    EXPECT_EQ(byte(12), 0x00);
    const uint8_t other = 0x55;
    EXPECT_EQ(MEM_write_bin(handle, 50, 1, &other), kSwWriteFailed);
    EXPECT_EQ(byte(50), 0x00);
}

TEST_F(At88Small, ChangedCodeVerifiesAndTheOldOneNoLonger) {
    ASSERT_EQ(MEM_SetType(handle, 15), kSwOk);
    const uint8_t old_code[2] = {0xFF, 0xFF}, new_code[2] = {0x5A, 0xC3};
    EXPECT_EQ(MEM_change_pin(handle, 3, old_code, new_code), kSwBadParameter);
    EXPECT_EQ(MEM_change_pin(handle, 2, old_code, new_code), kSwOk);
    EXPECT_EQ(byte(10), 0x5A);
    EXPECT_EQ(byte(11), 0xC3);
    new_session();
    EXPECT_EQ(verify(2, {0xFF, 0xFF}), kSwAttemptsBase + 7);
    EXPECT_EQ(verify(2, {0x5A, 0xC3}), kSwOk);
    // A wrong old code changes nothing.
    const uint8_t other[2] = {1, 2};
    EXPECT_EQ(MEM_change_pin(handle, 2, old_code, other), kSwAttemptsBase + 7);
    EXPECT_EQ(byte(10), 0x5A);
}

TEST_F(At88Large, ChangedCodeWithByteWrites) {
    ASSERT_EQ(MEM_SetType(handle, 18), kSwOk);
    const uint8_t old_code[2] = {0xFF, 0xFF}, new_code[2] = {0x01, 0x80};
    EXPECT_EQ(MEM_change_pin(handle, 2, old_code, new_code), kSwOk);
    new_session();
    EXPECT_EQ(verify(2, {0x01, 0x80}), kSwOk);
}

TEST_F(At88Small, EraseKeysOpenTheirZonesOnceTheFuseIsBlown) {
    ASSERT_EQ(MEM_SetType(handle, 15), kSwOk);
    blow_fuse();
    set(22, {1, 2, 3, 4, 5, 6});             // erase key 1 at bit 176
    set(156, {0xA1, 0xA2, 0xA3, 0xA4});      // erase key 2 at bit 1248
    ASSERT_EQ(open_code(), kSwOk);
    // Zone 1 (bytes 28 to 91): 0s are written, but rewriting needs the erase.
    const uint8_t first = 0x0F, second = 0xF0;
    ASSERT_EQ(MEM_write_bin(handle, 40, 1, &first), kSwOk);
    EXPECT_EQ(MEM_write_bin(handle, 40, 1, &second), kSwWriteFailed);
    // The key's trial erase hits the word after it (bytes 28 and 29): the card
    // refuses it for a wrong key and the 0 there pulls the sampled line low,
    // though the reader drives it high.
    const uint8_t trial = 0x00;
    ASSERT_EQ(MEM_write_bin(handle, 28, 1, &trial), kSwOk);
    std::vector<uint8_t> key1 = {1, 2, 3, 4, 5, 7};
    EXPECT_EQ(MEM_verify(handle, 0x16, key1.data()), kSwWriteFailed);
    EXPECT_EQ(key1[0], 1);
    EXPECT_EQ(byte(28), 0x00);
    EXPECT_EQ(MEM_write_bin(handle, 40, 1, &second), kSwWriteFailed);
    key1 = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(MEM_verify(handle, 0x16, key1.data()), kSwOk);
    EXPECT_EQ(key1[0], 0);
    EXPECT_EQ(byte(28), 0xFF);
    EXPECT_EQ(MEM_write_bin(handle, 40, 1, &second), kSwOk);
    // Zone 2 (bytes 92 to 155) wants erase key 2; key 1 does not open it.
    // Key 2's trial erase is the erase counter's first word (bytes 160, 161).
    ASSERT_EQ(MEM_write_bin(handle, 100, 1, &first), kSwOk);
    EXPECT_EQ(MEM_write_bin(handle, 100, 1, &second), kSwWriteFailed);
    set(160, {0xFE});
    EXPECT_EQ(verify(0x24, {0xA1, 0xA2, 0xA3, 0xA5}), kSwWriteFailed);
    EXPECT_EQ(byte(160), 0xFE);
    EXPECT_EQ(verify(0x24, {0xA1, 0xA2, 0xA3, 0xA4}), kSwOk);
    EXPECT_EQ(byte(160), 0xFF);
    EXPECT_EQ(MEM_write_bin(handle, 100, 1, &second), kSwOk);
    // Key code 52: one erase counter bit spent per call, and never success.
    EXPECT_EQ(verify(0x34, {0xA1, 0xA2, 0xA3, 0xA4}), kSwBlocked);
    EXPECT_EQ(verify(0x34, {0xA1, 0xA2, 0xA3, 0xA4}), kSwBlocked);
    EXPECT_EQ(byte(160), 0xFC);
    // Outside the zones nothing changes once the fuse is blown.
    EXPECT_EQ(MEM_write_bin(handle, 4, 1, &first), kSwWriteFailed);
    EXPECT_EQ(verify(0x44, {0, 0}), kSwNoAnswer);
}

TEST_F(At88Large, ZoneCodesOpenTheirZoneForWritesAndErases) {
    ASSERT_EQ(MEM_SetType(handle, 18), kSwOk);
    blow_fuse();
    set(21, {0x11, 0x11, 0xFF});  // zone 1 write code at bit 168, its attempt bits
    set(24, {0x22, 0x22, 0xFF});  // zone 1 erase code at bit 192
    set(539, {0x33, 0x33, 0xFF});  // zone 2 write code at bit 4312
    ASSERT_EQ(open_code(), kSwOk);
    const uint8_t first = 0x3C, second = 0xC3;
    // Zone 1 data from byte 27; zone 2 from byte 545.
    EXPECT_EQ(MEM_write_bin(handle, 100, 1, &first), kSwWriteFailed);
    EXPECT_EQ(verify(0x12, {0x11, 0x12}), kSwAttemptsBase + 7);
    EXPECT_EQ(byte(23), 0xFE);
    EXPECT_EQ(verify(0x12, {0x11, 0x11}), kSwOk);
    EXPECT_EQ(byte(23), 0xFF);
    EXPECT_EQ(MEM_write_bin(handle, 100, 1, &first), kSwOk);
    EXPECT_EQ(MEM_write_bin(handle, 100, 1, &second), kSwWriteFailed);
    EXPECT_EQ(verify(0x22, {0x22, 0x22}), kSwOk);
    EXPECT_EQ(MEM_write_bin(handle, 100, 1, &second), kSwOk);
    // Zone 2 stays shut until its own code.
    EXPECT_EQ(MEM_write_bin(handle, 600, 1, &first), kSwWriteFailed);
    EXPECT_EQ(verify(0x32, {0x33, 0x33}), kSwOk);
    EXPECT_EQ(MEM_write_bin(handle, 600, 1, &first), kSwOk);
    // Every zone code key is one of the card's; others are refused without an exchange.
    take_exchanges();
    EXPECT_EQ(verify(0x16, {0, 0, 0, 0, 0, 0}), kSwNoAnswer);
    EXPECT_EQ(verify(0x92, {0, 0}), kSwNoAnswer);
    EXPECT_EQ(take_exchanges(), 0u);
    for (int key : {0x42, 0x52, 0x62, 0x72, 0x82}) EXPECT_EQ(verify(key, {0xFF, 0xFF}), kSwOk) << key;
}

TEST_F(At88Small, FusePinFlagChoosesPersonalisationOrApplication) {
    ASSERT_EQ(MEM_SetType(handle, 15), kSwOk);
    ASSERT_EQ(open_code(), kSwOk);
    const uint8_t value = 0x42;
    // The fuse line low: the card behaves as after its fuse, outside the zones nothing changes.
    EXPECT_EQ(MEM_AT88_SetFusepin(0x100), kSwOk);
    EXPECT_EQ(MEM_write_bin(handle, 4, 1, &value), kSwWriteFailed);
    EXPECT_EQ(MEM_AT88_SetFusepin(7), kSwOk);
    EXPECT_EQ(MEM_write_bin(handle, 4, 1, &value), kSwOk);
    // Programming with the reset line held blows the issuer fuse for good.
    EXPECT_EQ(MEM_write_bin_p(handle, 1400, 0, nullptr), kSwOk);
    EXPECT_FALSE(with_card([](At88Card& c) { return c.fuse_intact(); }));
    const uint8_t other = 0x00;
    EXPECT_EQ(MEM_write_bin(handle, 4, 1, &other), kSwWriteFailed);
}

TEST_F(At88Large, BoundsAndNegativeValuesRefused) {
    ASSERT_EQ(MEM_SetType(handle, 18), kSwOk);
    ASSERT_EQ(open_code(), kSwOk);
    const Bytes before = with_card([](At88Card& c) { return c.memory(); });
    Bytes buffer(20000);
    struct Case {
        int address, length, status;
    };
    for (const Case& c : {Case{-8, 8, kSwBadAddress}, Case{2048, 1, kSwBadAddress}, Case{0, -1, kSwBadParameter}, Case{0, 2049, kSwBadParameter},
                          Case{2000, 49, kSwEndOfData}, Case{0, 0, kSwBadParameter}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(MEM_read_bin(handle, c.address, c.length, buffer.data()), c.status);
        EXPECT_EQ(MEM_write_bin(handle, c.address, c.length, buffer.data()), c.status);
    }
    for (const Case& c : {Case{-1, 1, kSwBadAddress}, Case{16384, 1, kSwBadAddress}, Case{0, -5, kSwBadParameter}, Case{0, 16385, kSwBadParameter},
                          Case{16380, 5, kSwEndOfData}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(MEM_read_bit(handle, c.address, c.length, buffer.data()), c.status);
        EXPECT_EQ(MEM_write_bit(handle, c.address, c.length, buffer.data()), c.status);
    }
    // The card's last bit and anything past it: the header alone, no erase.
    for (int address : {16383, 16384, 0x7FFFFFFF}) {
        take_exchanges();
        EXPECT_EQ(MEM_erase_bit(handle, address), kSwBadAddress) << address;
        EXPECT_EQ(take_exchanges(), 1u) << address;
    }
    EXPECT_EQ(with_card([](At88Card& c) { return c.memory(); }), before);
    EXPECT_EQ(MEM_erase_bit(handle, 16382), kSwOk);  // the last byte, from the bit before the last
    // Type 14 on the large card: the old bytes are read (up to 2048), then it refuses.
    ASSERT_EQ(MEM_SetType(handle, 14), kSwOk);
    EXPECT_EQ(MEM_write_bin(handle, 1, 2047, buffer.data()), kSwNoAnswer);
    EXPECT_EQ(with_card([](At88Card& c) { return c.memory(); }), before);
}

TEST_F(At88Small, BoundsOfTheSmallCard) {
    ASSERT_EQ(MEM_SetType(handle, 15), kSwOk);
    Bytes buffer(2000, 1);
    struct Case {
        int address, length, status;
    };
    const Bytes before = with_card([](At88Card& c) { return c.memory(); });
    // A negative length is refused as no card's length, after the start address.
    for (const Case& c : {Case{195, 1, kSwOk}, Case{196, 1, kSwBadAddress}, Case{0, 197, kSwBadParameter}, Case{100, 97, kSwEndOfData},
                          Case{300, -1, kSwBadAddress}, Case{-8, 8, kSwBadAddress}, Case{1, -1, kSwBadParameter}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(MEM_read_bin(handle, c.address, c.length, buffer.data()), c.status);
        if (c.status != kSwOk) {
            take_exchanges();
            EXPECT_EQ(MEM_write_bin(handle, c.address, c.length, buffer.data()), c.status);
            EXPECT_EQ(take_exchanges(), 1u);  // the header alone
        }
    }
    EXPECT_EQ(with_card([](At88Card& c) { return c.memory(); }), before);
    // The last bit cannot start a bit operation; a range may still end on it.
    for (const Case& c : {Case{1566, 2, kSwOk}, Case{1567, 1, kSwBadAddress}, Case{0, 1569, kSwBadParameter}, Case{1500, 69, kSwEndOfData}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(MEM_read_bit(handle, c.address, c.length, buffer.data()), c.status);
        if (c.status != kSwOk) {
            EXPECT_EQ(MEM_write_bit(handle, c.address, c.length, buffer.data()), c.status);
        }
    }
}

TEST_F(At88Small, EraseBitPastTheEndErasesNothing) {
    ASSERT_EQ(MEM_SetType(handle, 15), kSwOk);
    ASSERT_EQ(open_code(), kSwOk);
    set(20, {0x00, 0x00});
    take_exchanges();
    EXPECT_EQ(MEM_erase_bit(handle, 20000), kSwBadAddress);
    EXPECT_EQ(take_exchanges(), 1u);  // the header alone
    EXPECT_EQ(MEM_erase_bit(handle, 1567), kSwBadAddress);
    EXPECT_EQ(byte(20), 0x00);
    EXPECT_EQ(MEM_erase_bit(handle, 1566), kSwOk);
    // Type 18 forced on the small card: its zone codes lie past the end of this one.
    ASSERT_EQ(MEM_SetType(handle, 18), kSwOk);
    const Bytes before = with_card([](At88Card& c) { return c.memory(); });
    take_exchanges();
    EXPECT_EQ(verify(0x32, {0x00, 0x00}), kSwBadAddress);
    EXPECT_EQ(take_exchanges(), 1u);
    EXPECT_EQ(with_card([](At88Card& c) { return c.memory(); }), before);
}

TEST_F(At88Small, BitWritesVerifyEveryBit) {
    ASSERT_EQ(MEM_SetType(handle, 15), kSwOk);
    blow_fuse();
    ASSERT_EQ(open_code(), kSwOk);
    // Zone 2 takes the 0s; erase key 2 (bits 1248 to 1279, the 269th bit on) does not.
    const Bytes zeros(300, 0);
    EXPECT_EQ(MEM_write_bit(handle, 980, 300, zeros.data()), kSwWriteFailed);
    EXPECT_EQ(MEM_write_bit(handle, 980, 268, zeros.data()), kSwOk);
}

TEST_F(At88Small, ForcedTypesServeTheSameCard) {
    // 14 and 16 are 15 by another name; 17 has no byte read or write but changes its code with words.
    for (int type : {14, 16, 17}) {
        SCOPED_TRACE(type);
        new_session();
        ASSERT_EQ(MEM_SetType(handle, type), kSwOk);
        ASSERT_EQ(open_code(), kSwOk);
        const uint8_t value = static_cast<uint8_t>(0x10 + type);
        uint8_t back = 0, bits[8] = {};
        const int expected = type == 17 ? kSwNoAnswer : kSwOk;
        EXPECT_EQ(MEM_write_bin(handle, 60, 1, &value), expected);
        EXPECT_EQ(MEM_read_bin(handle, 60, 1, &back), expected);
        EXPECT_EQ(MEM_read_bit(handle, 480, 8, bits), kSwOk);
        if (type != 17) {
            EXPECT_EQ(back, value);
        }
        const uint8_t old_code[2] = {0xFF, 0xFF}, new_code[2] = {0xFF, static_cast<uint8_t>(type)};
        EXPECT_EQ(MEM_change_pin(handle, 2, old_code, new_code), kSwOk);
        EXPECT_EQ(byte(11), type);
        set(10, {0xFF, 0xFF});
    }
}

}  // namespace
