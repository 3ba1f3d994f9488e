// SPDX-License-Identifier: MIT
#include "emu/cards/at88.h"

#include <algorithm>

namespace tarniv::emu {

namespace {

constexpr int kClock = 0, kData = 2, kReset = 3, kProgramming = 6, kFuse = 7;
constexpr int kHeaderBits = 16;
constexpr int kAttemptBits = 8;

// What a right presentation of a secret opens.
constexpr int kOpensCode = 0, kOpensKey1 = 1, kOpensKey2 = 2, kOpensZoneWrite = 10, kOpensZoneErase = 20;

// The small geometry's application areas.
constexpr int kZone1First = 224, kZone1End = 736, kZone2First = 736, kZone2End = 1248;
constexpr int kEraseCounterFirst = 1280, kEraseCounterEnd = 1408;
// The large geometry's zones: two codes, then the zone's data, every 4144 bits.
constexpr int kZoneCodes[4] = {168, 4312, 8456, 12600};
constexpr int kZoneDataOffset = 48, kZoneDataBits = 4096;

bool level(uint8_t levels, int line) { return (levels >> line) & 1; }
bool within(int a, int first, int end) { return a >= first && a < end; }

}  // namespace

At88Card::At88Card(Geometry geometry) : geometry_(geometry) {
    memory_.assign(geometry == Geometry::kWords1568 ? 196 : 2048, 0xFF);
    if (geometry == Geometry::kWords1568) {
        memory_[0] = 0xF0;
        memory_[1] = 0xF0;
    } else {
        memory_[0] = 0xED;
        memory_[1] = 0x45;
    }
    build_secrets();
}

At88Card::At88Card(const CardImage& image) {
    if (image.type == kWordsTypeName) geometry_ = Geometry::kWords1568;
    else if (image.type == kBytesTypeName) geometry_ = Geometry::kBytes16384;
    else throw ImageError(0, "image of a '" + image.type + "' card, not " + kWordsTypeName + " or " + kBytesTypeName);
    const uint32_t fuse = image.number("fuse");
    if (fuse > 1) throw image.error("fuse", "field 'fuse' is 1 (intact) or 0 (blown)");
    memory_ = image.bytes("memory", geometry_ == Geometry::kWords1568 ? 196 : 2048);
    fuse_intact_ = fuse == 1;
    build_secrets();
}

CardImage At88Card::to_image() const {
    CardImage image;
    image.type = geometry_ == Geometry::kWords1568 ? kWordsTypeName : kBytesTypeName;
    image.set_number("fuse", fuse_intact_ ? 1 : 0, 1);
    image.set_block("memory", memory_);
    return image;
}

std::string At88Card::dump() const { return format_card_image(to_image()) + (unlocked_ ? "unlocked\n" : ""); }

void At88Card::build_secrets() {
    secrets_.clear();
    secrets_.push_back({80, 16, true, kOpensCode});
    if (geometry_ == Geometry::kWords1568) {
        secrets_.push_back({176, 48, false, kOpensKey1});
        secrets_.push_back({1248, 32, false, kOpensKey2});
    } else {
        for (int n = 0; n < 4; ++n) {
            secrets_.push_back({kZoneCodes[n], 16, true, kOpensZoneWrite + n});
            secrets_.push_back({kZoneCodes[n] + 24, 16, true, kOpensZoneErase + n});
        }
    }
    // The bits of each code and key, looked up on every clock edge and every sample.
    owner_.assign(memory_.size() * 8, -1);
    for (size_t i = 0; i < secrets_.size(); ++i)
        for (int a = secrets_[i].address; a < secrets_[i].address + secrets_[i].bits; ++a)
            owner_[a] = static_cast<int8_t>(i);
}

// ---- contents ----

void At88Card::set_bit(int address, int value) {
    const uint8_t mask = static_cast<uint8_t>(1u << (address % 8));
    memory_[address / 8] = value ? static_cast<uint8_t>(memory_[address / 8] | mask)
                                 : static_cast<uint8_t>(memory_[address / 8] & ~mask);
}

bool At88Card::secret_bit(int address) const { return owner_[address] >= 0; }

bool At88Card::attempts_left(const Secret& s) const {
    for (int i = 0; i < kAttemptBits; ++i)
        if (bit(s.address + s.bits + i)) return true;
    return false;
}

// ---- contacts ----

void At88Card::power_up(uint8_t levels) {
    clock_ = level(levels, kClock);
    data_ = level(levels, kData);
    reset_ = level(levels, kReset);
    programming_line_ = level(levels, kProgramming);
    fuse_line_ = level(levels, kFuse);
    counter_ = 0;
    work_ = Work::kNone;
    unlocked_ = key1_ = key2_ = false;
    std::fill(std::begin(zone_write_), std::end(zone_write_), false);
    std::fill(std::begin(zone_erase_), std::end(zone_erase_), false);
    for (Secret& s : secrets_) {
        s.position = -1;
        s.same = s.matched = s.spent = false;
    }
}

void At88Card::on_insert(uint8_t levels, VirtualTime) { power_up(levels); }

void At88Card::on_remove(VirtualTime) { power_up(0); }

void At88Card::on_line_change(int line, bool high, uint8_t, VirtualTime now) {
    switch (line) {
        case kData: data_ = high; return;
        case kProgramming: programming_line_ = high; return;
        case kFuse: fuse_line_ = high; return;
        case kReset:
            if (reset_ && !high) counter_ = 0;
            reset_ = high;
            return;
        case kClock: break;
        default: return;
    }
    clock_ = high;
    if (high) {
        if (programming_line_) {
            // A write pulse: it does not move the counter.
            if (reset_) work_ = data_ ? Work::kNone : Work::kBlowFuse;  // a 0 programmed with reset held
            else work_ = data_ ? Work::kErase : Work::kProgram;
            work_started_ = now;
            return;
        }
        if (reset_) return;
        compare_at(counter_);
        counter_ = (counter_ + 1) % bits();
        return;
    }
    // Falling edge: a write that had its time takes effect.
    if (work_ != Work::kNone) {
        if (now - work_started_ >= kProgrammingTime) commit();
        work_ = Work::kNone;
    }
}

CardOutput At88Card::output(VirtualTime) {
    // Open drain: a 0 at the counter pulls the line low, even while the reader
    // drives it high (so a refused erase shows as the 0 it left); a 1 is the
    // pull-up's, or the reader's level.
    CardOutput out;
    const bool shown = !secret_bit(counter_) || unlocked_;
    if (!shown || !bit(counter_)) out.driven = 1u << kData;
    return out;
}

// ---- presentations ----

void At88Card::compare_at(int address) {
    if (owner_[address] < 0) return;
    Secret& s = secrets_[owner_[address]];
    const int i = address - s.address;
    if (i == 0) {
        // Every run over the first bit starts a new presentation.
        s.position = 0;
        s.same = true;
        s.matched = s.spent = false;
    }
    if (s.position != i) {
        s.position = -1;  // not run over in order: no presentation
        return;
    }
    s.same = s.same && (data_ == (bit(address) != 0));
    if (++s.position < s.bits) return;
    s.position = -1;
    if (s.counted) {
        s.matched = s.same && attempts_left(s);
    } else if (s.opens == kOpensKey1) {
        // A key once accepted stays so until power goes: later runs over it
        // (a read passing by) do not take it back.
        key1_ = key1_ || s.same;
    } else {
        bool counter_left = false;
        for (int c = kEraseCounterFirst; c < kEraseCounterEnd; ++c) counter_left = counter_left || bit(c);
        key2_ = key2_ || (s.same && counter_left);
    }
}

// ---- writes ----

bool At88Card::may_program(int address) const {
    if (address < kHeaderBits) return false;
    for (const Secret& s : secrets_)
        if (s.counted && within(address, s.address + s.bits, s.address + s.bits + kAttemptBits)) return true;
    if (!unlocked_) return false;
    if (personalising()) return true;
    if (geometry_ == Geometry::kWords1568) {
        return within(address, kZone1First, kZone2End) || within(address, kEraseCounterFirst, kEraseCounterEnd) ||
               within(address, 80, 96);
    }
    for (const Secret& s : secrets_)
        if (s.counted && within(address, s.address, s.address + s.bits)) return true;
    for (int n = 0; n < 4; ++n) {
        const int first = kZoneCodes[n] + kZoneDataOffset;
        if (within(address, first, first + kZoneDataBits)) return zone_write_[n];
    }
    return false;
}

bool At88Card::may_erase(int first, int count) {
    const int end = first + count;
    if (first < kHeaderBits) return false;
    // A unit holding attempt bits restores them only after a right presentation
    // and an attempt spent on it; that opens the code.
    bool counters = false, allowed = true;
    for (Secret& s : secrets_) {
        if (!s.counted) continue;
        const int a = s.address + s.bits;
        if (a + kAttemptBits <= first || a >= end) continue;
        counters = true;
        allowed = allowed && s.matched && s.spent;
    }
    if (counters) {
        if (!allowed) return false;
        for (Secret& s : secrets_) {
            const int a = s.address + s.bits;
            if (!s.counted || a + kAttemptBits <= first || a >= end) continue;
            s.spent = false;
            if (s.opens == kOpensCode) unlocked_ = true;
            else if (s.opens >= kOpensZoneErase) zone_erase_[s.opens - kOpensZoneErase] = true;
            else zone_write_[s.opens - kOpensZoneWrite] = true;
        }
        return true;
    }
    if (!unlocked_) return false;
    if (personalising()) return true;
    if (geometry_ == Geometry::kWords1568) {
        if (within(first, kZone1First, kZone1End)) return key1_;
        if (within(first, kZone2First, kZone2End) || within(first, kEraseCounterFirst, kEraseCounterEnd)) return key2_;
        return within(first, 80, 96);
    }
    for (const Secret& s : secrets_)
        if (s.counted && within(first, s.address, s.address + s.bits)) return true;
    for (int n = 0; n < 4; ++n) {
        const int zone = kZoneCodes[n] + kZoneDataOffset;
        if (within(first, zone, zone + kZoneDataBits)) return zone_erase_[n];
    }
    return false;
}

void At88Card::commit() {
    switch (work_) {
        case Work::kProgram:
            if (!may_program(counter_)) return;
            for (Secret& s : secrets_)
                if (s.counted && bit(counter_) && within(counter_, s.address + s.bits, s.address + s.bits + kAttemptBits))
                    s.spent = true;
            set_bit(counter_, 0);
            return;
        case Work::kErase: {
            const int first = counter_ - counter_ % unit_bits();
            if (!may_erase(first, unit_bits())) return;
            for (int a = first; a < first + unit_bits(); ++a) set_bit(a, 1);
            return;
        }
        case Work::kBlowFuse:
            if (unlocked_) fuse_intact_ = false;
            return;
        case Work::kNone: return;
    }
}

}  // namespace tarniv::emu
