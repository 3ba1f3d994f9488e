// SPDX-License-Identifier: MIT
// The SLE4428 card model as a chip on the contacts: processing clocks,
// commands entered under the reset line, card images, and the same effect
// under equivalent programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "emu/cards/image_file.h"
#include "emu/cards/sle4428.h"
#include "link/status.h"
#include "mem/families/sle4428/programs.h"
#include "support/memory_card_ops.h"
#include "support/memory_card_reader.h"
#include "support/program_variants.h"

using tarniv::kSwOk;

namespace {

using tarniv::emu::Sle4428Card;
using tarniv::mem::Program;
using Bytes = std::vector<uint8_t>;
namespace sle4428 = tarniv::mem::sle4428;

class Sle4428Model : public tarniv::test::MemoryCardTest<Sle4428Card> {
protected:
    int run(const Program& p) {
        uint8_t length = 0, reply[256];
        return ICC_tsi_api(handle, p.size(), p.data(), &length, reply);
    }
    // A command given `pulses` clock pulses of processing, then the next
    // command entry (reset high) breaks off whatever is still going on.
    void command_with_pulses(uint8_t control, int address, uint8_t data, int pulses) {
        run(sle4428::command(sle4428::command_byte(address, control), static_cast<uint8_t>(address), data));
        Program p;
        for (int left = pulses; left > 0; left -= 32) p.clock_pulses(left < 32 ? left : 32);
        p.status_trailer();
        run(p);
        run(sle4428::command(sle4428::command_byte(0, sle4428::kReadData), 0, 0xFF));
    }
};

TEST_F(Sle4428Model, WritesCompleteOnlyWithTheirProcessingClocks) {
    uint8_t code[2] = {0xFF, 0xFF};
    ASSERT_EQ(MEM_SetType(handle, 9), kSwOk);
    ASSERT_EQ(MEM_verify(handle, 2, code), kSwOk);
    struct Case {
        uint8_t control;
        int pulses;
        uint8_t before, after;
    };
    const Case cases[] = {{sle4428::kEraseWrite, 203, 0x0F, 0xF0}, {sle4428::kWriteNoErase, 103, 0xFF, 0x3C}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        with_card([&](Sle4428Card& card) {
            card.set_memory(600, c.before);
            return 0;
        });
        command_with_pulses(c.control, 600, c.after, c.pulses - 1);
        EXPECT_EQ(with_card([](Sle4428Card& card) { return card.memory()[600]; }), c.before);
        command_with_pulses(c.control, 600, c.after, c.pulses);
        EXPECT_EQ(with_card([](Sle4428Card& card) { return card.memory()[600]; }), c.after);
    }
    // A write without erase only clears bits.
    command_with_pulses(sle4428::kWriteNoErase, 600, 0xF0, 103);
    EXPECT_EQ(with_card([](Sle4428Card& card) { return card.memory()[600]; }), 0x30);
    // Write and protect sets the protection bit with the byte.
    command_with_pulses(sle4428::kEraseWriteProtect, 601, 0x99, 203);
    EXPECT_TRUE(with_card([](Sle4428Card& card) { return card.is_protected(601) && card.memory()[601] == 0x99; }));
}

TEST(Sle4428Image, SavedAndLoadedWhole) {
    Sle4428Card card;
    card.set_memory(900, 0x5A);
    card.set_memory(0x3FD, 0x0F);
    card.set_protected(900);
    const auto path = std::filesystem::temp_directory_path() / "tarniv-sle4428-test.img";
    tarniv::emu::save_card_image(path.string(), card.to_image());
    const Sle4428Card back(tarniv::emu::load_card_image(path.string()));
    std::filesystem::remove(path);
    EXPECT_EQ(back.dump(), card.dump());
    EXPECT_TRUE(back.is_protected(900));
    EXPECT_EQ(back.counter(), 0x0F);
    std::istringstream in("type sle4428\nmemory\n0000: 00\nend\nprotection\n0000: 00\nend\n");
    EXPECT_THROW(Sle4428Card{tarniv::emu::parse_card_image(in)}, tarniv::emu::ImageError);
}

TEST(Sle4428Equivalence, SameEffectUnderEquivalentPrograms) {
    auto make = [] {
        auto card = std::make_unique<Sle4428Card>();
        card->set_memory(0x3FE, 0x42);
        card->set_memory(0x3FF, 0x24);
        return card;
    };
    auto ops = [](tarniv::emu::Firmware& fw) {
        return tarniv::test::through_library(fw, 9, [](int h) {
            std::string out;
            uint8_t wrong[2] = {0x42, 0x25}, right[2] = {0x42, 0x24};
            out += tarniv::test::status_text(MEM_verify(h, 2, wrong));
            out += tarniv::test::status_text(MEM_verify(h, 2, right));
            const Bytes data = tarniv::test::pattern(20, 3);
            out += tarniv::test::status_text(MEM_write_bin(h, 500, 20, data.data()));
            const uint8_t pairs[4] = {0x11, 0, 0x22, 1};
            out += tarniv::test::status_text(MEM_write_bin_p(h, 20, 2, pairs));
            Bytes back(200);
            out += tarniv::test::status_text(MEM_read_bin(h, 824, 200, back.data()));
            out += tarniv::test::text_of(back);
            Bytes flagged(40);
            out += tarniv::test::status_text(MEM_read_bin_p(h, 0, 20, flagged.data()));
            out += tarniv::test::text_of(flagged);
            EXPECT_EQ(out.substr(0, 30), "63C7 9000 9000 9000 9000 " + std::string("FFFFF"));
            return out;
        });
    };
    tarniv::testing::expect_same_effect(make, ops,
                                        [](tarniv::emu::ContactCard& c) { return static_cast<Sle4428Card&>(c).dump(); });
}

}  // namespace
