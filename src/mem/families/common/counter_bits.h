// SPDX-License-Identifier: MIT
// The attempt and erase counters of the cards that are a string of bits
// behind an address counter (type 11, the AT88 kind): a row of bits, each 1
// an attempt left. Presenting a code or key counts only once an attempt has
// been spent, so the first bit of the row still at 1 is programmed to 0.
#pragma once

namespace tarniv::mem::counter_bits {

// What spend_first answers when a bit could not be tested.
constexpr int kTestFailed = -1;

// From where the card stands, tests the row's `bits` bits one by one and
// spends the first that reads 1; the card stays on it. Returns that bit's
// index; `bits` when none was left (the card then stands one past the row);
// kTestFailed as soon as `test(&bit)` says the bit's level did not come.
// `spend()` programs the bit the card stands on to 0, `move_on()` clocks on by one.
template <class Test, class Spend, class MoveOn>
int spend_first(int bits, Test test, Spend spend, MoveOn move_on) {
    for (int i = 0; i < bits; ++i) {
        int bit = 0;
        if (!test(&bit)) return kTestFailed;
        if (bit == 1) {
            spend();
            return i;
        }
        move_on();
    }
    return bits;
}

}  // namespace tarniv::mem::counter_bits
