// SPDX-License-Identifier: MIT
#include "emu/cards/generic_sync_card.h"

namespace tarniv::emu {

void GenericSyncCard::on_insert(uint8_t levels, VirtualTime) {
    reset_high_ = (levels >> kResetLine) & 1;
    clocked_in_reset_ = false;
    next_bit_ = kAnswerBits;
}

void GenericSyncCard::on_remove(VirtualTime) { next_bit_ = kAnswerBits; }

void GenericSyncCard::on_line_change(int line, bool high, uint8_t, VirtualTime) {
    if (line == kResetLine) {
        if (high) {
            // A new reset abandons any answer under way.
            reset_high_ = true;
            clocked_in_reset_ = false;
            next_bit_ = kAnswerBits;
        } else {
            if (reset_high_ && clocked_in_reset_) {
                next_bit_ = 0;
                ++resets_;
            }
            reset_high_ = false;
            clocked_in_reset_ = false;
        }
        return;
    }
    if (line != kClockLine) return;
    if (high) {
        if (reset_high_) clocked_in_reset_ = true;
    } else if (next_bit_ < kAnswerBits) {
        ++next_bit_;
    }
}

CardOutput GenericSyncCard::output(VirtualTime) {
    if (next_bit_ >= kAnswerBits) return {};
    const uint8_t bit = static_cast<uint8_t>(1u << kDataLine);
    const bool level = (answer_[next_bit_ / 8] >> (next_bit_ % 8)) & 1;
    return {bit, level ? bit : uint8_t{0}};
}

}  // namespace tarniv::emu
