// SPDX-License-Identifier: MIT
// Power cut in the middle of a byte write on the 16384-bit card: wherever the
// card loses its contacts, the library never reports success for a byte that
// is not on the card, and a write cut short leaves no bit it did not program.
#include <gtest/gtest.h>

#include "emu/cards/at88.h"
#include "emu/firmware/firmware.h"
#include "link/status.h"
#include "tests/at88/fixture.h"
#include "tarniv.h"

using tarniv::kSwOk;

using namespace tarniv::emu;

namespace {

constexpr int kAddress = 300;
constexpr uint8_t kOld = 0xA5, kNew = 0x5A;

struct Outcome {
    int status;
    uint8_t on_card;
    size_t programs;
};

Outcome write_with_power_cut(uint32_t program, VirtualTime after) {
    tarniv::test::MemoryCardRig<tarniv::test::At88LargeCard> rig;
    rig.card.set_byte(kAddress, kOld);
    const int h = rig.open();
    EXPECT_NE(h, -1);
    MEM_SetType(h, 18);
    unsigned char code[2] = {0xFF, 0xFF};
    EXPECT_EQ(MEM_verify(h, 2, code), kSwOk);
    rig.server.clear_exchanges();
    if (program != 0) rig.firmware.microprogram().cut_power(program, after);
    const int status = MEM_write_bin(h, kAddress, 1, &kNew);
    const size_t programs = rig.server.exchanges().size();
    rig.close();
    auto hold = rig.firmware.microprogram().hold();
    return {status, rig.card.memory()[kAddress], programs};
}

}  // namespace

TEST(At88PowerCut, NoSuccessIsReportedForAByteThatIsNotThere) {
    const Outcome clean = write_with_power_cut(0, 0);
    ASSERT_EQ(clean.status, kSwOk);
    ASSERT_EQ(clean.on_card, kNew);

    int failures = 0;
    for (uint32_t program = 1; program <= clean.programs; ++program) {
        for (VirtualTime after : {VirtualTime{3'000}, VirtualTime{5'000'000}, VirtualTime{30'000'000}}) {
            const Outcome o = write_with_power_cut(program, after);
            SCOPED_TRACE("cut in program " + std::to_string(program) + " after " + std::to_string(after) + " ns");
            if (o.on_card != kNew) {
                EXPECT_NE(o.status, kSwOk);
            }
            // The old byte, or the erased byte with some of the new 0s programmed: never a 0 the
            // new byte does not have once the erase has been done.
            const bool only_new_zeros = (~o.on_card & kNew & 0xFF) == 0;
            EXPECT_TRUE(o.on_card == kOld || only_new_zeros) << int(o.on_card);
            if (o.status != kSwOk) ++failures;
        }
    }
    EXPECT_GT(failures, 0);
}
