// SPDX-License-Identifier: MIT
// Two-wire serial EEPROM chips on the contacts: the 24C64 kind (8192 bytes,
// two address bytes, 32-byte write page, address pins tied low so that it
// answers device byte 1010 000x only) and the 24C16 kind (2048 bytes in eight
// blocks of 256, one address byte, the block number in bits 3 to 1 of the
// device byte, 16-byte write page).
//
// What the chip does, as its contacts show it (clock SCL on line 0, data SDA
// on line 2, open drain: the chip pulls the line low or lets it go):
// - SDA falling while SCL is high is a start condition, SDA rising while SCL
//   is high a stop condition. A start (repeated or not) begins a new device
//   byte at any time; a stop ends whatever was going on.
// - Bits are taken on rising SCL edges, most significant first. After the
//   eighth bit of a byte the chip acknowledges (holds SDA low from that
//   falling edge to the next) if the byte is its device byte, an address or
//   data byte; a device byte that is not its own gets no acknowledge, and the
//   chip waits for the next start.
// - A write: device byte (R/W = 0), the address byte(s), then data bytes that
//   go into the write page at the address, the low address bits wrapping
//   inside the page. The stop condition starts the internal write cycle; for
//   its duration (a few milliseconds) the chip answers nothing at all, and it
//   is only when the cycle ends that the bytes are in the memory. A start
//   before the stop abandons the bytes (the dummy write of a random read).
// - A read: device byte with R/W = 1. From the falling edge that ends its
//   acknowledge the chip puts the byte at its address counter on SDA, a bit
//   per falling edge, and lets SDA go for the ninth clock: an acknowledge
//   (SDA low on that rising edge) brings the next byte, the counter rolling
//   over from the end of the memory to 0; no acknowledge ends the read.
// Power going during a write cycle loses the write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/cards/card_image.h"
#include "emu/cards/contact_card.h"

namespace tarniv::emu {

class TwoWireEepromCard : public ContactCard {
public:
    struct Geometry {
        const char* type_name;
        int bytes;
        int page_bytes;
        int address_bytes;  // 2: high and low byte; 1: the block number in the device byte
    };
    // The chip's internal write cycle as its datasheet gives it at most.
    static constexpr VirtualTime kWriteCycle = 5'000'000;  // 5 ms

    // A blank chip (every byte FF).
    explicit TwoWireEepromCard(const Geometry& geometry);
    // From an image of the geometry's type: block "memory", optional field
    // "write_cycle_us" (a slower chip). Throws ImageError when it does not fit.
    TwoWireEepromCard(const Geometry& geometry, const CardImage& image);
    CardImage to_image() const;

    // ---- the chip's contents, for tests ----
    const std::vector<uint8_t>& memory() const { return memory_; }
    void set_memory(int address, uint8_t value) { memory_[address] = value; }
    VirtualTime write_cycle() const { return write_cycle_; }
    void set_write_cycle(VirtualTime t) { write_cycle_ = t; }
    // Write cycles started so far.
    int writes() const { return writes_; }
    std::string dump() const { return format_card_image(to_image()); }

    // ---- ContactCard ----
    void on_insert(uint8_t levels, VirtualTime now) override;
    void on_remove(VirtualTime now) override;
    void on_line_change(int line, bool high, uint8_t levels, VirtualTime now) override;
    CardOutput output(VirtualTime now) override;

private:
    enum class Phase { kIdle, kDevice, kAddress, kData, kSend, kIgnore };

    void settle(VirtualTime now);
    bool busy(VirtualTime now);
    void idle();
    void byte_received(uint8_t byte);
    void load_next_byte();

    Geometry geometry_;
    std::vector<uint8_t> memory_;
    VirtualTime write_cycle_ = kWriteCycle;
    int writes_ = 0;

    // The write cycle under way: the bytes it puts in, and when it ends.
    std::vector<std::pair<int, uint8_t>> writing_;
    VirtualTime busy_until_ = 0;

    // Contacts and the bus state.
    bool scl_ = false, sda_ = false;
    Phase phase_ = Phase::kIdle;
    int counter_ = 0;  // the address counter
    int block_ = 0;    // 24C16: the block of the device byte
    int address_bytes_seen_ = 0;
    int bits_ = 0;
    uint8_t shift_ = 0;
    bool acknowledging_ = false;      // SDA held low for the ninth clock
    std::vector<std::pair<int, uint8_t>> page_;  // bytes of a write not yet stopped
    uint8_t out_byte_ = 0;
    int out_bit_ = -1;  // 0..7: bit 7 - out_bit_ on SDA; 8: SDA let go for the reader's acknowledge
    bool reader_acknowledged_ = false;
};

// 24C64 kind (type 19).
class Eeprom24c64Card : public TwoWireEepromCard {
public:
    static constexpr const char* kTypeName = "24c64";
    static constexpr Geometry kGeometry{kTypeName, 8192, 32, 2};
    Eeprom24c64Card() : TwoWireEepromCard(kGeometry) {}
    explicit Eeprom24c64Card(const CardImage& image) : TwoWireEepromCard(kGeometry, image) {}
};

// 24C16 kind (type 8).
class Eeprom24c16Card : public TwoWireEepromCard {
public:
    static constexpr const char* kTypeName = "24c16";
    static constexpr Geometry kGeometry{kTypeName, 2048, 16, 1};
    Eeprom24c16Card() : TwoWireEepromCard(kGeometry) {}
    explicit Eeprom24c16Card(const CardImage& image) : TwoWireEepromCard(kGeometry, image) {}
};

}  // namespace tarniv::emu
