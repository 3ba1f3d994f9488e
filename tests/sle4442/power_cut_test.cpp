// SPDX-License-Identifier: MIT
// Power cut in the middle of a write: wherever the card loses its contacts,
// the library never reports success for a byte that is not on the card.
#include <gtest/gtest.h>

#include "emu/cards/sle4442.h"
#include "emu/firmware/firmware.h"
#include "link/status.h"
#include "support/memory_card_reader.h"
#include "tarniv.h"

using tarniv::kSwOk;

using namespace tarniv::emu;

namespace {

constexpr int kAddress = 0x40;
const unsigned char kFactoryCode[3] = {0xFF, 0xFF, 0xFF};

struct Outcome {
    int status;
    uint8_t on_card;
    size_t programs;
};

// A fresh card holding 0xA5 at kAddress, its code presented; then 0x5A is
// written with the power cut `after` into the `program`-th program (0: no cut).
Outcome write_with_power_cut(uint32_t program, VirtualTime after) {
    tarniv::test::MemoryCardRig<Sle4442Card> rig;
    rig.card.set_memory(kAddress, 0xA5);
    const int h = rig.open();
    EXPECT_NE(h, -1);
    MEM_SetType(h, 10);
    unsigned char code[3] = {kFactoryCode[0], kFactoryCode[1], kFactoryCode[2]};
    EXPECT_EQ(MEM_verify(h, 3, code), kSwOk);
    rig.server.clear_exchanges();
    if (program != 0) rig.firmware.microprogram().cut_power(program, after);
    const unsigned char value = 0x5A;
    const int status = MEM_write_bin(h, kAddress, 1, &value);
    const size_t programs = rig.server.exchanges().size();
    rig.close();
    auto hold = rig.firmware.microprogram().hold();
    return {status, rig.card.memory()[kAddress], programs};
}

}  // namespace

TEST(Sle4442PowerCut, NoSuccessIsReportedForAByteThatIsNotThere) {
    const Outcome clean = write_with_power_cut(0, 0);
    ASSERT_EQ(clean.status, kSwOk);
    ASSERT_EQ(clean.on_card, 0x5A);
    ASSERT_GT(clean.programs, 1u);

    int failures = 0;
    for (uint32_t program = 1; program <= clean.programs; ++program) {
        for (VirtualTime after : {VirtualTime{5'000}, VirtualTime{60'000}, VirtualTime{300'000}}) {
            const Outcome o = write_with_power_cut(program, after);
            SCOPED_TRACE("cut in program " + std::to_string(program) + " after " + std::to_string(after) + " ns");
            if (o.on_card != 0x5A) EXPECT_NE(o.status, kSwOk);
            // The card holds the old byte, the new one, or an erased one: never anything else.
            EXPECT_TRUE(o.on_card == 0xA5 || o.on_card == 0x5A || o.on_card == 0xFF) << int(o.on_card);
            if (o.status != kSwOk) ++failures;
        }
    }
    EXPECT_GT(failures, 0);  // the cuts did land inside the write
}
