// SPDX-License-Identifier: MIT
// Power cut in the middle of a page write: wherever the card loses its
// contacts (programming time included), the library never reports success for
// bytes that are not on the card, and the page holds either the old or the
// new bytes.
#include <gtest/gtest.h>

#include <vector>

#include "emu/cards/at1608.h"
#include "emu/firmware/firmware.h"
#include "link/status.h"
#include "support/memory_card_reader.h"
#include "tarniv.h"

using tarniv::kSwOk;

using namespace tarniv::emu;

namespace {

constexpr int kAddress = 0x240;
using Page = std::vector<uint8_t>;
const Page kOld(8, 0xA5), kNew = {1, 2, 3, 4, 5, 6, 7, 8};

struct Outcome {
    int status;
    Page on_card;
    size_t programs;
};

// The page holds kOld; kNew is written with the power cut `after` into the
// `program`-th program (0: no cut).
Outcome write_with_power_cut(uint32_t program, VirtualTime after) {
    tarniv::test::MemoryCardRig<At1608Card> rig;
    for (int i = 0; i < 8; ++i) rig.card.set_user(kAddress + i, kOld[i]);
    const int h = rig.open();
    EXPECT_NE(h, -1);
    MEM_SetType(h, 21);
    rig.server.clear_exchanges();
    if (program != 0) rig.firmware.microprogram().cut_power(program, after);
    const int status = MEM_write_bin(h, kAddress, 8, kNew.data());
    const size_t programs = rig.server.exchanges().size();
    rig.close();
    auto hold = rig.firmware.microprogram().hold();
    Page page;
    for (int i = 0; i < 8; ++i) page.push_back(rig.card.user(kAddress + i));
    return {status, page, programs};
}

}  // namespace

TEST(At1608PowerCut, NoSuccessIsReportedForAPageThatIsNotThere) {
    const Outcome clean = write_with_power_cut(0, 0);
    ASSERT_EQ(clean.status, kSwOk);
    ASSERT_EQ(clean.on_card, kNew);
    ASSERT_GT(clean.programs, 1u);

    int failures = 0;
    for (uint32_t program = 1; program <= clean.programs; ++program) {
        // Into the line changes, just after the stop, within the programming time, after it.
        for (VirtualTime after : {VirtualTime{5'000}, VirtualTime{120'000}, VirtualTime{2'000'000},
                                  VirtualTime{30'000'000}}) {
            const Outcome o = write_with_power_cut(program, after);
            SCOPED_TRACE("cut in program " + std::to_string(program) + " after " + std::to_string(after) + " ns");
            if (o.on_card != kNew) EXPECT_NE(o.status, kSwOk);
            EXPECT_TRUE(o.on_card == kOld || o.on_card == kNew);
            if (o.status != kSwOk) ++failures;
        }
    }
    EXPECT_GT(failures, 0);  // the cuts did land inside the write
}
