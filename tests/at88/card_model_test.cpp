// SPDX-License-Identifier: MIT
// The AT88 card model as a chip on the contacts: a write needs its
// programming time, its contents live in a card image, and equivalent programs
// have the same effect (it reacts to the lines, not to program bytes).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "emu/cards/image_file.h"
#include "link/status.h"
#include "mem/families/at88/programs.h"
#include "support/memory_card_ops.h"
#include "support/program_variants.h"
#include "tests/at88/fixture.h"

using tarniv::kSwOk;

namespace {

using tarniv::emu::At88Card;
using tarniv::mem::Program;
using Bytes = std::vector<uint8_t>;

class At88Model : public tarniv::test::At88Test<At88Card> {
protected:
    int run(const Program& p) {
        uint8_t length = 0, reply[256];
        return ICC_tsi_api(handle, p.size(), p.data(), &length, reply);
    }
    // A programming pulse at bit `address` (data low: a 0) whose clock stays
    // high for `waits` long pauses of 20 ms, or for one short pause when 0.
    void program_zero(int address, int waits) {
        run(tarniv::mem::at88::header(0x57));
        for (int left = address; left > 0; left -= 32) {
            Program p;
            p.clock_pulses(left > 32 ? 32 : left).status_trailer();
            run(p);
        }
        Program p;
        p.step(1, {0x56, 0x42, 0x72, 0x50, 0x46});
        if (waits == 0) p.step(1, {0x81});
        for (int i = 0; i < waits; ++i) p.step(1, {0xC4});
        p.step(1, {0x40}).status_trailer();
        run(p);
    }
};

TEST_F(At88Model, AWriteTakesOnlyWithItsProgrammingTime) {
    ASSERT_EQ(MEM_SetType(handle, 15), kSwOk);
    ASSERT_EQ(open_code(), kSwOk);
    program_zero(200, 0);
    EXPECT_EQ(byte(25), 0xFF);
    program_zero(200, 1);
    EXPECT_EQ(byte(25), 0xFE);
    // The counter did not move with the pulse: the next bit is where it was.
    uint8_t bits[2] = {};
    ASSERT_EQ(MEM_read_bit(handle, 200, 2, bits), kSwOk);
    EXPECT_EQ(bits[0], 0);
    EXPECT_EQ(bits[1], 1);
}

TEST_F(At88Model, CodesAndKeysReadAsZeroUntilTheCodeIsOpen) {
    ASSERT_EQ(MEM_SetType(handle, 15), kSwOk);
    set(10, {0x12, 0x34});
    set(22, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45});
    Bytes whole(196);
    ASSERT_EQ(MEM_read_bin(handle, 0, 196, whole.data()), kSwOk);
    EXPECT_EQ(Bytes(whole.begin() + 10, whole.begin() + 13), (Bytes{0x00, 0x00, 0xFF}));  // code hidden, attempts shown
    EXPECT_EQ(Bytes(whole.begin() + 22, whole.begin() + 28), Bytes(6, 0x00));
    ASSERT_EQ(verify(2, {0x12, 0x34}), kSwOk);
    ASSERT_EQ(MEM_read_bin(handle, 0, 196, whole.data()), kSwOk);
    EXPECT_EQ(whole, with_card([](At88Card& c) { return c.memory(); }));
}

TEST(At88Image, SavedAndLoadedWholeAndRefusedWhenItDoesNotFit) {
    for (auto geometry : {At88Card::Geometry::kWords1568, At88Card::Geometry::kBytes16384}) {
        At88Card card(geometry);
        card.set_byte(100, 0x5A);
        card.set_byte(10, 0x42);
        card.set_fuse_intact(false);
        const auto path = std::filesystem::temp_directory_path() / "tarniv-at88-test.img";
        tarniv::emu::save_card_image(path.string(), card.to_image());
        const At88Card back(tarniv::emu::load_card_image(path.string()));
        std::filesystem::remove(path);
        EXPECT_EQ(back.dump(), card.dump());
        EXPECT_EQ(back.geometry(), geometry);
        EXPECT_FALSE(back.fuse_intact());
    }
    for (const char* text : {"type sle4442\n", "type at88-1568\nfuse 2\nmemory\n0000: F0 F0\nend\n",
                             "type at88-1568\nfuse 1\nmemory\n0000: F0 F0\nend\n", "type at88-16384\nmemory\n0000: 00\nend\n"}) {
        std::istringstream in(text);
        EXPECT_THROW(At88Card{tarniv::emu::parse_card_image(in)}, tarniv::emu::ImageError) << text;
    }
}

