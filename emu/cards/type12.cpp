// SPDX-License-Identifier: MIT
#include "emu/cards/type12.h"

namespace tarniv::emu {

namespace {

constexpr int kClock = 0, kData = 2, kReset = 3;

bool level(uint8_t levels, int line) { return (levels >> line) & 1; }

}  // namespace

Type12Card::Type12Card(bool second_header) : second_header_(second_header) {
    memory_.fill(0xFF);
    memory_[0] = second_header ? 0x01 : 0x28;
    memory_[1] = second_header ? 0xF6 : 0x0C;
}

Type12Card::Type12Card(const CardImage& image) {
    if (image.type != kTypeName && image.type != kSecondTypeName)
        throw ImageError(0, "image of a '" + image.type + "' card, not " + kTypeName + " or " + kSecondTypeName);
    second_header_ = image.type == kSecondTypeName;
    const std::vector<uint8_t>& memory = image.bytes("memory", kBytes);
    for (int i = 0; i < kBytes; ++i) memory_[i] = memory[i];
}

CardImage Type12Card::to_image() const {
    CardImage image;
    image.type = second_header_ ? kSecondTypeName : kTypeName;
    image.set_block("memory", std::vector<uint8_t>(memory_.begin(), memory_.end()));
    return image;
}

void Type12Card::power_up(uint8_t levels) {
    clock_ = level(levels, kClock);
    reset_ = level(levels, kReset);
    address_ = 0;
    reset_clocked_ = false;
    armed_ = false;
    pulse_ = false;
    written_ = -1;
}

void Type12Card::on_insert(uint8_t levels, VirtualTime) { power_up(levels); }

void Type12Card::on_remove(VirtualTime) { power_up(0); }

void Type12Card::on_line_change(int line, bool high, uint8_t, VirtualTime now) {
    if (line == kReset) {
        reset_ = high;
        if (high) {
            reset_clocked_ = false;
            armed_ = false;
            pulse_ = false;
        } else {
            armed_ = !reset_clocked_;
        }
        return;
    }
    if (line != kClock) return;
    clock_ = high;
    if (reset_) {
        if (high) {
            reset_clocked_ = true;
            address_ = 0;
            written_ = -1;
        }
        return;
    }
    if (high) {
        if (armed_) {
            armed_ = false;
            pulse_ = true;
            pulse_start_ = now;
        }
        return;
    }
    if (pulse_) {
        pulse_ = false;
        if (now - pulse_start_ >= kProgrammingTime) program();
        return;
    }
    address_ = (address_ + 1) % kBits;
    written_ = -1;
}

CardOutput Type12Card::output(VirtualTime) {
    CardOutput out;
    if (pulse_) return out;  // programming: output off
    out.driven = 1u << kData;
    out.high = static_cast<uint8_t>(bit(address_) ? 1u << kData : 0);
    return out;
}

void Type12Card::program() {
    const int a = address_, byte = a / 8;
    if (bit(a)) {
        if (byte < kHeaderBytes) return;
        memory_[byte] = static_cast<uint8_t>(memory_[byte] & ~(1u << (a % 8)));
        written_ = a;
        return;
    }
    if (written_ == a && byte + 1 < kBytes) memory_[byte + 1] = 0xFF;
    written_ = -1;
}

}  // namespace tarniv::emu
