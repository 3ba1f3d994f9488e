// SPDX-License-Identifier: MIT
#include "emu/cards/type11.h"

namespace tarniv::emu {

namespace {

constexpr int kClock = 0, kData = 2, kReset = 3, kProgramming = 6;
constexpr int kHeaderBytes = 2;

bool level(uint8_t levels, int line) { return (levels >> line) & 1; }

bool in(int a, int first, int count) { return a >= first && a < first + count; }

}  // namespace

Type11Card::Type11Card() {
    memory_.fill(0xFF);
    memory_[0] = 0x01;
    memory_[1] = 0x0C;
}

Type11Card::Type11Card(const CardImage& image) {
    if (image.type != kTypeName) throw ImageError(0, "image of a '" + image.type + "' card, not " + kTypeName);
    const std::vector<uint8_t>& memory = image.bytes("memory", kBytes);
    for (int i = 0; i < kBytes; ++i) memory_[i] = memory[i];
}

CardImage Type11Card::to_image() const {
    CardImage image;
    image.type = kTypeName;
    // Code at bytes 8-9, attempt counter in the low half of byte 10, erase
    // key at bytes 40-43, erase counter at bytes 44-51.
    image.set_block("memory", std::vector<uint8_t>(memory_.begin(), memory_.end()));
    return image;
}

std::string Type11Card::dump() const {
    return format_card_image(to_image()) + (unlocked_ ? "unlocked\n" : "") + (erase_right_ ? "erase right\n" : "");
}

// ---- contacts ----

void Type11Card::power_up(uint8_t levels) {
    clock_ = level(levels, kClock);
    data_ = level(levels, kData);
    reset_ = level(levels, kReset);
    programming_ = level(levels, kProgramming);
    unlocked_ = false;
    erase_right_ = false;
    pulse_ = false;
    reset_address();
}

void Type11Card::reset_address() {
    address_ = 0;
    code_seen_ = 0;
    code_wrong_ = false;
    key_seen_ = 0;
    key_wrong_ = false;
    code_counts_ = false;
    key_counts_ = false;
}

void Type11Card::on_insert(uint8_t levels, VirtualTime) { power_up(levels); }

void Type11Card::on_remove(VirtualTime) { power_up(0); }

void Type11Card::on_line_change(int line, bool high, uint8_t, VirtualTime now) {
    switch (line) {
        case kReset:
            reset_ = high;
            if (high) {
                pulse_ = false;
                reset_address();
            }
            return;
        case kData: data_ = high; return;
        case kProgramming:
            programming_ = high;
            if (!high) pulse_cut_ = true;  // a pulse cut short programs nothing
            return;
        case kClock: break;
        default: return;
    }
    clock_ = high;
    if (reset_) return;
    if (high) {
        if (programming_) {
            pulse_ = true;
            pulse_cut_ = false;
            pulse_erases_ = data_;
            pulse_start_ = now;
        } else {
            compare(address_, data_);
        }
        return;
    }
    if (pulse_) {
        if (!pulse_cut_ && now - pulse_start_ >= kProgrammingTime) program(now);
        pulse_ = false;
        return;
    }
    if (!programming_) address_ = (address_ + 1) % kBits;
}

CardOutput Type11Card::output(VirtualTime) {
    CardOutput out;
    const bool hidden = !unlocked_ && (in(address_, kCodeBit, kCodeBits) || in(address_, kEraseKeyBit, kEraseKeyBits));
    // Hidden bits, and the data line as the input of a programming pulse: output off.
    if (hidden || programming_) return out;
    out.driven = 1u << kData;
    out.high = static_cast<uint8_t>(bit(address_) ? 1u << kData : 0);
    return out;
}

// ---- presentations and programming ----

void Type11Card::compare(int a, bool level) {
    if (in(a, kCodeBit, kCodeBits)) {
        code_seen_ |= static_cast<uint16_t>(1u << (a - kCodeBit));
        if (level != bit(a)) code_wrong_ = true;
    } else if (in(a, kEraseKeyBit, kEraseKeyBits)) {
        key_seen_ |= 1u << (a - kEraseKeyBit);
        if (level != bit(a)) key_wrong_ = true;
    }
}

bool Type11Card::may_write(int a) const {
    if (a < 8 * kHeaderBytes) return false;
    if (in(a, kAttemptBit, kAttempts) || a >= kEraseCounterBit) return true;
    return unlocked_;
}

bool Type11Card::may_erase(int byte) const {
    if (byte < kHeaderBytes) return false;
    if (byte == kCounterByte) return unlocked_ || code_counts_;
    if (byte >= kEraseCounterByte) return key_counts_;
    if (byte >= kUserFirstByte && byte <= kUserLastByte) return unlocked_ || erase_right_;
    return unlocked_;
}

void Type11Card::program(VirtualTime) {
    const int a = address_, byte = a / 8;
    if (pulse_erases_) {
        if (!may_erase(byte)) return;
        memory_[byte] = 0xFF;
        if (byte == kCounterByte && code_counts_) unlocked_ = true;
        if (byte >= kEraseCounterByte && key_counts_) erase_right_ = true;
        return;
    }
    if (!bit(a) || !may_write(a)) return;
    memory_[byte] = static_cast<uint8_t>(memory_[byte] & ~(1u << (a % 8)));
    if (in(a, kAttemptBit, kAttempts)) {
        // A new presentation decides: access given before is withdrawn.
        unlocked_ = false;
        code_counts_ = code_seen_ == 0xFFFF && !code_wrong_;
    } else if (a >= kEraseCounterBit) {
        key_counts_ = key_seen_ == 0xFFFFFFFFu && !key_wrong_;
    }
}

}  // namespace tarniv::emu
