// SPDX-License-Identifier: MIT
// The 416-bit protected card model as a chip on the contacts: programming
// pulses need their time and the programming line, images keep the card, and
// equivalent programs have the same effect (it reacts to the lines, not to
// program bytes).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "emu/cards/image_file.h"
#include "emu/cards/type11.h"
#include "link/status.h"
#include "mem/families/type11/programs.h"
#include "support/memory_card_ops.h"
#include "support/memory_card_reader.h"
#include "support/program_variants.h"

using tarniv::kSwOk;

namespace {

using tarniv::emu::Type11Card;
using tarniv::mem::Program;
namespace type11 = tarniv::mem::type11;
using Bytes = std::vector<uint8_t>;

class Type11Model : public tarniv::test::MemoryCardTest<Type11Card> {
protected:
    int run(const Program& p) {
        uint8_t length = 0, reply[256];
        return ICC_tsi_api(handle, p.size(), p.data(), &length, reply);
    }
    // From bit 0, to bit `a`, then one pulse of the clock held high `wait`
    // (a WAIT byte) with the programming line high, data line at `data`;
    // `drop_programming_first` lets the programming line fall before the clock.
    void pulse_at(int a, bool data, uint8_t wait, bool drop_programming_first) {
        run(type11::header());
        if (a > 0) run(type11::advance(a));
        Program p;
        p.step(1, {0x76, 0x56, 0x72, static_cast<uint8_t>(data ? 0x52 : 0x42), 0x50, wait});
        if (drop_programming_first) p.step(1, {0x46, 0x40});
        else p.step(1, {0x40, 0x46});
        p.status_trailer();
        run(p);
    }
};

TEST_F(Type11Model, ProgrammingNeedsItsTimeAndTheProgrammingLine) {
    uint8_t code[2] = {0xFF, 0xFF};
    ASSERT_EQ(MEM_SetType(handle, 11), kSwOk);
    ASSERT_EQ(MEM_verify(handle, 2, code), kSwOk);
    struct Case {
        const char* name;
        bool erase;
        uint8_t wait;
        bool drop_first;
        uint8_t after;
    };
    // Byte 20 holds 0x0F; the pulse is on its bit 1 (bit 161).
    const Case cases[] = {
        {"write, short pulse", false, 0x88, false, 0x0F},
        {"write, programming line falls first", false, 0xC5, true, 0x0F},
        {"write", false, 0xC5, false, 0x0D},
        {"erase, short pulse", true, 0x81, false, 0x0F},
        {"erase", true, 0xC4, false, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        with_card([](Type11Card& card) {
            card.set_memory(20, 0x0F);
            return 0;
        });
        pulse_at(161, !c.erase ? false : true, c.wait, c.drop_first);
        EXPECT_EQ(with_card([](Type11Card& card) { return card.memory()[20]; }), c.after);
        // A programming pulse leaves the card on its bit.
        EXPECT_EQ(with_card([](Type11Card& card) { return card.address(); }), 161);
    }
}

TEST(Type11Image, SavedAndLoadedWhole) {
    Type11Card card;
    card.set_code(0x12, 0x34);
    card.set_attempts(0x03);
    card.set_memory(30, 0x5A);
    const auto path = std::filesystem::temp_directory_path() / "tarniv-type11-test.img";
    tarniv::emu::save_card_image(path.string(), card.to_image());
    const Type11Card back(tarniv::emu::load_card_image(path.string()));
    std::filesystem::remove(path);
    EXPECT_EQ(back.dump(), card.dump());
    EXPECT_EQ(back.attempts(), 0x03);
    EXPECT_EQ(back.memory()[9], 0x34);

    for (const char* text : {"type type12\nmemory\n0000: 00\nend\n", "type type11\nmemory\n0000: 01 0C\nend\n",
                             "type type11\n"}) {
        std::istringstream in(text);
        EXPECT_THROW(Type11Card{tarniv::emu::parse_card_image(in)}, tarniv::emu::ImageError) << text;
    }
}

TEST(Type11Equivalence, SameEffectUnderEquivalentPrograms) {
    auto make = [] {
        auto card = std::make_unique<Type11Card>();
        card->set_code(0x12, 0x34);
        card->set_memory(25, 0x00);
        for (int i = 0; i < 4; ++i) card->set_memory(40 + i, static_cast<uint8_t>(0xA0 + i));
        return card;
    };
    auto ops = [](tarniv::emu::Firmware& fw) {
        return tarniv::test::through_library(fw, 11, [](int h) {
            using tarniv::test::status_text;
            std::string out;
            uint8_t wrong[2] = {0x12, 0x35}, right[2] = {0x12, 0x34};
            out += status_text(MEM_verify(h, 2, wrong));
            out += status_text(MEM_verify(h, 2, right));
            const Bytes data = tarniv::test::pattern(6, 3);
            out += status_text(MEM_write_bin(h, 12, 6, data.data()));
            out += status_text(MEM_erase_bit(h, 200));
            const uint8_t bits[3] = {1, 0, 0};
            out += status_text(MEM_write_bit(h, 300, 3, bits));
            const uint8_t old_code[2] = {0x12, 0x34}, new_code[2] = {0x56, 0x78};
            out += status_text(MEM_change_pin(h, 2, old_code, new_code));
            uint8_t key[4] = {0xA0, 0xA1, 0xA2, 0xA3};
            out += status_text(MEM_verify(h, 0x14, key));
            Bytes back(52);
            out += status_text(MEM_read_bin(h, 0, 52, back.data()));
            out += tarniv::test::text_of(back);
            // Every variant must do the real thing, not merely fail alike.
            EXPECT_EQ(out.substr(0, 40), "63C3 9000 9000 9000 9000 9000 9000 9000 ");
            return out;
        });
    };
    tarniv::testing::expect_same_effect(make, ops,
                                        [](tarniv::emu::ContactCard& c) { return static_cast<Type11Card&>(c).dump(); });
}

}  // namespace
