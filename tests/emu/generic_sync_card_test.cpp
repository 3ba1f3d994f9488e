// SPDX-License-Identifier: MIT
// The generic synchronous card: its answer to reset on the contact lines, its
// silence otherwise, presence and removal in the reader's slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/status.h"
#include "run_program.h"
#include "emu/cards/generic_sync_card.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "support/program_variants.h"
#include "tarniv.h"

using tarniv::kSwOk;

using tarniv::emu::Firmware;
using tarniv::emu::GenericSyncCard;
using Bytes = std::vector<uint8_t>;

namespace {

using tarniv::test::run;

const GenericSyncCard::Answer kAnswer = {0xA2, 0x13, 0x10, 0x91};
// Reset high, clock pulse, reset low; then 32 x (sample, clock pulse); status trailer.
const Bytes kResetAndRead = {0x05, 0x06, 0x73, 0x62, 0x53, 0x50, 0x40, 0x43, 0xFA, 0x03, 0x02, 0x50, 0x40, 0x78, 0x01, 0x02};
const Bytes kRead32 = {0x00, 0x01, 0x62, 0xFA, 0x03, 0x02, 0x50, 0x40, 0x78, 0x01, 0x02};

}  // namespace

TEST(GenericSyncCard, AnswersAResetPulseLeastSignificantBitFirst) {
    Firmware fw;
    auto card = std::make_shared<GenericSyncCard>(kAnswer);
    fw.insert_contact_card(card);
    // Four answer bytes as sent, then the released line (pull-up) as status.
    EXPECT_EQ(run(fw, kResetAndRead), (Bytes{0xA2, 0x13, 0x10, 0x91, 0xFF, 0xFF}));
    EXPECT_EQ(card->resets(), 1);
    // After its 32 bits the chip lets the line go: more clocks read the pull-up.
    EXPECT_EQ(run(fw, kRead32), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(GenericSyncCard, NeedsAClockPulseWhileResetIsHigh) {
    Firmware fw;
    auto card = std::make_shared<GenericSyncCard>(GenericSyncCard::Answer{0x00, 0x00, 0x00, 0x00});
    fw.insert_contact_card(card);
    // Reset high and low without a clock in between: no answer; the line floats high.
    const Bytes no_pulse = {0x03, 0x04, 0x62, 0x73, 0x53, 0x43, 0xFA, 0x03, 0x02, 0x50, 0x40, 0x78, 0x01, 0x02};
    EXPECT_EQ(run(fw, no_pulse), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(card->resets(), 0);
    // A new reset in the middle of an answer starts it over.
    const Bytes half = {0x05, 0x06, 0x73, 0x62, 0x53, 0x50, 0x40, 0x43, 0x7A, 0x03, 0x02, 0x50, 0x40};
    EXPECT_EQ(run(fw, half), (Bytes{0x00, 0x00}));
    EXPECT_EQ(run(fw, kResetAndRead), (Bytes{0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(card->resets(), 2);
}

TEST(GenericSyncCard, NeverAcknowledgesOnATwoWireBus) {
    Firmware fw;
    fw.insert_contact_card(std::make_shared<GenericSyncCard>(GenericSyncCard::Answer{0, 0, 0, 0}));
    for (uint8_t device : {0x45, 0x05}) {
        const Bytes probe = {0x41, 0x02, 0x50, 0x40, 0x06, 0x07, 0x72, 0x42, 0x50, 0x52, 0x81, 0x42, 0x40,
                             0x3A, 0x04, 0x12, 0x50, 0x40, device, 0x01, 0x02, 0x62, 0x50, 0x38, 0x01, 0x02,
                             0x01, 0x02, 0x40, 0x72, 0x78, 0x01, 0x02};
        // The acknowledge byte reads the pull-up; the data line is driven low again for the status.
        EXPECT_EQ(run(fw, probe), (Bytes{0xFF, 0x00, 0x00}));
    }
}

TEST(GenericSyncCard, PresenceAndRemoval) {
    Firmware fw;
    const Bytes presence = {0x80, 0x17, 0x01, 0x01, 0x00};
    auto status = [&] {
        const Bytes inf = fw.respond(presence).at(0).inf;
        return inf.size() >= 2 ? (inf[inf.size() - 2] << 8 | inf.back()) : -1;
    };
    EXPECT_EQ(status(), Firmware::kSwNoCard);
    fw.insert_contact_card(std::make_shared<GenericSyncCard>(kAnswer));
    EXPECT_EQ(status(), kSwOk);
    fw.remove_contact_card();
    EXPECT_EQ(status(), Firmware::kSwNoCard);
    // Taken out, the card drives nothing.
    EXPECT_EQ(run(fw, kResetAndRead), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(GenericSyncCard, DetectionAndResetThroughEquivalentPrograms) {
    tarniv::testing::expect_same_effect(
        [] { return std::make_unique<GenericSyncCard>(kAnswer); },
        [](Firmware& fw) {
            tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, fw);
            const int h = CT_open(server.slave_path().c_str(), 9600, 'E');
            if (h == -1) return std::string("no link");
            unsigned char length = 0, answer[8] = {}, type = 0;
            const int detected = MEM_GetType(h, &type);
            const int reset = MEM_Reset(h, &length, answer);
            CT_close(h);
            char text[64];
            std::snprintf(text, sizeof text, "%04X %d %04X %d %02X%02X%02X%02X", detected, type, reset, length,
                          answer[0], answer[1], answer[2], answer[3]);
            return std::string(text);
        },
        [](tarniv::emu::ContactCard& card) { return std::to_string(static_cast<GenericSyncCard&>(card).resets()); });
}
