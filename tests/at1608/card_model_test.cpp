// SPDX-License-Identifier: MIT
// The AT88SC1608 card model as a chip on the contacts: page writes wrap within
// their page and take effect only after the stop and the programming time,
// the chip answers nothing while it programs, its state lives in a card image,
// and equivalent programs have the same effect (it reacts to the lines).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "emu/cards/image_file.h"
#include "emu/cards/at1608.h"
#include "link/status.h"
#include "mem/families/at1608/programs.h"
#include "mem/microprogram/program.h"
#include "support/memory_card_ops.h"
#include "support/memory_card_reader.h"
#include "support/program_variants.h"

using tarniv::kSwOk, tarniv::kSwWriteFailed;

namespace {

using tarniv::emu::At1608Card;
using tarniv::mem::Program;
using tarniv::mem::reverse_bits;
using Bytes = std::vector<uint8_t>;

class At1608Model : public tarniv::test::MemoryCardTest<At1608Card> {
protected:
    // These tests meet the chip with only the reader's own gap between two
    // programs, not the time a 9600-baud line would add.
    At1608Model() { firmware.microprogram().set_line_time_per_byte(0); }
    // Runs a program written here from the bus's own rules (not the library's
    // listings), closed with the status trailer; returns the reply data.
    Bytes run(Program p) {
        p.status_trailer();
        uint8_t length = 0, reply[256];
        ICC_tsi_api(handle, p.size(), p.data(), &length, reply);
        return Bytes(reply, reply + length);
    }
    // Start condition, then the bytes, each followed by a sampled acknowledge clock.
    static Program transaction(const Bytes& bytes) {
        Program p;
        p.step(1, {0x72, 0x52, 0x50, 0x42, 0x40});  // data high, clock high, data falls, clock low
        for (uint8_t b : bytes) {
            p.send_byte(reverse_bits(b));
            p.step(1, {0x62, 0x50}).step(1, {0x02}).step(1, {0x40, 0x72});
        }
        return p;
    }
    static Program& stop(Program& p) { return p.step(1, {0x42, 0x50, 0x52, 0x40}); }
    uint8_t user(int a) {
        return with_card([&](At1608Card& c) { return c.user(a); });
    }
};

TEST_F(At1608Model, APageWriteWrapsWithinItsPageAndWaitsForItsProgrammingTime) {
    // Zone 0, write 4 bytes from offset 0x16: 16 17 then, wrapped, 10 11.
    Program select = transaction({0xB2, 0x00});
    run(stop(select));
    Program write = transaction({0xB0, 0x16, 0xA0, 0xA1, 0xA2, 0xA3});
    const Bytes acks = run(stop(write));
    EXPECT_EQ(acks, Bytes(6, 0x00));
    // Not yet programmed, and the chip takes no command meanwhile.
    EXPECT_EQ(user(0x16), 0xFF);
    Program busy = transaction({0xB1});
    EXPECT_NE(run(busy)[0], 0x00);
    Program wait;
    for (int i = 0; i < 3; ++i) wait.step(1, {tarniv::mem::op::kWaitLongC5});
    wait.step(1, {0x50, 0x40});
    run(wait);
    EXPECT_EQ(user(0x16), 0xA0);
    EXPECT_EQ(user(0x17), 0xA1);
    EXPECT_EQ(user(0x10), 0xA2);
    EXPECT_EQ(user(0x11), 0xA3);
    EXPECT_EQ(user(0x18), 0xFF);
    // A write that never sees its stop does nothing.
    Program open = transaction({0xB0, 0x20, 0x55});
    run(open);
    run(wait);
    EXPECT_EQ(user(0x20), 0xFF);
    // The start of the next transaction abandons it.
    Program read = transaction({0xB1, 0x16});
    run(read);
    EXPECT_EQ(user(0x20), 0xFF);
    // Power lost within the programming time loses the page.
    Program lost = transaction({0xB0, 0x30, 0x77});
    EXPECT_EQ(run(stop(lost)), Bytes(3, 0x00));  // taken: command, address, data
    firmware.microprogram().remove();
    firmware.microprogram().insert(&card);
    EXPECT_EQ(user(0x30), 0xFF);
}

TEST_F(At1608Model, PowerLossForgetsPasswordsAndTheZone) {
    uint8_t code[3] = {0xFF, 0xFF, 0xFF};
    ASSERT_EQ(MEM_SetType(handle, 21), kSwOk);
    ASSERT_EQ(MEM_verify(handle, 0x73, code), kSwOk);
    Bytes one(1);
    ASSERT_EQ(MEM_read_bin(handle, 0x500, 1, one.data()), kSwOk);
    EXPECT_EQ(with_card([](At1608Card& c) { return c.current_zone(); }), 5);
    firmware.microprogram().remove();
    firmware.microprogram().insert(&card);
    EXPECT_FALSE(with_card([](At1608Card& c) { return c.granted(7); }));
    EXPECT_EQ(with_card([](At1608Card& c) { return c.current_zone(); }), 0);
}

// The chip's reset takes back every password (as the chip's description
// says); the two-wire protocol reset (start, nine clocks with the data line
// let go, start, stop) ends a read whose output holds the data line and a
// write that never saw its stop, and keeps the passwords.
TEST_F(At1608Model, ResetTakesBackPasswordsTheBusRecoveryKeepsThem) {
    uint8_t code[3] = {0xFF, 0xFF, 0xFF};
    ASSERT_EQ(MEM_SetType(handle, 21), kSwOk);
    ASSERT_EQ(MEM_verify(handle, 0x73, code), kSwOk);
    with_card([](At1608Card& c) {
        c.set_user(0x10, 0x00);  // a read of it holds the data line low
        return 0;
    });
    Program read = transaction({0xB2, 0x00});
    run(stop(read));
    Program reading = transaction({0xB1, 0x10});
    reading.step(1, {0x62, 0x50, 0x40});  // the card puts its first bit out
    run(reading);
    Program half_write = transaction({0xB0, 0x20, 0x55});
    run(tarniv::mem::at1608::bus_recovery());
    run(half_write);
    run(tarniv::mem::at1608::bus_recovery());
    Program wait;
    for (int i = 0; i < 3; ++i) wait.step(1, {tarniv::mem::op::kWaitLongC5});
    run(wait);
    EXPECT_EQ(user(0x20), 0xFF);  // never stopped: not written
    EXPECT_TRUE(with_card([](At1608Card& c) { return c.granted(7); }));
    Bytes one(1, 0xEE);
    EXPECT_EQ(MEM_read_bin(handle, 0x10, 1, one.data()), kSwOk);
    EXPECT_EQ(one[0], 0x00);
    uint8_t length = 0, answer[8] = {};
    ASSERT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
    EXPECT_FALSE(with_card([](At1608Card& c) { return c.granted(7); }));
}

// A chip slower than the reader's wait after a write: it is still busy when
// the write is read back, so the write is reported failed (and lands later).
TEST_F(At1608Model, ASlowChipFailsTheReadBackButNeverReportsSuccess) {
    with_card([](At1608Card& c) {
        c.set_programming_time(60'000'000);
        return 0;
    });
    ASSERT_EQ(MEM_SetType(handle, 21), kSwOk);
    const Bytes data = tarniv::test::pattern(8, 1);
    EXPECT_EQ(MEM_write_bin(handle, 0x40, 8, data.data()), kSwWriteFailed);
    Program wait;
    wait.step(1, {tarniv::mem::op::kWaitLongC5}).step(1, {0x50, 0x40});
    run(wait);
    Bytes back(8);
    EXPECT_EQ(MEM_read_bin(handle, 0x40, 8, back.data()), kSwOk);
    EXPECT_EQ(back, data);
}

TEST(At1608Image, SavedAndLoadedWhole) {
    At1608Card card;
    card.set_user(0x7FF, 0x5A);
    card.set_config(0x7F, 0x11);
    card.set_password(12, {1, 2, 3});
    card.set_fuses(0x03);
    card.set_programming_time(12'000'000);
    const auto path = std::filesystem::temp_directory_path() / "tarniv-at1608-test.img";
    tarniv::emu::save_card_image(path.string(), card.to_image());
    const At1608Card back(tarniv::emu::load_card_image(path.string()));
    std::filesystem::remove(path);
    EXPECT_EQ(back.dump(), card.dump());
    EXPECT_EQ(back.user(0x7FF), 0x5A);
    EXPECT_EQ(back.fuses(), 0x03);

    // Images that do not fit the chip are refused.
    const std::string user = "user\n0000: 00\nend\n";
    for (const std::string& text : {std::string("type sle4442\n"), std::string("type at1608\nfuses 0x08\n"),
                                    tarniv::emu::format_card_image(At1608Card().to_image()) + "programming_us 1000001\n",
                                    "type at1608\nfuses 7\n" + user, std::string("type at1608\nfuses 7\n")}) {
        std::istringstream in(text);
        EXPECT_THROW(At1608Card{tarniv::emu::parse_card_image(in)}, tarniv::emu::ImageError) << text;
    }
}

TEST(At1608Equivalence, SameEffectUnderEquivalentPrograms) {
    auto make = [] {
        auto card = std::make_unique<At1608Card>();
        card->set_seed({1, 2, 3, 4, 5, 6, 7, 8});
        card->set_password(4, {0x44, 0x44, 0x44});
        card->set_config(0x18, 0x7F);  // zone 4: writes need password 4
        card->set_config(0x19, 0x04);
        return card;
    };
    auto ops = [](tarniv::emu::Firmware& fw) {
        return tarniv::test::through_library(fw, 21, [](int h) {
            using tarniv::test::status_text;
            std::string out;
            const Bytes data = tarniv::test::pattern(0x30, 3);
            uint8_t wrong[3] = {0x44, 0x44, 0x45}, right[3] = {0x44, 0x44, 0x44}, secure[3] = {0xFF, 0xFF, 0xFF};
            out += status_text(MEM_verify(h, 0x43, wrong));
            out += status_text(MEM_verify(h, 0x43, right));
            out += status_text(MEM_write_bin(h, 0x3E5, 0x30, data.data()));
            out += status_text(MEM_verify(h, 0x73, secure));
            out += status_text(MEM_write_bin(h, 0x7F8, 0x10, data.data()));
            out += status_text(MEM_write_bin_p(h, 0, 0, nullptr));
            const uint8_t seed[8] = {1, 2, 3, 4, 5, 6, 7, 8}, random[8] = {8, 7, 6, 5, 4, 3, 2, 1};
            out += status_text(MEM_AT1608_Auth(h, random, seed));
            Bytes back(0x880);
            out += status_text(MEM_read_bin(h, 0, 0x880, back.data()));
            out += tarniv::test::text_of(back);
            // Every variant must do the real thing, not merely fail alike.
            EXPECT_EQ(out.substr(0, 40), "63C7 9000 9000 9000 9000 9000 9000 9000 ");
            return out;
        });
    };
    tarniv::testing::expect_same_effect(make, ops,
                                        [](tarniv::emu::ContactCard& c) { return static_cast<At1608Card&>(c).dump(); });
}

}  // namespace