std::string through(tarniv::emu::Firmware& fw, int type, const std::function<std::string(int)>& ops) {
    return tarniv::test::through_library(fw, type, ops);
}

TEST(At88Equivalence, SameEffectUnderEquivalentProgramsOnTheSmallCard) {
    auto make = [] {
        auto card = std::make_unique<At88Card>();
        card->set_byte(10, 0x31);
        card->set_byte(11, 0x32);
        card->set_fuse_intact(false);
        card->set_byte(22, 0x01);  // erase key 1: 01 FF FF FF FF FF
        return card;
    };
    auto ops = [](tarniv::emu::Firmware& fw) {
        return through(fw, 15, [](int h) {
            using tarniv::test::status_text;
            std::string out;
            uint8_t wrong[2] = {0x31, 0x33}, right[2] = {0x31, 0x32}, key[6] = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            out += status_text(MEM_verify(h, 2, wrong));
            out += status_text(MEM_verify(h, 2, right));
            out += status_text(MEM_verify(h, 0x16, key));
            const Bytes data = tarniv::test::pattern(20, 3), over = tarniv::test::pattern(20, 99);
            out += status_text(MEM_write_bin(h, 40, 20, data.data()));
            out += status_text(MEM_write_bin(h, 41, 19, over.data()));
            const uint8_t bits[5] = {0, 1, 0, 0, 1};
            out += status_text(MEM_write_bit(h, 1000, 5, bits));
            out += status_text(MEM_erase_bit(h, 1003));
            Bytes back(196);
            out += status_text(MEM_read_bin(h, 0, 196, back.data()));
            out += tarniv::test::text_of(back);
            const uint8_t old_code[2] = {0x31, 0x32}, new_code[2] = {7, 8};
            out += status_text(MEM_change_pin(h, 2, old_code, new_code));
            // The erase of bit 1003 (zone 2, no erase key 2 presented) is refused; the 0 stays.
            EXPECT_EQ(out.substr(0, 35), "63C7 9000 9000 9000 9000 9000 6581 ");
            EXPECT_EQ(out.substr(out.size() - 5), "9000 ");
            return out;
        });
    };
    tarniv::testing::expect_same_effect(make, ops,
                                        [](tarniv::emu::ContactCard& c) { return static_cast<At88Card&>(c).dump(); });
}

TEST(At88Equivalence, SameEffectUnderEquivalentProgramsOnTheLargeCard) {
    auto make = [] {
        auto card = std::make_unique<At88Card>(At88Card::Geometry::kBytes16384);
        card->set_byte(21, 0x11);  // zone 1 write code 11 FF
        return card;
    };
    auto ops = [](tarniv::emu::Firmware& fw) {
        return through(fw, 18, [](int h) {
            using tarniv::test::status_text;
            std::string out;
            uint8_t code[2] = {0xFF, 0xFF}, zone_wrong[2] = {0x11, 0xFE}, zone[2] = {0x11, 0xFF};
            out += status_text(MEM_verify(h, 2, code));
            out += status_text(MEM_verify(h, 0x12, zone_wrong));
            out += status_text(MEM_verify(h, 0x12, zone));
            MEM_AT88_SetFusepin(0);
            const Bytes data = tarniv::test::pattern(90, 1);
            out += status_text(MEM_write_bin(h, 1990, 58, data.data()));  // zone 4 stays shut: refused
            out += status_text(MEM_write_bin(h, 100, 90, data.data()));
            MEM_AT88_SetFusepin(1);
            Bytes back(2048);
            out += status_text(MEM_read_bin(h, 0, 2048, back.data()));
            out += tarniv::test::text_of(back);
            EXPECT_EQ(out.substr(0, 25), "9000 63C7 9000 6581 9000 ");
            return out;
        });
    };
    tarniv::testing::expect_same_effect(make, ops,
                                        [](tarniv::emu::ContactCard& c) { return static_cast<At88Card&>(c).dump(); });
}

}  // namespace
