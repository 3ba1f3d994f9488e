// SPDX-License-Identifier: MIT
#include "emu/cards/dataflash.h"

#include <algorithm>

namespace tarniv::emu {

namespace {

constexpr int kSck = 2, kReset = 3, kCs = 5, kSi = 6, kSo = 7;
constexpr uint8_t kStatusRead = 0x57, kPageRead = 0x52, kPageToBuffer1 = 0x53, kProgramThroughBuffer1 = 0x82;
constexpr uint8_t kBusyFlagClear = 0x7F;  // the status with the ready flag low
constexpr int kAddressBits = 32;          // opcode and three address bytes
constexpr int kPageReadInputBits = 64;    // ... and the 32 don't-care bits
constexpr uint32_t kLongestProgramTimeUs = 10'000'000;

bool level(uint8_t levels, int line) { return (levels >> line) & 1; }

}  // namespace

DataFlashCard::DataFlashCard() : memory_(static_cast<size_t>(kBytes), 0xFF) { buffer1_.fill(0xFF); }

DataFlashCard::DataFlashCard(const CardImage& image) : DataFlashCard() {
    if (image.type != kTypeName) throw ImageError(0, "image of a '" + image.type + "' card, not " + kTypeName);
    // A mostly erased card keeps only its bytes up to `erased_from`; the block
    // must hold exactly that many, so a cut-off file is still refused.
    uint32_t given = kBytes;
    if (image.field("erased_from") != nullptr) {
        given = image.number("erased_from");
        if (given > static_cast<uint32_t>(kBytes)) throw image.error("erased_from", "field 'erased_from' is at most 540672");
    }
    const std::vector<uint8_t>& bytes = image.bytes("memory", given);
    std::copy(bytes.begin(), bytes.end(), memory_.begin());
    if (image.field("program_time_us") != nullptr) {
        const uint32_t us = image.number("program_time_us");
        if (us > kLongestProgramTimeUs) throw image.error("program_time_us", "field 'program_time_us' is at most 10000000 (10 s)");
        program_time_ = VirtualTime{us} * 1000;
    }
}

CardImage DataFlashCard::to_image() const {
    CardImage image;
    image.type = kTypeName;
    if (program_time_ != kProgramTime) image.set_field("program_time_us", std::to_string(program_time_ / 1000));
    // A program under way ends with power on: the image shows its page.
    std::vector<uint8_t> memory = memory_;
    if (work_ == Work::kProgram) std::copy(buffer1_.begin(), buffer1_.end(), memory.begin() + busy_page_ * kPageBytes);
    // The erased pages at the end are left out.
    size_t used = memory.size();
    while (used > 0 && memory[used - 1] == 0xFF) --used;
    used = (used + kPageBytes - 1) / kPageBytes * kPageBytes;
    if (used < memory.size()) {
        image.set_number("erased_from", static_cast<uint32_t>(used), 5);
        memory.resize(used);
    }
    image.set_block("memory", memory);
    return image;
}

// ---- contacts ----

void DataFlashCard::on_insert(uint8_t levels, VirtualTime) {
    sck_ = level(levels, kSck);
    si_ = level(levels, kSi);
    reset_low_ = !level(levels, kReset);
    selected_ = false;
    out_index_ = -1;
}

void DataFlashCard::on_remove(VirtualTime now) {
    // A program whose time is over when the power goes has left its page
    // programmed, whether or not anything looked at the chip since.
    settle(now);
    abort_program();
    work_ = Work::kNone;
    buffer1_.fill(0xFF);  // SRAM: gone with the power
    selected_ = false;
    out_index_ = -1;
}

void DataFlashCard::abort_program() {
    if (work_ == Work::kProgram)
        std::fill(memory_.begin() + busy_page_ * kPageBytes, memory_.begin() + (busy_page_ + 1) * kPageBytes, 0xFF);
    work_ = Work::kNone;
    busy_until_ = 0;
}

void DataFlashCard::settle(VirtualTime now) {
    if (work_ == Work::kNone || now < busy_until_) return;
    if (work_ == Work::kProgram)
        std::copy(buffer1_.begin(), buffer1_.end(), memory_.begin() + busy_page_ * kPageBytes);
    work_ = Work::kNone;
}

void DataFlashCard::on_line_change(int line, bool high, uint8_t, VirtualTime now) {
    settle(now);
    switch (line) {
        case kReset:
            reset_low_ = !high;
            if (reset_low_) {
                abort_program();
                selected_ = false;
                out_index_ = -1;
            }
            return;
        case kSi: si_ = high; return;
        case kCs:
            if (reset_low_) return;
            if (high) {
                if (selected_) end_command(now);
                selected_ = false;
                out_index_ = -1;
            } else if (!selected_) {
                selected_ = true;
                clock_idle_high_ = sck_;
                ignoring_ = false;
                rising_ = 0;
                input_ = 0;
                opcode_ = 0;
                data_shift_ = 0;
                out_index_ = -1;
            }
            return;
        case kSck: break;
        default: return;
    }

    const bool rising = high && !sck_, falling = !high && sck_;
    sck_ = high;
    if (!selected_ || reset_low_ || ignoring_) return;
    if (rising) {
        ++rising_;
        if (rising_ <= kAddressBits) {
            input_ = input_ << 1 | (si_ ? 1u : 0u);
            if (rising_ == 8) {
                opcode_ = static_cast<uint8_t>(input_);
                const bool known = opcode_ == kStatusRead || opcode_ == kPageRead || opcode_ == kPageToBuffer1 ||
                                   opcode_ == kProgramThroughBuffer1;
                if (!known || (work_ != Work::kNone && opcode_ != kStatusRead)) ignoring_ = true;
            }
            if (rising_ == kAddressBits) buffer_address_ = static_cast<int>(input_ & 0x1FF) % kPageBytes;
        } else if (opcode_ == kProgramThroughBuffer1) {
            data_shift_ = static_cast<uint8_t>(data_shift_ << 1 | (si_ ? 1 : 0));
            if ((rising_ - kAddressBits) % 8 == 0) {
                buffer1_[static_cast<size_t>(buffer_address_)] = data_shift_;
                buffer_address_ = (buffer_address_ + 1) % kPageBytes;
            }
        }
        return;
    }
    if (!falling) return;
    // Output starts with the clock cycle after the last input bit.
    const uint64_t input_bits = rising_ < 8 ? ~uint64_t{0}
                                : opcode_ == kStatusRead ? 8
                                : opcode_ == kPageRead ? kPageReadInputBits
                                                      : ~uint64_t{0};
    if (input_bits == ~uint64_t{0}) return;
    const uint64_t first = clock_idle_high_ ? input_bits : input_bits + 1;
    if (rising_ >= first) out_index_ = static_cast<int64_t>(rising_ - first);
}

void DataFlashCard::end_command(VirtualTime now) {
    if (ignoring_ || rising_ < kAddressBits) return;
    const uint8_t opcode = opcode_;
    const int page = static_cast<int>((input_ >> 9) & 0x7FF);
    if (opcode == kPageToBuffer1) {
        std::copy(memory_.begin() + page * kPageBytes, memory_.begin() + (page + 1) * kPageBytes, buffer1_.begin());
        work_ = Work::kTransfer;
        busy_until_ = now + kTransferTime;
    } else if (opcode == kProgramThroughBuffer1) {
        work_ = Work::kProgram;
        busy_page_ = page;
        busy_until_ = now + program_time_;
        ++programs_;
    }
}

bool DataFlashCard::output_bit(uint8_t* bit) const {
    if (!selected_ || reset_low_ || ignoring_ || out_index_ < 0) return false;
    const uint8_t opcode = opcode_;
    const int shift = 7 - static_cast<int>(out_index_ % 8);
    if (opcode == kStatusRead) {
        const uint8_t status = work_ == Work::kNone ? kStatusReady : (kStatusReady & kBusyFlagClear);
        *bit = (status >> shift) & 1;
        return true;
    }
    if (opcode == kPageRead) {
        const int page = static_cast<int>((input_ >> 9) & 0x7FF);
        const int offset = static_cast<int>((static_cast<int64_t>(input_ & 0x1FF) + out_index_ / 8) % kPageBytes);
        *bit = (memory_[static_cast<size_t>(page * kPageBytes + offset)] >> shift) & 1;
        return true;
    }
    return false;
}

CardOutput DataFlashCard::output(VirtualTime now) {
    settle(now);
    CardOutput out;
    uint8_t bit = 0;
    if (output_bit(&bit)) {
        out.driven = 1u << kSo;
        out.high = static_cast<uint8_t>(bit << kSo);
    }
    return out;
}

}  // namespace tarniv::emu
