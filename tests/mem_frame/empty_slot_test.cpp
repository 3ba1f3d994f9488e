// SPDX-License-Identifier: MIT
// What each memory-card read gives once its card has left the slot (pulled,
// or its power cut: the data line floats high either way), per type, as the
// reference of MEM_read_bin, MEM_read_bin_p and MEM_read_bit in tarniv.h
// says it: the kinds that judge nothing they read report the line's ones
// with 0x9000, the others fail.
#include <string>

#include "emu/cards/registry.h"
#include "fixture.h"
#include "link/status.h"

namespace memtest {
namespace {

using tarniv::kSwBadAddress, tarniv::kSwNoAnswer, tarniv::kSwOk;
constexpr int kNotAddressed = 0x6200;

TEST(EmptySlot, EachReadOfAPulledCardAsDocumented) {
    const struct {
        const char* model;
        int type;
        int read_bin, read_bin_p, read_bit;  // statuses once the card is out
    } cases[] = {
        {"24c16", 8, kSwNoAnswer, kSwNoAnswer, kSwNoAnswer},
        {"sle4428", 9, kSwOk, kSwOk, kSwNoAnswer},
        {"sle4442", 10, kSwOk, kSwOk, kSwNoAnswer},
        {"type11", 11, kSwNoAnswer, kSwNoAnswer, kSwNoAnswer},
        {"type12", 12, kSwOk, kSwNoAnswer, kSwOk},
        {"type13", 13, kSwOk, kSwNoAnswer, kSwOk},
        {"at88-1568", 14, kSwNoAnswer, kSwNoAnswer, kSwNoAnswer},
        {"at88-1568", 15, kSwNoAnswer, kSwNoAnswer, kSwNoAnswer},
        {"at88-1568", 16, kSwNoAnswer, kSwNoAnswer, kSwNoAnswer},
        {"at88-1568", 17, kSwNoAnswer, kSwNoAnswer, kSwNoAnswer},
        {"at88-16384", 18, kSwNoAnswer, kSwNoAnswer, kSwNoAnswer},
        {"24c64", 19, kNotAddressed, kSwNoAnswer, kSwNoAnswer},
        {"dataflash", 20, kSwNoAnswer, kSwNoAnswer, kSwNoAnswer},
        {"at1608", 21, kSwNoAnswer, kSwNoAnswer, kSwNoAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " as type " + std::to_string(c.type));
        // A reader of its own for each card: nothing of an earlier card's session carries over.
        tarniv::emu::Firmware firmware;
        tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, firmware);
        const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
        const tarniv::emu::CardModel* model = tarniv::emu::find_card_model(c.model);
        ASSERT_NE(model, nullptr);
        auto card = model->make(nullptr, "");
        card->insert(firmware);
        unsigned char length = 0, answer[256];
        ASSERT_EQ(MEM_SetType(handle, c.type), kSwOk);
        ASSERT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
        ASSERT_EQ(MEM_SetType(handle, c.type), kSwOk);  // the forced variants
        const int address = c.type == 12 || c.type == 13 ? 0 : 0x10;
        unsigned char out[8];
        if (c.type != 17) EXPECT_EQ(MEM_read_bin(handle, address, 4, out), kSwOk);  // the card is there
        card->remove(firmware);

        std::fill(out, out + 8, 0x5A);
        EXPECT_EQ(MEM_read_bin(handle, address, 4, out), c.read_bin);
        if (c.read_bin == kSwOk) EXPECT_EQ(Bytes(out, out + 4), Bytes(4, 0xFF));
        std::fill(out, out + 8, 0x5A);
        EXPECT_EQ(MEM_read_bin_p(handle, address, 2, out), c.read_bin_p);
        if (c.read_bin_p == kSwOk) EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xFF, 1, 0xFF, 1}));  // FF, "writable"
        std::fill(out, out + 8, 0x5A);
        EXPECT_EQ(MEM_read_bit(handle, 0x40, 4, out), c.read_bit);
        if (c.read_bit == kSwOk) EXPECT_EQ(Bytes(out, out + 4), Bytes(4, 1));
        EXPECT_EQ(CT_close(handle), 0);
    }
}

}  // namespace
}  // namespace memtest
