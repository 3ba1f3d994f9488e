// SPDX-License-Identifier: MIT
// The DataFlash model as a chip on the contacts: its ready flag low for the
// page program, commands ignored while busy, a program cut short, the card
// image, and the same effect for equivalent programs.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "emu/cards/dataflash.h"
#include "link/status.h"
#include "mem/families/dataflash/programs.h"
#include "support/memory_card_ops.h"
#include "support/memory_card_reader.h"
#include "support/program_variants.h"

using tarniv::kSwOk;

namespace {

using tarniv::emu::DataFlashCard;
using tarniv::mem::Program;
namespace flash = tarniv::mem::dataflash;
using Bytes = std::vector<uint8_t>;

class DataFlashModel : public tarniv::test::MemoryCardTest<DataFlashCard> {
protected:
    void SetUp() override {
        MemoryCardTest::SetUp();
        // Out of reset; programs follow one another with only the command gap.
        unsigned char length = 0, answer[4];
        ASSERT_EQ(MEM_SetType(handle, 20), kSwOk);
        ASSERT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
        firmware.microprogram().set_line_time_per_byte(0);
    }
    Bytes run(const Program& p) {
        uint8_t length = 0, reply[256];
        ICC_tsi_api(handle, p.size(), p.data(), &length, reply);
        return Bytes(reply, reply + length);
    }
    uint8_t status() { return tarniv::mem::reverse_bits(run(flash::status_register()).at(0)); }
    // A page program of `data` at (page, offset) without the wait after it.
    void program_page(int page, int offset, const Bytes& data) {
        run(flash::page_operation(page, flash::kPageToBuffer1));
        run(flash::buffer_write_command(page, offset));
        Program p;
        for (uint8_t d : data) flash::piece::send(p, tarniv::mem::reverse_bits(d));
        flash::piece::deselect(p);
        flash::piece::trailer(p);
        run(p);
    }
    Bytes read_page(int page, int offset, int n) {
        run(flash::page_read_command(page, offset));
        Bytes r = run(flash::clock_out_bytes(n));
        for (uint8_t& b : r) b = tarniv::mem::reverse_bits(b);
        return r;
    }
    void wait() {
        Program p;
        p.step(1, {tarniv::mem::op::kWaitLongE3}).status_trailer(flash::kDataOut);
        run(p);
    }
};

TEST_F(DataFlashModel, ReadyFlagLowWhileThePageIsProgrammed) {
    EXPECT_EQ(status(), 0x9C);
    program_page(7, 3, {1, 2, 3});
    EXPECT_EQ(status(), 0x1C);  // busy; the density bits stay
    // A page read while busy is not taken: data out stays let go.
    EXPECT_EQ(read_page(7, 3, 3), (Bytes{0xFF, 0xFF, 0xFF}));
    wait();
    EXPECT_EQ(status(), 0x9C);
    EXPECT_EQ(read_page(7, 2, 5), (Bytes{0xFF, 1, 2, 3, 0xFF}));
    EXPECT_EQ(with_card([](DataFlashCard& c) { return c.page_programs(); }), 1);
}

TEST_F(DataFlashModel, ReadsWrapInsideTheirPage) {
    with_card([](DataFlashCard& c) {
        for (int i = 0; i < 2 * flash::kPageBytes; ++i) c.set_memory(i, static_cast<uint8_t>(i % 251));
        return 0;
    });
    const Bytes r = read_page(0, 262, 4);
    EXPECT_EQ(r, (Bytes{262 % 251, 263 % 251, 0, 1}));
}

TEST_F(DataFlashModel, AProgramCutShortLeavesThePageErased) {
    with_card([](DataFlashCard& c) {
        for (int i = 0; i < flash::kPageBytes; ++i) c.set_memory(9 * flash::kPageBytes + i, 0x11);
        return 0;
    });
    program_page(9, 0, {0x22});
    // The reset line pulled low in the middle of the program.
    Program reset;
    reset.step(1, {tarniv::mem::op::drive(flash::kReset), tarniv::mem::op::low(flash::kReset),
                   tarniv::mem::op::high(flash::kReset)})
        .status_trailer(flash::kDataOut);
    run(reset);
    wait();
    const Bytes m = with_card([](DataFlashCard& c) { return c.memory(); });
    EXPECT_EQ(Bytes(m.begin() + 9 * flash::kPageBytes, m.begin() + 10 * flash::kPageBytes),
              Bytes(flash::kPageBytes, 0xFF));
}

TEST(DataFlashImage, SavedAndLoadedWhole) {
    DataFlashCard card;
    for (int i = 0; i < DataFlashCard::kBytes; i += 97) card.set_memory(i, static_cast<uint8_t>(i >> 3));
    card.set_program_time(30'000'000);
    std::istringstream in(tarniv::emu::format_card_image(card.to_image()));
    const DataFlashCard loaded(tarniv::emu::parse_card_image(in));
    EXPECT_EQ(loaded.memory(), card.memory());
    EXPECT_NE(loaded.to_image().field("program_time_us"), nullptr);
    EXPECT_EQ(DataFlashCard().to_image().field("program_time_us"), nullptr);
    // The erased end is left out, and comes back erased.
    DataFlashCard sparse;
    sparse.set_memory(300, 0x42);
    const auto image = sparse.to_image();
    ASSERT_NE(image.field("erased_from"), nullptr);
    EXPECT_EQ(image.block("memory")->size(), 2u * DataFlashCard::kPageBytes);
    std::istringstream sparse_in(tarniv::emu::format_card_image(image));
    EXPECT_EQ(DataFlashCard(tarniv::emu::parse_card_image(sparse_in)).memory(), sparse.memory());
    for (const char* text : {"type 24c64\nmemory\n0000: 00\nend\n", "type dataflash\nmemory\n0000: 00\nend\n",
                             "type dataflash\nerased_from 2\nmemory\n0000: 00\nend\n",
                             "type dataflash\nerased_from 540673\nmemory\n0000: 00\nend\n"}) {
        std::istringstream bad(text);
        EXPECT_THROW(DataFlashCard{tarniv::emu::parse_card_image(bad)}, tarniv::emu::ImageError) << text;
    }
}

TEST(DataFlashEquivalence, SameEffectUnderEquivalentPrograms) {
    auto make = [] {
        auto card = std::make_unique<DataFlashCard>();
        for (int i = 0; i < 3 * DataFlashCard::kPageBytes; ++i) card->set_memory(i, static_cast<uint8_t>(i));
        return card;
    };
    auto ops = [](tarniv::emu::Firmware& fw) {
        return tarniv::test::through_library(fw, 20, [](int h) {
            std::string out;
            unsigned char length = 0, answer[4] = {};
            out += tarniv::test::status_text(MEM_Reset(h, &length, answer));
            out += tarniv::test::text_of(Bytes(answer, answer + 4));
            const Bytes data = tarniv::test::pattern(40, 6);
            out += tarniv::test::status_text(MEM_write_bin(h, 250, 40, data.data()));
            Bytes back(300);
            out += tarniv::test::status_text(MEM_read_bin(h, 200, 300, back.data()));
            out += tarniv::test::text_of(back);
            EXPECT_EQ(out.substr(0, 5), "9000 ");
            EXPECT_EQ(out.substr(14, 10), "9000 9000 ");
            return out;
        });
    };
    tarniv::testing::expect_same_effect(make, ops,
                                        [](tarniv::emu::ContactCard& c) { return static_cast<DataFlashCard&>(c).dump(); });
}

}  // namespace
