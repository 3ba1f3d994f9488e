// SPDX-License-Identifier: MIT
// An AT88 protected memory card on the contacts, in either of its two
// geometries: 1568 bits erased in 16-bit words, or 16384 bits erased in bytes.
// Everything the chip keeps (the header, the codes, their attempt bits, the
// erase keys and the erase counter) is bits of its one memory; beside it the
// chip has its issuer fuse.
//
// What the chip does, as its contacts show it (clock line 0, data line 2,
// reset line 3, programming line 6, fuse line 7):
// - The address counter goes to bit 0 when the reset line falls; while reset is
//   high, clock pulses do not move it. Otherwise every rising clock edge moves
//   it on by one (past the last bit it wraps to bit 0).
// - The bit at the counter is always on the data line, open drain: a 0 pulls
//   the line low even while the reader drives it high, so a sample taken right
//   after a write pulse, without letting the line go, shows the bit as the
//   pulse left it (a refused erase of a 0 still reads 0).
//   The bits of codes and keys read as 0 until the security code has been
//   presented correctly.
// - A rising clock edge while the programming line is high starts a write
//   instead of a move: with the data line low it programs the bit at the
//   counter to 0, with the data line high it erases the whole unit around it
//   (word or byte) to 1s. The write takes effect on the falling edge, and only
//   when the clock stayed high for the programming time. With the reset line
//   held high, a pulse that programs a 0 blows the issuer fuse instead (once
//   the security code is open).
// - A code or key is presented by clocking its bits in on the data line while
//   the counter runs over it: the chip compares each bit on the rising edge.
// - The security code (bit 80) and the zone codes of the large geometry each
//   have eight attempt bits after them. Programming an attempt bit to 0 is
//   always allowed; erasing them back to 1s is allowed only when the code was
//   presented right and an attempt was spent after that, and doing so opens
//   the code until power goes. With all attempt bits at 0 no presentation
//   counts.
// - Until the security code is open the chip programs and erases nothing but
//   attempt bits. Once open, and while the issuer fuse is intact and the fuse
//   line is high (personalisation), it writes and erases anything but the
//   header. Otherwise (the fuse blown, or the fuse line low) only the
//   application areas change: on the small geometry, zone 1 (bits 224 to 735)
//   erases after erase key 1 (bit 176, 6 bytes) and zone 2 with the erase
//   counter (bits 736 to 1247, 1280 to 1407) after erase key 2 (bit 1248, 4
//   bytes), which the chip refuses once the erase counter is all 0; on the
//   large one zone n takes writes after its first code and erases after its
//   second. The codes' own bits change in either mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/cards/card_image.h"
#include "emu/cards/contact_card.h"

namespace tarniv::emu {

class At88Card : public ContactCard {
public:
    enum class Geometry { kWords1568, kBytes16384 };
    static constexpr const char* kWordsTypeName = "at88-1568";
    static constexpr const char* kBytesTypeName = "at88-16384";
    // The clock must stay high this long for a write or erase to take.
    static constexpr VirtualTime kProgrammingTime = 2'000'000;  // 2 ms

    // A card as it leaves the factory: its header (0xF0F0, or 0xED45 for the
    // large one), security code FF FF with all attempt bits, keys FF, the rest
    // erased (FF), the issuer fuse intact.
    explicit At88Card(Geometry geometry = Geometry::kWords1568);
    // From an image of type "at88-1568" or "at88-16384"; throws ImageError when it does not fit.
    explicit At88Card(const CardImage& image);
    CardImage to_image() const;

    // ---- the chip's contents, for tests ----
    Geometry geometry() const { return geometry_; }
    int bits() const { return static_cast<int>(memory_.size()) * 8; }
    const std::vector<uint8_t>& memory() const { return memory_; }
    void set_byte(int address, uint8_t value) { memory_[address] = value; }
    int bit(int address) const { return (memory_[address / 8] >> (address % 8)) & 1; }
    bool fuse_intact() const { return fuse_intact_; }
    void set_fuse_intact(bool intact) { fuse_intact_ = intact; }
    bool unlocked() const { return unlocked_; }
    // Everything the card keeps, as text.
    std::string dump() const;

    // ---- ContactCard ----
    void on_insert(uint8_t levels, VirtualTime now) override;
    void on_remove(VirtualTime now) override;
    void on_line_change(int line, bool high, uint8_t levels, VirtualTime now) override;
    CardOutput output(VirtualTime now) override;

private:
    // A code or key: its bits and, for codes, the eight attempt bits after them.
    struct Secret {
        int address, bits;
        bool counted;     // attempt bits follow
        int opens;        // what a right presentation opens (see kOpens... in the source)
        // The presentation in progress and its outcome (lost with power).
        int position = -1;
        bool same = false, matched = false, spent = false;
    };

    void power_up(uint8_t levels);
    void compare_at(int address);
    void commit();
    bool may_program(int address) const;
    bool may_erase(int first, int count);
    bool secret_bit(int address) const;
    bool personalising() const { return fuse_intact_ && fuse_line_; }
    bool attempts_left(const Secret& s) const;
    int unit_bits() const { return geometry_ == Geometry::kWords1568 ? 16 : 8; }
    void set_bit(int address, int value);
    void build_secrets();

    Geometry geometry_;
    std::vector<uint8_t> memory_;
    bool fuse_intact_ = true;

    // Security state (lost with power).
    std::vector<Secret> secrets_;
    std::vector<int8_t> owner_;  // per bit: the secret whose code or key bit it is, or -1
    bool unlocked_ = false;
    bool key1_ = false, key2_ = false;
    bool zone_write_[4] = {}, zone_erase_[4] = {};

    // Contacts and the counter.
    bool clock_ = false, data_ = false, reset_ = false, programming_line_ = false, fuse_line_ = false;
    int counter_ = 0;
    enum class Work { kNone, kProgram, kErase, kBlowFuse };
    Work work_ = Work::kNone;
    VirtualTime work_started_ = 0;
};

}  // namespace tarniv::emu
