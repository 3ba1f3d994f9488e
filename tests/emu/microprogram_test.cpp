// SPDX-License-Identifier: MIT
// The virtual reader's microprogram command: contact lines, packing of the
// samples, virtual time, refusal of malformed programs, and the card slot.
#include <gtest/gtest.h>

#include <gtest/gtest-spi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "run_program.h"
#include "emu/cards/probe_card.h"
#include "emu/firmware/firmware.h"
#include "support/program_variants.h"
#include "tarniv.h"

using tarniv::emu::Block;
using tarniv::emu::Firmware;
using tarniv::emu::ProbeCard;
using tarniv::emu::kSwProgramLength, tarniv::emu::kSwProgramMalformed, tarniv::emu::kSwProgramParameters,
      tarniv::emu::kSwProgramReplyTooLong;
using Bytes = std::vector<uint8_t>;
namespace timing = tarniv::emu::timing;

namespace {

using tarniv::test::run;

// The card's stream for the packing table: these bytes, least significant bit first.
const Bytes kStream = {0xB5, 0x3D, 0x96, 0xE1, 0x5A};

}  // namespace

TEST(Microprogram, StatusTrailerOnlyGivesTheLineLevel) {
    struct Case {
        const char* name;
        Bytes body;
        Bytes reply;
    };
    const Case cases[] = {
        {"released, no card drives", {0x00, 0x01, 0x62, 0x78, 0x01, 0x02}, {0xFF, 0xFF}},
        {"driven low", {0x00, 0x01, 0x42, 0x78, 0x01, 0x02}, {0x00, 0x00}},
        {"driven high", {0x00, 0x01, 0x52, 0x78, 0x01, 0x02}, {0xFF, 0xFF}},
        {"released, card holds low", {0x00, 0x01, 0x62, 0x00, 0x01, 0x81, 0x78, 0x01, 0x02}, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Firmware fw;
        ProbeCard card;
        if (c.body.size() > 6) card.hold(2, false);
        fw.microprogram().insert(&card);
        EXPECT_EQ(run(fw, c.body), c.reply);
    }
}

TEST(Microprogram, OneSampleLandsInBit7) {
    for (bool high : {false, true}) {
        Firmware fw;
        ProbeCard card;
        card.hold(2, high);
        fw.microprogram().insert(&card);
        // release, then 02 03 50 40 02: clock pulse and one sample.
        EXPECT_EQ(run(fw, {0x00, 0x01, 0x62, 0x02, 0x03, 0x50, 0x40, 0x02}), Bytes{static_cast<uint8_t>(high ? 0x80 : 0)});
    }
}

TEST(Microprogram, NinePulsesFromControlByte41) {
    Firmware fw;
    ProbeCard card;
    fw.microprogram().insert(&card);
    run(fw, {0x41, 0x02, 0x50, 0x40});
    EXPECT_EQ(card.rising_edges(0), 9);
    EXPECT_EQ(card.falling_edges(0), 9);
    for (int line = 1; line < 8; ++line) EXPECT_EQ(card.rising_edges(line) + card.falling_edges(line), 0) << line;
}

// Samples per sampling step (0 = a step that samples nothing) -> reply bytes,
// with the card shifting out kStream one bit per clock pulse.
TEST(Microprogram, PackingTable) {
    struct Case {
        std::vector<int> steps;
        Bytes reply;
    };
    const Case cases[] = {
        {{1}, {0x80}},
        {{7}, {0x6A}},
        {{8}, {0xB5}},
        {{9}, {0xB5, 0x80}},
        {{12}, {0xB5, 0xD0}},
        {{16}, {0xB5, 0x3D}},
        {{24}, {0xB5, 0x3D, 0x96}},
        {{32}, {0xB5, 0x3D, 0x96, 0xE1}},
        {{1, 8}, {0x80, 0xDA}},
        {{3, 3}, {0xA0, 0xC0}},
        {{8, 1, 7}, {0xB5, 0x80, 0x3C}},
        {{16, 0, 4}, {0xB5, 0x3D, 0x60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.steps));
        Firmware fw;
        ProbeCard card;
        card.drive_bytes(kStream);
        fw.microprogram().insert(&card);
        Bytes body = {0x00, 0x01, 0x62};
        for (int n : c.steps) {
            if (n == 0) {
                body.insert(body.end(), {0x00, 0x01, 0x81});
            } else {
                body.insert(body.end(), {static_cast<uint8_t>(((n - 1) << 3) | 2), 0x03, 0x02, 0x50, 0x40});
            }
        }
        EXPECT_EQ(run(fw, body), c.reply);
    }
    // Two samples per repetition: 4 x (02 50 40 02 50 40) is one byte.
    Firmware fw;
    ProbeCard card;
    card.drive_bytes(kStream);
    fw.microprogram().insert(&card);
    EXPECT_EQ(run(fw, {0x00, 0x01, 0x62, 0x1D, 0x06, 0x02, 0x50, 0x40, 0x02, 0x50, 0x40}), Bytes{0xB5});
}

TEST(Microprogram, SendGivesBitIOnRepetitionI) {
    Firmware fw;
    ProbeCard card;
    card.latch_on();
    fw.microprogram().insert(&card);
    // send byte A5 and 3A (LSB first), each bit latched on the rising clock edge.
    run(fw, {0x3A, 0x04, 0x12, 0x50, 0x40, 0xA5, 0x3A, 0x04, 0x12, 0x50, 0x40, 0x3A, 0x78, 0x01, 0x02});
    EXPECT_EQ(card.latched_bytes(), (Bytes{0xA5, 0x3A}));
    // A short SEND step gives the low bits only.
    card.clear_record();
    run(fw, {0x1A, 0x04, 0x12, 0x50, 0x40, 0x06});
    EXPECT_EQ(card.latched_bits(), (std::vector<uint8_t>{0, 1, 1, 0}));
}

TEST(Microprogram, LineLevels) {
    // The data line (2) is open drain: the reader's level AND the card's. On
    // the other lines the reader's level wins wherever it drives.
    struct Case {
        const char* name;
        int line;        // the line the card holds and the last step samples
        int card_holds;  // -1: nothing, 0 low, 1 high
        Bytes body;      // ends with one sample of `line`
        uint8_t sample;
    };
    const Case cases[] = {
        {"data line: a card holding low wins over the reader's high", 2, 0, {0x00, 0x01, 0x52, 0x00, 0x01, 0x02}, 0x00},
        {"data line: the reader's high with the card high", 2, 1, {0x00, 0x01, 0x52, 0x00, 0x01, 0x02}, 0x80},
        {"data line: the reader's high with the card letting go", 2, -1, {0x00, 0x01, 0x52, 0x00, 0x01, 0x02}, 0x80},
        {"data line: the reader's low wins over a card holding high", 2, 1, {0x00, 0x01, 0x42, 0x00, 0x01, 0x02}, 0x00},
        {"other lines: the reader's high wins over a card holding low", 4, 0, {0x00, 0x01, 0x54, 0x00, 0x01, 0x04}, 0x80},
        {"released: the card's level", 2, 0, {0x00, 0x01, 0x52, 0x00, 0x01, 0x62, 0x00, 0x01, 0x02}, 0x00},
        {"released: pull-up", 2, -1, {0x00, 0x01, 0x42, 0x00, 0x01, 0x62, 0x00, 0x01, 0x02}, 0x80},
        {"DRIVE: the level last driven (high)", 4, 0, {0x00, 0x01, 0x54, 0x01, 0x02, 0x64, 0x74, 0x00, 0x01, 0x04}, 0x80},
        {"DRIVE: the level last driven (low)", 2, -1, {0x00, 0x01, 0x42, 0x01, 0x02, 0x62, 0x72, 0x00, 0x01, 0x02}, 0x00},
        {"LOW on a released line drives it", 2, 1, {0x00, 0x01, 0x62, 0x00, 0x01, 0x42, 0x00, 0x01, 0x02}, 0x00},
        {"operation 22 changes no line", 2, 1, {0x00, 0x01, 0x42, 0x00, 0x01, 0x22, 0x00, 0x01, 0x02}, 0x00},
        {"power-up: every line driven low", 2, 1, {0x00, 0x01, 0x02}, 0x00},
        {"power-up, released: pull-up", 2, -1, {0x00, 0x01, 0x62, 0x00, 0x01, 0x72, 0x00, 0x01, 0x02}, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Firmware fw;
        ProbeCard card;
        if (c.card_holds >= 0) card.hold(c.line, c.card_holds == 1);
        fw.microprogram().insert(&card);
        EXPECT_EQ(run(fw, c.body), Bytes{c.sample});
    }
}

TEST(Microprogram, CardSeesReaderSideChangesWithTime) {
    Firmware fw;
    ProbeCard card;
    card.record_changes(true);
    fw.microprogram().insert(&card);
    // Clock high, WAIT, clock low, 22, release data (reads high), WAIT 88, data driven again (low).
    run(fw, {0x01, 0x02, 0x50, 0x81, 0x02, 0x03, 0x40, 0x22, 0x62, 0x01, 0x02, 0x88, 0x72});
    const auto& ch = card.changes();
    ASSERT_EQ(ch.size(), 4u);
    EXPECT_EQ(ch[0].line, 0);
    EXPECT_TRUE(ch[0].high);
    EXPECT_EQ(ch[1].line, 0);
    EXPECT_FALSE(ch[1].high);
    EXPECT_EQ(ch[1].time - ch[0].time, timing::kOperation + timing::kWaitShort);
    EXPECT_EQ(ch[2].line, 2);
    EXPECT_TRUE(ch[2].high);
    EXPECT_EQ(ch[2].time - ch[1].time, 2 * timing::kOperation);
    EXPECT_EQ(ch[3].line, 2);
    EXPECT_FALSE(ch[3].high);
    EXPECT_EQ(ch[3].time - ch[2].time, timing::kOperation + timing::kWaitLonger);

    // The long waits cover a programming time.
    for (uint8_t wait : {0xC4, 0xC5, 0xE3}) {
        const auto before = fw.microprogram().lines().now();
        run(fw, {0x00, 0x01, wait});
        EXPECT_GE(fw.microprogram().lines().now() - before, timing::kLongestProgrammingTime) << int(wait);
    }
}

TEST(Microprogram, LinesStayBetweenPrograms) {
    Firmware fw;
    ProbeCard card;
    fw.microprogram().insert(&card);
    run(fw, {0x00, 0x01, 0x50});
    EXPECT_TRUE(card.level(0));
    EXPECT_EQ(run(fw, {0x00, 0x01, 0x00}), Bytes{0x80});
    run(fw, {0x00, 0x01, 0x40});
    EXPECT_EQ(card.rising_edges(0), 1);
    EXPECT_EQ(card.falling_edges(0), 1);
}

TEST(Microprogram, MalformedProgramsAreRefusedWhole) {
    struct Case {
        const char* name;
        Bytes command;
        uint16_t status;
    };
    const Bytes bad_reply_long = [] {
        Bytes b;
        for (int i = 0; i < 8; ++i) b.insert(b.end(), {0xFF, 0x08, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02});
        return b;
    }();
    const Case cases[] = {
        {"Lc beyond the bytes sent", {0x80, 0xFF, 0x00, 0x00, 0x06, 0x00, 0x01, 0x50}, kSwProgramLength},
        {"Lc short of the bytes sent", {0x80, 0xFF, 0x00, 0x00, 0x02, 0x00, 0x01, 0x50}, kSwProgramLength},
        {"no Lc", {0x80, 0xFF, 0x00, 0x00}, kSwProgramLength},
        {"P1 P2 not 00 00", {0x80, 0xFF, 0x01, 0x00, 0x03, 0x00, 0x01, 0x50}, kSwProgramParameters},
        {"body shorter than its control byte says", tarniv::test::program({0x00, 0x01, 0x50, 0x02, 0x03, 0x50, 0x40}), kSwProgramMalformed},
        {"length byte beyond the program", tarniv::test::program({0x00, 0x01, 0x50, 0x02, 0x05, 0x50, 0x40, 0x02}), kSwProgramMalformed},
        {"lone control byte", tarniv::test::program({0x00, 0x01, 0x50, 0x78}), kSwProgramMalformed},
        {"SEND without its data byte", tarniv::test::program({0x00, 0x01, 0x50, 0x3A, 0x03, 0x12, 0x50, 0x40}), kSwProgramMalformed},
        {"data byte without SEND", tarniv::test::program({0x00, 0x01, 0x50, 0x39, 0x03, 0x50, 0x40, 0x12}), kSwProgramMalformed},
        {"SEND for more than 8 bits", tarniv::test::program({0x00, 0x01, 0x50, 0x42, 0x04, 0x12, 0x50, 0x40, 0xFF}), kSwProgramMalformed},
        {"unknown operation", tarniv::test::program({0x00, 0x01, 0x50, 0x00, 0x01, 0x30}), kSwProgramMalformed},
        {"line 8", tarniv::test::program({0x00, 0x01, 0x50, 0x00, 0x01, 0x58}), kSwProgramMalformed},
        {"unknown wait", tarniv::test::program({0x00, 0x01, 0x50, 0x00, 0x01, 0x82}), kSwProgramMalformed},
        {"more samples than one reply", tarniv::test::program(bad_reply_long), kSwProgramReplyTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Firmware fw;
        ProbeCard card;
        fw.microprogram().insert(&card);
        const auto before = fw.microprogram().lines().now();
        auto blocks = fw.respond(c.command);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].inf, (Bytes{static_cast<uint8_t>(c.status >> 8), static_cast<uint8_t>(c.status)}));
        // Not one step ran: the clock was never raised, no time passed.
        EXPECT_EQ(card.rising_edges(0), 0);
        EXPECT_EQ(fw.microprogram().lines().driven(), 0x7F);  // as at power-up: all but the input line 7
        EXPECT_EQ(fw.microprogram().lines().now(), before);
    }
}

TEST(Microprogram, CardSlot) {
    Firmware fw;
    ProbeCard card;
    card.hold(2, false);
    fw.microprogram().insert(&card);
    EXPECT_EQ(card.inserts(), 1);
    EXPECT_EQ(run(fw, {0x00, 0x01, 0x62, 0x78, 0x01, 0x02}), (Bytes{0x00, 0x00}));
    fw.microprogram().remove();
    EXPECT_EQ(card.removes(), 1);
    // An empty slot drives nothing.
    EXPECT_EQ(run(fw, {0x78, 0x01, 0x02}), (Bytes{0xFF, 0xFF}));
    run(fw, {0x41, 0x02, 0x50, 0x40});
    EXPECT_EQ(card.rising_edges(0), 0);
}

// The worked example end to end: ICC_tsi_api on a pseudo-terminal, serial and USB formats.
TEST(Microprogram, WorkedExampleThroughTheLibrary) {
    for (auto format : {tarniv::emu::LinkFormat::kSerial, tarniv::emu::LinkFormat::kUsb}) {
        SCOPED_TRACE(format == tarniv::emu::LinkFormat::kSerial ? "serial" : "usb");
        Firmware fw;
        ProbeCard card;
        card.drive_bytes({0x6E});
        fw.microprogram().insert(&card);
        tarniv::emu::PtyServer server(format, fw);
        int h;
        std::string dir;
        if (format == tarniv::emu::LinkFormat::kSerial) {
            h = CT_open(server.slave_path().c_str(), 9600, 'E');
        } else {
            // Key device 7 is a link to the pseudo-terminal, opened in shared mode.
            char tmpl[] = "/tmp/tarniv-keys-XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            dir = tmpl;
            ASSERT_EQ(symlink(server.slave_path().c_str(), (dir + "/zqkey7").c_str()), 0);
            setenv("TARNIV_DEVICE_DIR", dir.c_str(), 1);
            h = CT_open("usb7", 1, 0);
        }
        ASSERT_NE(h, -1);
        const unsigned char program[] = {0x80, 0xFF, 0x00, 0x00, 0x0B, 0x00, 0x01, 0x62,
                                         0x3A, 0x03, 0x02, 0x50, 0x40, 0x78, 0x01, 0x02};
        unsigned char length = 0, reply[256] = {};
        EXPECT_EQ(ICC_tsi_api(h, sizeof program, program, &length, reply), 0xFFFF);
        EXPECT_EQ(length, 1);
        EXPECT_EQ(reply[0], 0x6E);
        // The program that reads only the status: two bytes, no data.
        const unsigned char trailer[] = {0x80, 0xFF, 0x00, 0x00, 0x06, 0x00, 0x01, 0x42, 0x78, 0x01, 0x02};
        length = 99;
        EXPECT_EQ(ICC_tsi_api(h, sizeof trailer, trailer, &length, reply), 0x0000);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(CT_close(h), 0);
        if (!dir.empty()) {
            unlink((dir + "/zqkey7").c_str());
            rmdir(dir.c_str());
            unsetenv("TARNIV_DEVICE_DIR");
        }
        auto hold = fw.microprogram().hold();
        EXPECT_EQ(card.rising_edges(0), 8);
    }
}

// The equivalence helper: it must change the programs, and the probe card (a
// model that reacts to lines) must not see the difference.
TEST(ProgramVariants, ProbeCardSeesTheSameOperation) {
    const std::vector<Bytes> commands = {
        // command 30 00 00 in the SLE4442 manner, then the one-byte read and a burst.
        tarniv::test::program({0x04, 0x05, 0x72, 0x50, 0x52, 0x42, 0x40, 0x3A, 0x04, 0x12, 0x50, 0x40, 0x30, 0x3A, 0x04, 0x12, 0x50,
                  0x40, 0x00, 0x3A, 0x04, 0x12, 0x50, 0x40, 0x00, 0x02, 0x03, 0x42, 0x50, 0x52, 0x78, 0x01, 0x02}),
        tarniv::test::program({0x00, 0x01, 0x62, 0x3A, 0x03, 0x02, 0x50, 0x40, 0x78, 0x01, 0x02}),
        tarniv::test::program({0x00, 0x01, 0x62, 0xFD, 0x06, 0x02, 0x50, 0x40, 0x02, 0x50, 0x40, 0x78, 0x01, 0x02}),
        tarniv::test::program({0xFB, 0x04, 0x50, 0x40, 0x50, 0x40, 0x41, 0x02, 0x50, 0x40, 0x78, 0x01, 0x02}),
    };
    for (const auto& v : tarniv::testing::equivalent_variants()) {
        bool changed = false;
        for (const Bytes& c : commands) changed = changed || v.rewrite(Bytes(c.begin() + 5, c.end())) != Bytes(c.begin() + 5, c.end());
        EXPECT_TRUE(changed) << v.name;
    }
    tarniv::testing::expect_same_effect(
        [] {
            auto card = std::make_unique<ProbeCard>();
            card->latch_on();
            Bytes data(40);
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
            card->drive_bytes(data);
            return card;
        },
        commands, [](tarniv::emu::ContactCard& card) { return static_cast<ProbeCard&>(card).summary(); });
}

// A card that counts time would tell the variants apart; the helper must say so.
TEST(ProgramVariants, HelperCatchesACardThatReadsProgramTiming) {
    struct Clockwatcher : ProbeCard {
        tarniv::emu::VirtualTime last = 0;
        std::string seen;
        void on_line_change(int line, bool high, uint8_t levels, tarniv::emu::VirtualTime now) override {
            ProbeCard::on_line_change(line, high, levels, now);
            seen += std::to_string(now - last) + ",";
            last = now;
        }
    };
    const std::vector<Bytes> commands = {tarniv::test::program({0x3A, 0x04, 0x12, 0x50, 0x40, 0x5A, 0x78, 0x01, 0x02})};
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        tarniv::testing::expect_same_effect([] { return std::make_unique<Clockwatcher>(); }, commands,
                                            [](tarniv::emu::ContactCard& c) { return static_cast<Clockwatcher&>(c).seen; });
    }
    bool named = false;
    for (int i = 0; i < failures.size(); ++i)
        named = named || std::string(failures.GetTestPartResult(i).message()).find("short waits") != std::string::npos;
    EXPECT_TRUE(named) << failures.size() << " failures";
}
