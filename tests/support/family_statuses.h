// Statuses that a family names only inside its own source file, under the
// names it gives them there, for the tests that expect them.
#pragma once

namespace tarniv::test {

// Type 12: a bit write outside the card.
constexpr int kSwType12BadBitAddress = 0x6200;

// The two-wire EEPROM cards.
constexpr int kSwEepromNotAddressed = 0x6200;   // type 19: the read address phase not acknowledged
constexpr int kSwEepromWriteLength19 = 0x6A84;  // type 19: write length 0 or beyond the card
constexpr int kSwEepromReadCut8 = 0x6281;       // type 8: a read data exchange of the wrong length

}  // namespace tarniv::test
