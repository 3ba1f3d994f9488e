// SPDX-License-Identifier: MIT
#include "emu/cards/sle4428.h"

namespace tarniv::emu {

namespace {

constexpr int kClock = 0, kData = 2, kReset = 3;

// Control bits S0-S5 of the chip's commands.
constexpr uint8_t kEraseWriteProtect = 0x31, kEraseWrite = 0x33, kWriteNoErase = 0x32, kProtectCompare = 0x30,
                  kReadWithProtect = 0x0C, kReadData = 0x0E, kCompare = 0x0D;

bool level(uint8_t levels, int line) { return (levels >> line) & 1; }

}  // namespace

Sle4428Card::Sle4428Card() {
    memory_.fill(0xFF);
    protection_.fill(0xFF);
    const uint8_t atr[4] = {0x92, 0x23, 0x10, 0x91};
    for (int i = 0; i < 4; ++i) {
        memory_[i] = atr[i];
        set_protected(i);
    }
}

Sle4428Card::Sle4428Card(const CardImage& image) {
    if (image.type != kTypeName) throw ImageError(0, "image of a '" + image.type + "' card, not " + kTypeName);
    const std::vector<uint8_t>& memory = image.bytes("memory", kMemoryBytes);
    const std::vector<uint8_t>& protection = image.bytes("protection", kMemoryBytes / 8);
    for (int i = 0; i < kMemoryBytes; ++i) memory_[i] = memory[i];
    for (int i = 0; i < kMemoryBytes / 8; ++i) protection_[i] = protection[i];
}

CardImage Sle4428Card::to_image() const {
    CardImage image;
    image.type = kTypeName;
    // The counter (0x3FD) and the code (0x3FE, 0x3FF) live in memory, as on the chip.
    image.set_block("memory", std::vector<uint8_t>(memory_.begin(), memory_.end()));
    // Bit n of byte j for card byte 8j + n; 1 = may change.
    image.set_block("protection", std::vector<uint8_t>(protection_.begin(), protection_.end()));
    return image;
}

std::string Sle4428Card::dump() const { return format_card_image(to_image()) + (unlocked_ ? "unlocked\n" : ""); }

void Sle4428Card::power_up(uint8_t levels) {
    clock_ = level(levels, kClock);
    data_ = level(levels, kData);
    reset_ = level(levels, kReset);
    unlocked_ = false;
    attempt_spent_ = false;
    compared_ = compared_wrong_ = 0;
    abandon();
}

void Sle4428Card::on_insert(uint8_t levels, VirtualTime) { power_up(levels); }
void Sle4428Card::on_remove(VirtualTime) { power_up(0); }

void Sle4428Card::abandon() {
    mode_ = Mode::kIdle;
    work_ = Work::kNone;
    out_bit_ = -1;
    shift_ = 0;
    bits_ = 0;
}

uint8_t Sle4428Card::shown(int address) const {
    // The code reads as 00 until it has been presented.
    if (address >= kCodeAddress && !unlocked_) return 0x00;
    return memory_[address];
}

bool Sle4428Card::current_bit() const {
    const int byte = out_address_ + out_bit_ / out_bits_per_byte_;
    const int bit = out_bit_ % out_bits_per_byte_;
    if (bit == 8) return !is_protected(byte);
    return (shown(byte) >> bit) & 1;
}

void Sle4428Card::on_line_change(int line, bool high, uint8_t, VirtualTime) {
    if (line == kData) {
        data_ = high;
        return;
    }
    if (line == kReset) {
        reset_ = high;
        if (high) {
            abandon();
            mode_ = Mode::kEntry;
            return;
        }
        if (mode_ != Mode::kEntry) return;
        const int bits = bits_;
        const uint32_t s = shift_;
        abandon();
        if (bits == 24) {
            execute(s & 0x3F, static_cast<int>(((s >> 6) & 0x03) << 8 | ((s >> 8) & 0xFF)), (s >> 16) & 0xFF);
        } else if (bits > 0) {
            // Answer to reset.
            mode_ = Mode::kOutgoing;
            out_address_ = 0;
            out_end_ = 4;
            out_bits_per_byte_ = 8;
            out_bit_ = 0;
        }
        return;
    }
    if (line != kClock) return;
    clock_ = high;
    if (high) {
        if (mode_ == Mode::kEntry) {
            if (bits_ < 24) shift_ |= uint32_t{data_} << bits_;
            ++bits_;
        }
        return;
    }
    if (mode_ == Mode::kOutgoing) {
        ++out_bit_;
        if (out_address_ + out_bit_ / out_bits_per_byte_ >= out_end_) abandon();
    } else if (mode_ == Mode::kProcessing) {
        if (++work_done_ < work_needed_) return;
        const Work work = work_;
        const int a = work_address_;
        const uint8_t v = work_value_;
        const bool protect = work_protect_;
        abandon();
        if (work == Work::kWrite) {
            if (a == kCounterAddress && (memory_[a] & ~v) != 0) {
                // An attempt spent starts a new presentation of the code: the
                // comparisons that follow decide, access granted before is withdrawn.
                attempt_spent_ = true;
                unlocked_ = false;
                compared_ = compared_wrong_ = 0;
            }
            memory_[a] = v;
            if (protect) set_protected(a);
        } else if (work == Work::kCompare) {
            const uint8_t bit = static_cast<uint8_t>(1u << (a - kCodeAddress));
            compared_ |= bit;
            if (v != memory_[a]) compared_wrong_ |= bit;
            if (compared_ == 0x03 && compared_wrong_ == 0) unlocked_ = true;
        }
    }
}

CardOutput Sle4428Card::output(VirtualTime) {
    CardOutput out;
    if (mode_ == Mode::kOutgoing && out_bit_ >= 0) {
        out.driven = 1u << kData;
        out.high = current_bit() ? 1u << kData : 0;
    } else if (mode_ == Mode::kProcessing && work_done_ > 0) {
        out.driven = 1u << kData;
    }
    return out;
}

void Sle4428Card::execute(uint8_t control, int address, uint8_t data) {
    auto start_work = [&](Work work, uint8_t value, bool protect, int pulses) {
        mode_ = Mode::kProcessing;
        work_ = work;
        work_address_ = address;
        work_value_ = value;
        work_protect_ = protect;
        work_needed_ = pulses;
        work_done_ = 0;
    };
    switch (control) {
        case kReadData:
        case kReadWithProtect:
            mode_ = Mode::kOutgoing;
            out_address_ = address;
            out_end_ = kMemoryBytes;
            out_bits_per_byte_ = control == kReadWithProtect ? 9 : 8;
            out_bit_ = -1;
            return;
        case kEraseWrite:
        case kEraseWriteProtect:
            if (!unlocked_ || is_protected(address)) return;
            start_work(Work::kWrite, data, control == kEraseWriteProtect, kEraseAndWritePulses);
            return;
        case kWriteNoErase: {
            // Locked, only attempt bits of the counter may be cleared.
            const bool counter = address == kCounterAddress;
            if (is_protected(address) || (!unlocked_ && !(counter && memory_[address] != 0))) return;
            start_work(Work::kWrite, memory_[address] & data, false, kWritePulses);
            return;
        }
        case kProtectCompare:
            if (!unlocked_ || is_protected(address) || memory_[address] != data) return;
            start_work(Work::kWrite, memory_[address], true, kWritePulses);
            return;
        case kCompare:
            // Only after an attempt bit has been spent (which a counter of 0 no longer allows).
            if (address < kCodeAddress || !attempt_spent_) return;
            start_work(Work::kCompare, data, false, kComparePulses);
            return;
        default:
            return;
    }
}

}  // namespace tarniv::emu
