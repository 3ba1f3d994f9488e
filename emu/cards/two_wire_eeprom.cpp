// SPDX-License-Identifier: MIT
#include "emu/cards/two_wire_eeprom.h"

namespace tarniv::emu {

namespace {

constexpr int kScl = 0, kSda = 2;
constexpr uint8_t kDeviceCode = 0xA0;  // 1010 in the top four bits
constexpr uint8_t kReadBit = 0x01;
constexpr uint32_t kLongestWriteCycleUs = 10'000'000;

bool level(uint8_t levels, int line) { return (levels >> line) & 1; }

}  // namespace

TwoWireEepromCard::TwoWireEepromCard(const Geometry& geometry)
    : geometry_(geometry), memory_(static_cast<size_t>(geometry.bytes), 0xFF) {}

TwoWireEepromCard::TwoWireEepromCard(const Geometry& geometry, const CardImage& image) : TwoWireEepromCard(geometry) {
    if (image.type != geometry.type_name)
        throw ImageError(0, "image of a '" + image.type + "' card, not " + geometry.type_name);
    memory_ = image.bytes("memory", static_cast<size_t>(geometry.bytes));
    if (image.field("write_cycle_us") != nullptr) {
        const uint32_t us = image.number("write_cycle_us");
        if (us > kLongestWriteCycleUs) throw image.error("write_cycle_us", "field 'write_cycle_us' is at most 10000000 (10 s)");
        write_cycle_ = VirtualTime{us} * 1000;
    }
}

CardImage TwoWireEepromCard::to_image() const {
    CardImage image;
    image.type = geometry_.type_name;
    if (write_cycle_ != kWriteCycle) image.set_field("write_cycle_us", std::to_string(write_cycle_ / 1000));
    // A write cycle under way ends with power on: the image shows its bytes.
    std::vector<uint8_t> memory = memory_;
    for (const auto& [a, v] : writing_) memory[static_cast<size_t>(a)] = v;
    image.set_block("memory", memory);
    return image;
}

// ---- contacts ----

void TwoWireEepromCard::idle() {
    phase_ = Phase::kIdle;
    bits_ = 0;
    shift_ = 0;
    acknowledging_ = false;
    out_bit_ = -1;
    page_.clear();
}

void TwoWireEepromCard::on_insert(uint8_t levels, VirtualTime) {
    scl_ = level(levels, kScl);
    sda_ = level(levels, kSda);
    idle();
}

void TwoWireEepromCard::on_remove(VirtualTime) {
    // The write cycle dies with the power: the memory keeps what it had.
    writing_.clear();
    busy_until_ = 0;
    idle();
}

void TwoWireEepromCard::settle(VirtualTime now) {
    if (!writing_.empty() && now >= busy_until_) {
        for (const auto& [a, v] : writing_) memory_[static_cast<size_t>(a)] = v;
        writing_.clear();
    }
}

bool TwoWireEepromCard::busy(VirtualTime now) {
    settle(now);
    return !writing_.empty();
}

void TwoWireEepromCard::on_line_change(int line, bool high, uint8_t, VirtualTime now) {
    if (line != kScl && line != kSda) return;
    const bool was_scl = scl_, was_sda = sda_;
    if (line == kScl) scl_ = high;
    else sda_ = high;
    // During the write cycle the inputs are off: the chip sees nothing.
    if (busy(now)) {
        idle();
        return;
    }

    if (line == kSda) {
        if (!scl_ || was_sda == high) return;
        if (!high) {
            // Start condition: a new device byte, whatever came before.
            idle();
            phase_ = Phase::kDevice;
        } else {
            // Stop condition: a write with data bytes goes into its cycle.
            if (phase_ == Phase::kData && !page_.empty()) {
                writing_ = page_;
                busy_until_ = now + write_cycle_;
                ++writes_;
            }
            idle();
        }
        return;
    }

    if (phase_ == Phase::kIdle || phase_ == Phase::kIgnore) return;
    if (high && !was_scl) {
        // Rising edge: a bit taken, or the reader's acknowledge of a byte sent.
        if (phase_ == Phase::kSend) {
            if (out_bit_ == 8) reader_acknowledged_ = !sda_;
            return;
        }
        if (bits_ < 8) {
            shift_ = static_cast<uint8_t>(shift_ << 1 | (sda_ ? 1 : 0));
            ++bits_;
        }
        return;
    }
    if (high || !was_scl) return;

    // Falling edge.
    if (phase_ == Phase::kSend && !acknowledging_) {
        if (out_bit_ < 8) {
            ++out_bit_;  // the next bit, or (after the eighth) SDA let go
        } else if (reader_acknowledged_) {
            load_next_byte();
        } else {
            phase_ = Phase::kIgnore;  // no acknowledge: the read is over
            out_bit_ = -1;
        }
        return;
    }
    if (acknowledging_) {
        // The ninth clock is over.
        acknowledging_ = false;
        bits_ = 0;
        shift_ = 0;
        if (phase_ == Phase::kSend) load_next_byte();
        return;
    }
    if (bits_ == 8) byte_received(shift_);
}

void TwoWireEepromCard::byte_received(uint8_t byte) {
    switch (phase_) {
        case Phase::kDevice: {
            if ((byte & 0xF0) != kDeviceCode) {
                phase_ = Phase::kIgnore;
                return;
            }
            const int selector = (byte >> 1) & 7;
            if (geometry_.address_bytes == 2) {
                if (selector != 0) {  // A2 A1 A0 tied low on the card
                    phase_ = Phase::kIgnore;
                    return;
                }
            } else {
                block_ = selector;
            }
            acknowledging_ = true;
            if (byte & kReadBit) {
                phase_ = Phase::kSend;
            } else {
                phase_ = Phase::kAddress;
                address_bytes_seen_ = 0;
                if (geometry_.address_bytes == 1) counter_ = block_ << 8 | (counter_ & 0xFF);
            }
            return;
        }
        case Phase::kAddress:
            acknowledging_ = true;
            if (geometry_.address_bytes == 2 && address_bytes_seen_ == 0) {
                counter_ = (byte << 8 | (counter_ & 0xFF)) & (geometry_.bytes - 1);
                address_bytes_seen_ = 1;
                return;
            }
            counter_ = ((counter_ & ~0xFF) | byte) & (geometry_.bytes - 1);
            if (geometry_.address_bytes == 1) counter_ = (block_ << 8 | byte) & (geometry_.bytes - 1);
            phase_ = Phase::kData;
            return;
        case Phase::kData: {
            acknowledging_ = true;
            // Into the write page; the low address bits wrap inside it.
            const int page_start = counter_ & ~(geometry_.page_bytes - 1);
            for (auto& [a, v] : page_)
                if (a == counter_) {
                    v = byte;
                    counter_ = page_start | ((counter_ + 1) & (geometry_.page_bytes - 1));
                    return;
                }
            page_.emplace_back(counter_, byte);
            counter_ = page_start | ((counter_ + 1) & (geometry_.page_bytes - 1));
            return;
        }
        default: return;
    }
}

void TwoWireEepromCard::load_next_byte() {
    out_byte_ = memory_[static_cast<size_t>(counter_)];
    counter_ = (counter_ + 1) % geometry_.bytes;
    out_bit_ = 0;
    reader_acknowledged_ = false;
}

CardOutput TwoWireEepromCard::output(VirtualTime now) {
    CardOutput out;
    if (busy(now)) return out;
    bool low = acknowledging_;
    if (phase_ == Phase::kSend && !acknowledging_ && out_bit_ >= 0 && out_bit_ < 8)
        low = ((out_byte_ >> (7 - out_bit_)) & 1) == 0;
    if (low) out.driven = 1u << kSda;  // open drain: low, or let go
    return out;
}

}  // namespace tarniv::emu
