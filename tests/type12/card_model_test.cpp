// SPDX-License-Identifier: MIT
// The 128-bit card model as a chip on the contacts: programming pulses need
// their time, a reset with a clock pulse is no programming pulse, images keep
// the card and its header, and equivalent programs have the same effect.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "emu/cards/image_file.h"
#include "emu/cards/type12.h"
#include "mem/families/type12/programs.h"
#include "support/memory_card_ops.h"
#include "support/memory_card_reader.h"
#include "support/program_variants.h"

namespace {

using tarniv::emu::Type12Card;
using tarniv::mem::Program;
namespace type12 = tarniv::mem::type12;
using Bytes = std::vector<uint8_t>;

class Type12Model : public tarniv::test::MemoryCardTest<Type12Card> {
protected:
    int run(const Program& p) {
        uint8_t length = 0, reply[256];
        return ICC_tsi_api(handle, p.size(), p.data(), &length, reply);
    }
};

TEST_F(Type12Model, ProgrammingPulsesNeedTheirTimeAndAResetWithoutClock) {
    struct Case {
        const char* name;
        std::vector<uint8_t> pulse;  // one step's operations, from bit 20
        uint8_t after;               // byte 2 afterwards (bit 20 is its bit 4)
    };
    const Case cases[] = {
        {"programming pulse", {0x73, 0x53, 0x81, 0x43, 0x50, 0xC5, 0x40}, 0xEF},
        {"too short", {0x73, 0x53, 0x81, 0x43, 0x50, 0x88, 0x40}, 0xFF},
        {"clock pulse under the reset line", {0x73, 0x53, 0x50, 0xC5, 0x40, 0x43, 0x50, 0xC5}, 0xFF},
        {"ordinary clock pulse", {0x50, 0xC5, 0x40}, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        with_card([](Type12Card& card) {
            card.set_memory(2, 0xFF);
            return 0;
        });
        run(type12::position(20));
        Program p;
        p.step(1, c.pulse.data(), static_cast<int>(c.pulse.size()));
        p.step(1, {0x40}).status_trailer();
        run(p);
        EXPECT_EQ(with_card([](Type12Card& card) { return card.memory()[2]; }), c.after);
    }
}

TEST(Type12Image, SavedAndLoadedWithItsHeader) {
    for (bool second : {false, true}) {
        Type12Card card(second);
        card.set_memory(9, 0x5A);
        const auto path = std::filesystem::temp_directory_path() / "tarniv-type12-test.img";
        tarniv::emu::save_card_image(path.string(), card.to_image());
        const tarniv::emu::CardImage image = tarniv::emu::load_card_image(path.string());
        std::filesystem::remove(path);
        EXPECT_EQ(image.type, second ? "type13" : "type12");
        const Type12Card back(image);
        EXPECT_EQ(back.dump(), card.dump());
        EXPECT_EQ(back.memory()[1], second ? 0xF6 : 0x0C);
    }
    for (const char* text : {"type type11\nmemory\n0000: 00\nend\n", "type type12\nmemory\n0000: 28 0C\nend\n"}) {
        std::istringstream in(text);
        EXPECT_THROW(Type12Card{tarniv::emu::parse_card_image(in)}, tarniv::emu::ImageError) << text;
    }
}

TEST(Type12Equivalence, SameEffectUnderEquivalentPrograms) {
    auto make = [] {
        auto card = std::make_unique<Type12Card>();
        card->set_memory(9, 0x00);
        return card;
    };
    auto ops = [](tarniv::emu::Firmware& fw) {
        return tarniv::test::through_library(fw, 12, [](int h) {
            using tarniv::test::status_text;
            std::string out;
            const uint8_t bits[6] = {0, 1, 0, 0, 1, 0};
            out += status_text(MEM_write_bit(h, 37, 6, bits));
            out += status_text(MEM_erase_bit(h, 66));
            Bytes four(4);
            out += status_text(MEM_read_bin(h, 0, 4, four.data()));
            out += status_text(MEM_erase_bit(h, 0));
            Bytes back(16);
            out += status_text(MEM_read_bin(h, 0, 16, back.data()));
            out += tarniv::test::text_of(back);
            Bytes some(13);
            out += status_text(MEM_read_bit(h, 3, 13, some.data()));
            out += tarniv::test::text_of(some);
            EXPECT_EQ(out.substr(0, 25), "9000 9000 9000 6581 9000 ");
            return out;
        });
    };
    tarniv::testing::expect_same_effect(make, ops,
                                        [](tarniv::emu::ContactCard& c) { return static_cast<Type12Card&>(c).dump(); });
}

}  // namespace
