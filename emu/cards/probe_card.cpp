// SPDX-License-Identifier: MIT
#include "emu/cards/probe_card.h"

#include <cstdio>

namespace tarniv::emu {

void ProbeCard::drive_bits(std::vector<uint8_t> bits, int data_line, int clock_line, Edge advance) {
    bits_ = std::move(bits);
    next_bit_ = 0;
    data_line_ = data_line;
    clock_line_ = clock_line;
    advance_ = advance;
}

void ProbeCard::drive_bytes(const std::vector<uint8_t>& bytes, int data_line, int clock_line, Edge advance) {
    std::vector<uint8_t> bits;
    bits.reserve(bytes.size() * 8);
    for (uint8_t b : bytes)
        for (int i = 0; i < 8; ++i) bits.push_back((b >> i) & 1);
    drive_bits(std::move(bits), data_line, clock_line, advance);
}

void ProbeCard::hold(int line, bool high) {
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    held_ |= bit;
    held_high_ = high ? static_cast<uint8_t>(held_high_ | bit) : static_cast<uint8_t>(held_high_ & ~bit);
}

void ProbeCard::let_go(int line) { held_ &= static_cast<uint8_t>(~(1u << line)); }

void ProbeCard::latch_on(int data_line, int clock_line) {
    latching_ = true;
    latch_data_ = data_line;
    latch_clock_ = clock_line;
}

std::vector<uint8_t> ProbeCard::latched_bytes() const {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 8 <= latched_.size(); i += 8) {
        uint8_t b = 0;
        for (int k = 0; k < 8; ++k) b = static_cast<uint8_t>(b | (latched_[i + k] << k));
        bytes.push_back(b);
    }
    return bytes;
}

std::string ProbeCard::summary() const {
    std::string s;
    char buf[32];
    for (int line = 0; line < kContactLines; ++line) {
        std::snprintf(buf, sizeof buf, "%d:+%d-%d ", line, rising_[line], falling_[line]);
        s += buf;
    }
    s += "latched:";
    for (uint8_t bit : latched_) s += static_cast<char>('0' + bit);
    return s;
}

void ProbeCard::clear_record() {
    rising_.fill(0);
    falling_.fill(0);
    changes_.clear();
    latched_.clear();
    inserts_ = removes_ = 0;
}

void ProbeCard::on_insert(uint8_t levels, VirtualTime) {
    levels_ = levels;
    ++inserts_;
}

void ProbeCard::on_remove(VirtualTime) { ++removes_; }

void ProbeCard::on_line_change(int line, bool high, uint8_t levels, VirtualTime now) {
    levels_ = levels;
    ++(high ? rising_ : falling_)[line];
    if (recording_ || latching_) [[unlikely]]
        record(line, high, levels, now);
    if (line == clock_line_ && high == (advance_ == Edge::kRising) && next_bit_ < bits_.size()) ++next_bit_;
}

void ProbeCard::record(int line, bool high, uint8_t levels, VirtualTime now) {
    if (recording_) changes_.push_back({line, high, now});
    if (latching_ && line == latch_clock_ && high) latched_.push_back((levels >> latch_data_) & 1);
}

CardOutput ProbeCard::output(VirtualTime) {
    CardOutput out{held_, held_high_};
    if (next_bit_ < bits_.size()) {
        const uint8_t bit = static_cast<uint8_t>(1u << data_line_);
        out.driven |= bit;
        out.high = bits_[next_bit_] ? static_cast<uint8_t>(out.high | bit) : static_cast<uint8_t>(out.high & ~bit);
    }
    return out;
}

}  // namespace tarniv::emu
