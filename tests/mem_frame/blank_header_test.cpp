// SPDX-License-Identifier: MIT
// Detection of the cards that send no answer to reset, against their card
// models: a blank header, then the bus probe at device byte 0xA2 (type 8), at
// 0xA0 (type 19), then the type-20 reset; each probe only when the one before
// found nothing, and none of them names a card that is not there.
#include <memory>
#include <string>

#include "emu/cards/dataflash.h"
#include "emu/cards/generic_sync_card.h"
#include "emu/cards/two_wire_eeprom.h"
#include "fixture.h"
#include "link/status.h"

using tarniv::kSwOk, tarniv::kSwUnknownCard;

namespace memtest {
namespace {

uint8_t probe_byte(const Bytes& c) { return c.size() == 38 && c[4] == 0x21 ? c[23] : 0; }
bool is_type20_reset(const Bytes& c) { return c.size() == 57 && c[4] == 0x34; }
bool is_status_read(const Bytes& c) { return c.size() == 27 && c[4] == 0x16 && c[15] == 0xEA; }

class BlankHeader : public MemTest {};

TEST_F(BlankHeader, EachKindIsFoundByItsOwnProbe) {
    struct Case {
        const char* name;
        std::shared_ptr<tarniv::emu::ContactCard> card;
        int status, type;
        int probes;        // bus probes sent
        bool type20_reset;  // the type-20 reset sent
        uint8_t interface;  // setting 52 00 afterwards (the reader starts at 0x06)
    };
    const Case cases[] = {
        {"24C16 kind", std::make_shared<tarniv::emu::Eeprom24c16Card>(), kSwOk, 8, 1, false, 0x85},
        {"24C64 kind", std::make_shared<tarniv::emu::Eeprom24c64Card>(), kSwOk, 19, 2, false, 0x85},
        // Type 20 gets no bit 7 in 52 00.
        {"DataFlash", std::make_shared<tarniv::emu::DataFlashCard>(), kSwOk, 20, 2, true, 0x05},
        {"silent chip", std::make_shared<tarniv::emu::GenericSyncCard>(tarniv::emu::GenericSyncCard::Answer{0xFF, 0xFF, 0xFF, 0xFF}),
         kSwUnknownCard, 255, 2, true, 0x06},
        {"empty slot", nullptr, kSwUnknownCard, 255, 2, true, 0x06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.card) firmware.insert_contact_card(c.card);
        else firmware.remove_contact_card();
        firmware.set_setting(0x52, 0x00, {0x06});
        server.clear_exchanges();
        unsigned char type = 0;
        EXPECT_EQ(MEM_GetType(handle, &type), c.status);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(stored_type(), c.type);
        int probes = 0, resets = 0, status_reads = 0;
        std::string devices;
        for (const Bytes& cmd : commands()) {
            if (const uint8_t d = probe_byte(cmd)) {
                ++probes;
                devices += std::to_string(d) + " ";
            }
            resets += is_type20_reset(cmd) ? 1 : 0;
            status_reads += is_status_read(cmd) ? 1 : 0;
        }
        EXPECT_EQ(probes, c.probes);
        EXPECT_EQ(devices, c.probes == 1 ? "69 " : "69 5 ");  // 0x45 then 0x05
        EXPECT_EQ(resets, c.type20_reset ? 1 : 0);
        EXPECT_EQ(status_reads, c.type20_reset ? 1 : 0);
        EXPECT_EQ(firmware.setting(0x52, 0x00), Bytes{c.interface});
    }
}

TEST_F(BlankHeader, ResetOfEachKind) {
    struct Case {
        const char* name;
        std::shared_ptr<tarniv::emu::ContactCard> card;
        int type;
    };
    auto e16 = std::make_shared<tarniv::emu::Eeprom24c16Card>();
    auto e64 = std::make_shared<tarniv::emu::Eeprom24c64Card>();
    auto flash = std::make_shared<tarniv::emu::DataFlashCard>();
    for (int i = 0; i < 4; ++i) {
        e16->set_memory(i, static_cast<uint8_t>(0x10 + i));
        e64->set_memory(i, static_cast<uint8_t>(0x20 + i));
        flash->set_memory(i, static_cast<uint8_t>(0x30 + i));
    }
    const Case cases[] = {{"24C16 kind", e16, 8}, {"24C64 kind", e64, 19}, {"DataFlash", flash, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firmware.insert_contact_card(c.card);
        ASSERT_EQ(MEM_SetType(handle, 255), kSwOk);
        unsigned char length = 0, answer[8] = {};
        EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
        EXPECT_EQ(stored_type(), c.type);
        EXPECT_EQ(length, 4);
        const uint8_t first = static_cast<uint8_t>(c.type == 8 ? 0x10 : c.type == 19 ? 0x20 : 0x30);
        EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{first, static_cast<uint8_t>(first + 1),
                                                    static_cast<uint8_t>(first + 2), static_cast<uint8_t>(first + 3)}));
    }
}

}  // namespace
}  // namespace memtest
