// SPDX-License-Identifier: MIT
// Power cut in the middle of a write: wherever the 416-bit card loses its
// contacts, the library never reports success for a byte that is not there.
#include <gtest/gtest.h>

#include "emu/cards/type11.h"
#include "emu/firmware/firmware.h"
#include "link/status.h"
#include "support/memory_card_reader.h"
#include "tarniv.h"

using tarniv::kSwOk;

using namespace tarniv::emu;

namespace {

constexpr int kAddress = 20;

struct Outcome {
    int status;
    uint8_t on_card;
    size_t programs;
};

// A fresh card, opened with its code; then 0x5A is written over FF with the
// power cut `after` into the `program`-th program (0: no cut).
Outcome write_with_power_cut(uint32_t program, VirtualTime after) {
    tarniv::test::MemoryCardRig<Type11Card> rig;
    const int h = rig.open();
    EXPECT_NE(h, -1);
    MEM_SetType(h, 11);
    unsigned char code[2] = {0xFF, 0xFF};
    EXPECT_EQ(MEM_verify(h, 2, code), kSwOk);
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

TEST(Type11PowerCut, NoSuccessIsReportedForAByteThatIsNotThere) {
    const Outcome clean = write_with_power_cut(0, 0);
    ASSERT_EQ(clean.status, kSwOk);
    ASSERT_EQ(clean.on_card, 0x5A);

    int failures = 0;
    for (uint32_t program = 1; program <= clean.programs; ++program) {
        // Into the clock pulses, and into the programming pulse's long wait.
        for (VirtualTime after : {VirtualTime{3'000}, VirtualTime{5'000'000}}) {
            const Outcome o = write_with_power_cut(program, after);
            SCOPED_TRACE("cut in program " + std::to_string(program) + " after " + std::to_string(after) + " ns");
            if (o.on_card != 0x5A) {
                EXPECT_NE(o.status, kSwOk);
            }
            // Only zeros are programmed: the byte holds 5A's zeros or fewer, never more.
            EXPECT_EQ(o.on_card & 0x5A, 0x5A) << int(o.on_card);
            if (o.status != kSwOk) ++failures;
        }
    }
    EXPECT_GT(failures, 0);  // the cuts did land inside the write
}
