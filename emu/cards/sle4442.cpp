// SPDX-License-Identifier: MIT
#include "emu/cards/sle4442.h"

#include <cstdio>

namespace tarniv::emu {

namespace {

constexpr int kClock = 0, kData = 2, kReset = 3;
constexpr uint8_t kBit = 1;

// The chip's commands.
constexpr uint8_t kReadMain = 0x30, kReadSecurity = 0x31, kCompare = 0x33, kReadProtection = 0x34,
                  kUpdateMain = 0x38, kUpdateSecurity = 0x39, kProtect = 0x3C;

bool level(uint8_t levels, int line) { return (levels >> line) & kBit; }

}  // namespace

Sle4442Card::Sle4442Card() {
    memory_.fill(0xFF);
    const uint8_t atr[4] = {0xA2, 0x13, 0x10, 0x91};
    for (int i = 0; i < 4; ++i) {
        memory_[i] = atr[i];
        set_protected(i);
    }
    code_ = {0xFF, 0xFF, 0xFF};
}

Sle4442Card::Sle4442Card(const CardImage& image) {
    if (image.type != kTypeName) throw ImageError(0, "image of a '" + image.type + "' card, not " + kTypeName);
    const uint32_t counter = image.number("counter");
    if (counter > 0x07) throw image.error("counter", "field 'counter' has three attempt bits (0 to 0x07)");
    const std::vector<uint8_t> code = image.hex_bytes("code", 3);
    const std::vector<uint8_t>& memory = image.bytes("memory", kMainBytes);
    const std::vector<uint8_t>& protection = image.bytes("protection", kProtectedBytes / 8);
    for (int i = 0; i < kMainBytes; ++i) memory_[i] = memory[i];
    protection_ = 0;
    for (int j = 0; j < 4; ++j) protection_ |= uint32_t{protection[j]} << (8 * j);
    counter_ = static_cast<uint8_t>(counter);
    code_ = {code[0], code[1], code[2]};
}

CardImage Sle4442Card::to_image() const {
    CardImage image;
    image.type = kTypeName;
    image.set_number("counter", counter_);
    image.set_hex_bytes("code", {code_[0], code_[1], code_[2]});
    // The protection bits as the chip shows them: bit n of byte j for byte 8j + n, 1 = may change.
    image.set_block("protection", {static_cast<uint8_t>(protection_), static_cast<uint8_t>(protection_ >> 8),
                                   static_cast<uint8_t>(protection_ >> 16), static_cast<uint8_t>(protection_ >> 24)});
    image.set_block("memory", std::vector<uint8_t>(memory_.begin(), memory_.end()));
    return image;
}

std::string Sle4442Card::dump() const { return format_card_image(to_image()) + (unlocked_ ? "unlocked\n" : ""); }

// ---- contacts ----

void Sle4442Card::power_up(uint8_t levels) {
    clock_ = level(levels, kClock);
    data_ = level(levels, kData);
    reset_ = level(levels, kReset);
    reset_clocked_ = false;
    unlocked_ = false;
    attempt_spent_ = false;
    compared_ = compared_wrong_ = 0;
    abandon();
}

void Sle4442Card::on_insert(uint8_t levels, VirtualTime) { power_up(levels); }

void Sle4442Card::on_remove(VirtualTime) { power_up(0); }

void Sle4442Card::abandon() {
    mode_ = Mode::kIdle;
    work_ = Work::kNone;
    outgoing_.clear();
    out_bit_ = -1;
    bits_ = 0;
    shift_ = 0;
}

void Sle4442Card::on_line_change(int line, bool high, uint8_t, VirtualTime) {
    if (line == kReset) {
        reset_ = high;
        if (high) {
            // Reset breaks off whatever the chip was doing, processing included.
            abandon();
            reset_clocked_ = false;
        } else if (reset_clocked_) {
            // Answer to reset: bytes 0 to 3, the first bit out at once.
            send_out({memory_[0], memory_[1], memory_[2], memory_[3]}, true);
        }
        return;
    }
    if (line == kClock) {
        clock_ = high;
        if (reset_) {
            if (high) reset_clocked_ = true;
            return;
        }
        if (high) {
            if (mode_ == Mode::kCommand) {
                if (bits_ < 24) shift_ |= uint32_t{data_} << bits_;
                ++bits_;
            }
            return;
        }
        // Falling edge.
        if (mode_ == Mode::kOutgoing) {
            if (++out_bit_ >= static_cast<int>(outgoing_.size()) * 8) abandon();
        } else if (mode_ == Mode::kProcessing) {
            if (++work_done_ >= work_needed_) complete();
        }
        return;
    }
    if (line == kData) {
        const bool was = data_;
        data_ = high;
        if (!clock_ || reset_ || was == high) return;
        if (mode_ != Mode::kIdle && mode_ != Mode::kCommand) return;  // sending or working: the chip does not listen
        if (!high) {
            // Start condition.
            mode_ = Mode::kCommand;
            shift_ = 0;
            bits_ = 0;
        } else if (mode_ == Mode::kCommand) {
            // Stop condition.
            const bool whole = bits_ >= 24;
            const uint32_t bits = shift_;
            abandon();
            if (whole) execute(bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF);
        }
    }
}

CardOutput Sle4442Card::output(VirtualTime) {
    CardOutput out;
    if (mode_ == Mode::kOutgoing && out_bit_ >= 0) {
        out.driven = 1u << kData;
        const int bit = (outgoing_[out_bit_ / 8] >> (out_bit_ % 8)) & 1;
        out.high = static_cast<uint8_t>(bit << kData);
    } else if (mode_ == Mode::kProcessing && work_done_ > 0) {
        out.driven = 1u << kData;  // busy: the data line held low
    }
    return out;
}

// ---- commands ----

void Sle4442Card::send_out(std::vector<uint8_t> bytes, bool first_bit_now) {
    abandon();
    mode_ = Mode::kOutgoing;
    outgoing_ = std::move(bytes);
    out_bit_ = first_bit_now ? 0 : -1;
}

int Sle4442Card::pulses_for(uint8_t old_value, uint8_t new_value) {
    const bool erase = (new_value & ~old_value) != 0;  // bits that must become 1
    const bool write = (old_value & ~new_value) != 0;  // bits that must become 0
    return erase && write ? kEraseAndWritePulses : kWriteOrErasePulses;
}

void Sle4442Card::process(Work work, uint8_t address, uint8_t data, int pulses) {
    mode_ = Mode::kProcessing;
    work_ = work;
    work_address_ = address;
    work_data_ = data;
    work_needed_ = pulses;
    work_done_ = 0;
}

void Sle4442Card::execute(uint8_t command, uint8_t address, uint8_t data) {
    switch (command) {
        case kReadMain:
            send_out(std::vector<uint8_t>(memory_.begin() + address, memory_.end()), false);
            return;
        case kReadSecurity:
            if (unlocked_) send_out({counter_, code_[0], code_[1], code_[2]}, false);
            else send_out({counter_, 0, 0, 0}, false);
            return;
        case kReadProtection:
            send_out({static_cast<uint8_t>(protection_), static_cast<uint8_t>(protection_ >> 8),
                      static_cast<uint8_t>(protection_ >> 16), static_cast<uint8_t>(protection_ >> 24)},
                     false);
            return;
        case kUpdateMain:
            if (!unlocked_ || is_protected(address)) return;
            process(Work::kUpdateMain, address, data, pulses_for(memory_[address], data));
            return;
        case kUpdateSecurity:
            if (address > 3) return;
            if (address == 0) {
                // Locked, the counter can only lose attempt bits.
                const uint8_t next = unlocked_ ? (data & 0x07) : (counter_ & data);
                if (!unlocked_ && counter_ == 0) return;
                process(Work::kUpdateSecurity, 0, next, pulses_for(counter_, next));
            } else {
                if (!unlocked_) return;
                process(Work::kUpdateSecurity, address, data, pulses_for(code_[address - 1], data));
            }
            return;
        case kCompare:
            // Only after an attempt bit has been spent (which a counter of 0 no longer allows).
            if (address < 1 || address > 3 || !attempt_spent_) return;
            process(Work::kCompare, address, data, kComparePulses);
            return;
        case kProtect:
            if (!unlocked_ || address >= kProtectedBytes) return;
            process(Work::kProtect, address, data, kWriteOrErasePulses);
            return;
        default:
            return;  // not a command of this chip: back to idle
    }
}

void Sle4442Card::complete() {
    const Work work = work_;
    const uint8_t a = work_address_, d = work_data_;
    abandon();
    switch (work) {
        case Work::kUpdateMain: memory_[a] = d; break;
        case Work::kUpdateSecurity:
            if (a == 0) {
                if (d != counter_ && (counter_ & ~d) != 0) {
                    // An attempt spent starts a new presentation of the code: the
                    // comparisons that follow decide, access granted before is withdrawn.
                    attempt_spent_ = true;
                    unlocked_ = false;
                    compared_ = compared_wrong_ = 0;
                }
                counter_ = d;
            } else {
                code_[a - 1] = d;
            }
            break;
        case Work::kProtect:
            // The chip protects the byte only when the value given matches it.
            if (memory_[a] == d) set_protected(a);
            break;
        case Work::kCompare: {
            const uint8_t bit = static_cast<uint8_t>(1u << (a - 1));
            compared_ |= bit;
            if (d != code_[a - 1]) compared_wrong_ |= bit;
            if (compared_ == 0x07 && compared_wrong_ == 0) unlocked_ = true;
            break;
        }
        case Work::kNone: break;
    }
}

}  // namespace tarniv::emu
