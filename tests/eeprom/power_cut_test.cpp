// SPDX-License-Identifier: MIT
// Power cut in the middle of a write, for the two-wire EEPROMs and the
// DataFlash card: wherever the card loses its contacts, the library never
// reports success for bytes that are not on the card, and the card holds the
// old bytes, the new ones, or (a DataFlash page program cut short) an erased
// page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/cards/dataflash.h"
#include "emu/cards/two_wire_eeprom.h"
#include "emu/firmware/firmware.h"
#include "link/status.h"
#include "support/memory_card_reader.h"
#include "tarniv.h"

using tarniv::kSwOk;

using namespace tarniv::emu;

namespace {

constexpr int kAddress = 0x43;
constexpr int kLength = 10;  // two pieces on the EEPROMs; inside one page of the DataFlash
using Bytes = std::vector<uint8_t>;

template <class Card>
struct Kind;
template <>
struct Kind<Eeprom24c16Card> {
    static constexpr int kType = 8;
};
template <>
struct Kind<Eeprom24c64Card> {
    static constexpr int kType = 19;
};
template <>
struct Kind<DataFlashCard> {
    static constexpr int kType = 20;
};

struct Outcome {
    int status;
    Bytes on_card;
    size_t programs;
};

// A card holding A5 over the range; then 5A is written with the power cut
// `after` into the `program`-th program (0: no cut).
template <class Card>
Outcome write_with_power_cut(uint32_t program, VirtualTime after) {
    tarniv::test::MemoryCardRig<Card> rig;
    for (int i = 0; i < kLength; ++i) rig.card.set_memory(kAddress + i, 0xA5);
    const int h = rig.open();
    EXPECT_NE(h, -1);
    unsigned char type = 0;
    EXPECT_EQ(MEM_GetType(h, &type), kSwOk);
    EXPECT_EQ(type, Kind<Card>::kType);
    rig.server.clear_exchanges();
    if (program != 0) rig.firmware.microprogram().cut_power(program, after);
    const Bytes value(kLength, 0x5A);
    const int status = MEM_write_bin(h, kAddress, kLength, value.data());
    const size_t programs = rig.server.exchanges().size();
    rig.close();
    auto hold = rig.firmware.microprogram().hold();
    return {status, Bytes(rig.card.memory().begin() + kAddress, rig.card.memory().begin() + kAddress + kLength), programs};
}

template <class Card>
class PowerCut : public ::testing::Test {};
using Kinds = ::testing::Types<Eeprom24c16Card, Eeprom24c64Card, DataFlashCard>;
TYPED_TEST_SUITE(PowerCut, Kinds);

TYPED_TEST(PowerCut, NoSuccessIsReportedForBytesThatAreNotThere) {
    const Outcome clean = write_with_power_cut<TypeParam>(0, 0);
    ASSERT_EQ(clean.status, kSwOk);
    ASSERT_EQ(clean.on_card, Bytes(kLength, 0x5A));
    ASSERT_GT(clean.programs, 1u);

    int failures = 0;
    for (uint32_t program = 1; program <= clean.programs; ++program) {
        for (VirtualTime after : {VirtualTime{5'000}, VirtualTime{60'000}, VirtualTime{300'000}}) {
            SCOPED_TRACE("cut in program " + std::to_string(program) + " after " + std::to_string(after) + " ns");
            const Outcome o = write_with_power_cut<TypeParam>(program, after);
            if (o.on_card != Bytes(kLength, 0x5A)) EXPECT_NE(o.status, kSwOk);
            for (uint8_t b : o.on_card) EXPECT_TRUE(b == 0xA5 || b == 0x5A || b == 0xFF) << int(b);
            if (o.status != kSwOk) ++failures;
        }
    }
    EXPECT_GT(failures, 0);  // the cuts did land inside the write
}

}  // namespace
