// SPDX-License-Identifier: MIT
// The SLE4442 card model as a chip on the contacts: it needs its processing
// clocks, keeps its state in a card image, and does the same for equivalent
// programs (it reacts to the lines, not to program bytes).
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <sstream>
#include <vector>

#include "emu/cards/image_file.h"
#include "emu/cards/sle4442.h"
#include "link/status.h"
#include "mem/families/sle4442/programs.h"
#include "support/memory_card_ops.h"
#include "support/memory_card_reader.h"
#include "support/program_variants.h"

using tarniv::kSwOk;

namespace {

using tarniv::emu::Sle4442Card;
using tarniv::mem::Program;
using Bytes = std::vector<uint8_t>;

class Sle4442Model : public tarniv::test::MemoryCardTest<Sle4442Card> {
protected:
    int run(const Program& p) {
        uint8_t length = 0, reply[256];
        return ICC_tsi_api(handle, p.size(), p.data(), &length, reply);
    }
    // An update of byte `a` given `falling_edges` clock edges of processing,
    // then a reset that breaks off whatever is still going on.
    void update_with_pulses(uint8_t a, uint8_t d, int falling_edges) {
        run(tarniv::mem::sle4442::command(0x38, a, d));
        Program p;
        p.step(1, {0x40});  // the first falling edge after the stop condition
        for (int left = falling_edges - 1; left > 0; left -= 32) p.clock_pulses(left < 32 ? left : 32);
        p.status_trailer();
        run(p);
        Program reset;
        reset.reset_and_read_answer().status_trailer();
        run(reset);
    }
};

TEST_F(Sle4442Model, AnUpdateCompletesOnlyWithItsProcessingClocks) {
    uint8_t code[3] = {0xFF, 0xFF, 0xFF};
    ASSERT_EQ(MEM_SetType(handle, 10), kSwOk);
    ASSERT_EQ(MEM_verify(handle, 3, code), kSwOk);
    struct Case {
        uint8_t before, after;
        int needed;  // write only or erase only 124, both 255
    };
    const Case cases[] = {{0xFF, 0x0F, 124}, {0x00, 0x3C, 124}, {0x0F, 0xF0, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needed);
        with_card([&](Sle4442Card& card) {
            card.set_memory(50, c.before);
            return 0;
        });
        update_with_pulses(50, c.after, c.needed - 1);
        EXPECT_EQ(with_card([](Sle4442Card& card) { return card.memory()[50]; }), c.before);
        update_with_pulses(50, c.after, c.needed);
        EXPECT_EQ(with_card([](Sle4442Card& card) { return card.memory()[50]; }), c.after);
    }
}

TEST(Sle4442Image, SavedAndLoadedWhole) {
    Sle4442Card card;
    card.set_memory(200, 0x5A);
    card.set_protected(17);
    card.set_counter(0x03);
    card.set_code({0x10, 0x20, 0x30});
    const auto path = std::filesystem::temp_directory_path() / "tarniv-sle4442-test.img";
    tarniv::emu::save_card_image(path.string(), card.to_image());
    const Sle4442Card back(tarniv::emu::load_card_image(path.string()));
    std::filesystem::remove(path);
    EXPECT_EQ(back.dump(), card.dump());
    EXPECT_TRUE(back.is_protected(17));
    EXPECT_FALSE(back.is_protected(18));
    EXPECT_EQ(back.code(), (std::array<uint8_t, 3>{0x10, 0x20, 0x30}));

    // Images that do not fit the chip are refused.
    for (const char* text : {"type sle4428\n", "type sle4442\ncounter 0x08\ncode 0\nmemory\n0000: 00\nend\n",
                             "type sle4442\ncounter 0x07\ncode 0x1000000\n"}) {
        std::istringstream in(text);
        EXPECT_THROW(Sle4442Card{tarniv::emu::parse_card_image(in)}, tarniv::emu::ImageError) << text;
    }
}

TEST(Sle4442Equivalence, SameEffectUnderEquivalentPrograms) {
    auto make = [] {
        auto card = std::make_unique<Sle4442Card>();
        card->set_code({0x01, 0x02, 0x03});
        return card;
    };
    auto ops = [](tarniv::emu::Firmware& fw) {
        return tarniv::test::through_library(fw, 10, [](int h) {
            std::string out;
            uint8_t wrong[3] = {1, 2, 4}, right[3] = {1, 2, 3};
            out += tarniv::test::status_text(MEM_verify(h, 3, wrong));
            out += tarniv::test::status_text(MEM_verify(h, 3, right));
            const Bytes data = tarniv::test::pattern(20, 3);
            out += tarniv::test::status_text(MEM_write_bin(h, 100, 20, data.data()));
            const uint8_t pairs[4] = {0x11, 0, 0x22, 1};
            out += tarniv::test::status_text(MEM_write_bin_p(h, 20, 2, pairs));
            Bytes back(256);
            out += tarniv::test::status_text(MEM_read_bin(h, 0, 256, back.data()));
            out += tarniv::test::text_of(back);
            // MEM_verify has put the attempts in byte 0 of `right`.
            const uint8_t old_code[3] = {1, 2, 3}, new_code[3] = {7, 8, 9};
            out += tarniv::test::status_text(MEM_change_pin(h, 3, old_code, new_code));
            // Every variant must do the real thing, not merely fail alike.
            EXPECT_EQ(out.substr(0, 25), "63C2 9000 9000 9000 9000 ");
            EXPECT_EQ(out.substr(out.size() - 5), "9000 ");
            return out;
        });
    };
    tarniv::testing::expect_same_effect(make, ops,
                                        [](tarniv::emu::ContactCard& c) { return static_cast<Sle4442Card&>(c).dump(); });
}

}  // namespace
