// SPDX-License-Identifier: MIT
// Equivalent programs, for proving that a card model reacts to its contact
// lines and not to the bytes of the programs that move them.
//
// Each variant rewrites a program body into another one that moves the lines
// the same way and samples the same bits into the same reply bytes: pulses
// split over several steps, step bodies rotated over a step boundary,
// repetitions unrolled, short waits put between the steps. The firmware applies
// a variant to every program it receives (MicroprogramEngine::set_rewrite), so
// a card operation can be run through the real library as it stands.
//
//     tarniv::testing::expect_same_effect(
//         [] { return std::make_unique<MyCard>(image); },
//         [](tarniv::emu::Firmware& fw) { ...open the library on a PtyServer of fw, run the operation,
//                                         return what it answered as text... },
//         [](tarniv::emu::ContactCard& card) { return static_cast<MyCard&>(card).dump(); });
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emu/cards/contact_card.h"
#include "emu/firmware/firmware.h"

namespace tarniv::testing {

using Bytes = std::vector<uint8_t>;

struct ProgramVariant {
    const char* name;
    std::function<Bytes(const Bytes& body)> rewrite;
};

// The variants; each leaves a body it has nothing to change in as it is.
const std::vector<ProgramVariant>& equivalent_variants();

// Runs `operation` on a fresh firmware with a fresh card from `make_card`, once
// with the programs as sent and once under each variant, and expects every
// variant to give the same outcome (what `operation` returns) and to leave the
// card in the same state (what `state` returns). `operation` runs with the card
// inserted; the card is removed before `state` looks at it.
void expect_same_effect(const std::function<std::unique_ptr<emu::ContactCard>()>& make_card,
                        const std::function<std::string(emu::Firmware&)>& operation,
                        const std::function<std::string(emu::ContactCard&)>& state);

// The same for a fixed list of whole commands (80 FF 00 00 Lc ...) answered by
// the firmware directly; the outcome is every reply block.
void expect_same_effect(const std::function<std::unique_ptr<emu::ContactCard>()>& make_card,
                        const std::vector<Bytes>& commands,
                        const std::function<std::string(emu::ContactCard&)>& state);

}  // namespace tarniv::testing
