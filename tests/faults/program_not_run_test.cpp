// SPDX-License-Identifier: MIT
// A program the reader did not run is never taken as run, and a card left
// part-way by a failed call is reset before the next call reads from it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/cards/at88.h"
#include "emu/cards/sle4428.h"
#include "emu/cards/sle4442.h"
#include "emu/cards/type12.h"
#include "emu/firmware/firmware.h"
#include "emu/link/faults.h"
#include "emu/link/pty_server.h"
#include "link/status.h"
#include "support/hooked_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwBadAddress;

namespace {

using tarniv::emu::Bytes;

bool is_program(const Bytes& c) { return c.size() >= 2 && c[0] == 0x80 && c[1] == 0xFF; }

struct Kind {
    const char* name;
    int type;
    std::function<std::shared_ptr<tarniv::emu::ContactCard>()> make;
    int key_code;  // 0: nothing written first
    Bytes code;
    int address, length;
};

// Every program of a read in turn answered 6F F0 (the busy reader): the read
// either fails or brings exactly the bytes of a clean read.
TEST(ProgramNotRun, ABusyAnswerToAnyProgramOfAReadNeverGivesWrongBytes) {
    const Bytes text = {'T', 'A', 'R', 'N', 'I', 'V', ' ', 'S'};
    const Kind kinds[] = {
        {"SLE4442", 10, [] { return std::make_shared<tarniv::emu::Sle4442Card>(); }, 0x03, {0xFF, 0xFF, 0xFF}, 32, 8},
        {"SLE4428", 9, [] { return std::make_shared<tarniv::emu::Sle4428Card>(); }, 0x02, {0xFF, 0xFF}, 32, 8},
        {"type 12", 12, [] { return std::make_shared<tarniv::emu::Type12Card>(); }, 0, {}, 0, 8},
        {"AT88", 15, [] { return std::make_shared<tarniv::emu::At88Card>(); }, 0, {}, 0, 16},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        tarniv::emu::Firmware firmware;
        auto card = kind.make();
        firmware.insert_contact_card(card);
        tarniv::test::HookedReader reader(firmware);
        tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
        const int h = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(h, -1);
        ASSERT_EQ(MEM_SetType(h, kind.type), kSwOk);
        unsigned char length = 0, answer[8] = {};
        MEM_Reset(h, &length, answer);
        if (kind.key_code != 0) {
            Bytes code = kind.code;
            ASSERT_EQ(MEM_verify(h, kind.key_code, code.data()), kSwOk);
            ASSERT_EQ(MEM_write_bin(h, kind.address, 8, text.data()), kSwOk);
        }
        Bytes clean(kind.length);
        ASSERT_EQ(MEM_read_bin(h, kind.address, kind.length, clean.data()), kSwOk);
        server.clear_exchanges();
        ASSERT_EQ(MEM_read_bin(h, kind.address, kind.length, clean.data()), kSwOk);
        int programs = 0;
        for (const auto& e : server.exchanges()) programs += is_program(e.command) ? 1 : 0;
        ASSERT_GT(programs, 1);

        int failed = 0;
        for (int busy = 1; busy <= programs; ++busy) {
            SCOPED_TRACE("busy answer to program " + std::to_string(busy));
            auto seen = std::make_shared<std::atomic<int>>(0);
            reader.set_hook([seen, busy](const Bytes& c) -> std::optional<tarniv::emu::Response> {
                if (!is_program(c) || ++*seen != busy) return std::nullopt;
                return tarniv::emu::Response{tarniv::emu::reply_block({}, kSwNoAnswer)};
            });
            Bytes out(kind.length, 0x5A);
            const int status = MEM_read_bin(h, kind.address, kind.length, out.data());
            reader.set_hook(nullptr);
            if (status == kSwOk) {
                EXPECT_EQ(out, clean);
            } else {
                ++failed;
            }
            // The next call on the handle reads right again.
            Bytes again(kind.length);
            EXPECT_EQ(MEM_read_bin(h, kind.address, kind.length, again.data()), kSwOk);
            EXPECT_EQ(again, clean);
        }
        // The command and positioning programs are not optional.
        EXPECT_GT(failed, 0);
        EXPECT_EQ(CT_close(h), 0);
        firmware.remove_contact_card();
    }
}

// One damaged reply in the middle of an SLE4442 operation: the card is left
// inside a command. The calls after it on the same handle read the right
// bytes, and a wrong code is never taken, whichever reply was damaged.
TEST(ProgramNotRun, AfterAFailedCallTheCardIsResetBeforeTheNext) {
    const Bytes text = {'T', 'A', 'R', 'N', 'I', 'V', ' ', 'S'};
    for (int damaged = 1; damaged <= 12; ++damaged) {
        SCOPED_TRACE("damaged reply to command " + std::to_string(damaged));
        tarniv::emu::Firmware firmware;
        auto card = std::make_shared<tarniv::emu::Sle4442Card>();
        firmware.insert_contact_card(card);
        tarniv::test::HookedReader reader(firmware);
        tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
        const int h = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(h, -1);
        ASSERT_EQ(MEM_SetType(h, 10), kSwOk);
        unsigned char length = 0, answer[8] = {};
        ASSERT_EQ(MEM_Reset(h, &length, answer), kSwOk);
        Bytes code = {0xFF, 0xFF, 0xFF};
        ASSERT_EQ(MEM_verify(h, 0x03, code.data()), kSwOk);
        ASSERT_EQ(MEM_write_bin(h, 64, 8, text.data()), kSwOk);

        // The reply's check byte spoiled, as the reader's corrupt fault does.
        auto seen = std::make_shared<std::atomic<int>>(0);
        reader.set_hook([seen, damaged, &firmware](const Bytes& c) -> std::optional<tarniv::emu::Response> {
            if (++*seen != damaged) return std::nullopt;
            tarniv::emu::Response r = firmware.respond(c);
            for (auto& block : r) block.corrupt_lrc = true;
            return r;
        });
        Bytes out(8);
        const int status = MEM_read_bin(h, 64, 8, out.data());
        reader.set_hook(nullptr);
        if (*seen < damaged) break;  // past the read's last exchange
        EXPECT_NE(status, kSwOk);

        for (int i = 0; i < 3; ++i) {
            Bytes again(8, 0x5A);
            EXPECT_EQ(MEM_read_bin(h, 64, 8, again.data()), kSwOk);
            EXPECT_EQ(again, text);
        }
        Bytes wrong = {0x00, 0x00, 0x00};
        EXPECT_NE(MEM_verify(h, 0x03, wrong.data()), kSwOk);
        Bytes right = {0xFF, 0xFF, 0xFF};
        EXPECT_EQ(MEM_verify(h, 0x03, right.data()), kSwOk);
        EXPECT_EQ(CT_close(h), 0);
        firmware.remove_contact_card();
    }
}

// A call that fails before anything goes wrong on the link, or a session
// without failures, sends no extra reset.
TEST(ProgramNotRun, NoResetWithoutALinkFailure) {
    tarniv::emu::Firmware firmware;
    auto card = std::make_shared<tarniv::emu::Sle4442Card>();
    firmware.insert_contact_card(card);
    tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, firmware);
    const int h = CT_open(server.slave_path().c_str(), 9600, 'E');
    ASSERT_NE(h, -1);
    ASSERT_EQ(MEM_SetType(h, 10), kSwOk);
    Bytes out(8);
    ASSERT_EQ(MEM_read_bin(h, 0, 8, out.data()), kSwOk);
    Bytes wrong = {0x00, 0x00, 0x00};
    EXPECT_NE(MEM_verify(h, 0x03, wrong.data()), kSwOk);  // a refusal, not a link failure
    EXPECT_EQ(MEM_read_bin(h, 300, 8, out.data()), kSwBadAddress);
    server.clear_exchanges();
    ASSERT_EQ(MEM_read_bin(h, 0, 8, out.data()), kSwOk);
    const Bytes reset = {0x80, 0xFF, 0x00, 0x00, 0x10, 0x05, 0x06, 0x73, 0x62, 0x53, 0x50, 0x40, 0x43};
    for (const auto& e : server.exchanges())
        EXPECT_FALSE(e.command.size() >= reset.size() && std::equal(reset.begin(), reset.end(), e.command.begin()));
    Bytes right = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(MEM_verify(h, 0x03, right.data()), kSwOk);
    EXPECT_EQ(CT_close(h), 0);
    firmware.remove_contact_card();
}

// An AT88 word write of AA BB at 0x43 takes the words at 0x42 and 0x44, and
// erases each before writing it. Whichever program's reply goes wrong (damaged
// after the card ran it, or a busy reader that did not run it), 0x42 and 0x45
// keep their bytes, or the call says distinctly that they may not have; an
// erase that went out is never hidden behind a plain failure.
TEST(ProgramNotRun, AnAt88WordWriteFailedAfterAnEraseKeepsTheNeighboursOrSaysSo) {
    constexpr int kNeighbourErased = 0x6582;
    const Bytes old_bytes = {0x11, 0x22, 0x33, 0x44};
    const Bytes data = {0xAA, 0xBB};
    int told = 0;
    for (const bool busy : {false, true}) {
        for (int spoiled = 1;; ++spoiled) {
            SCOPED_TRACE((busy ? "busy answer to program " : "damaged reply to program ") + std::to_string(spoiled));
            tarniv::emu::Firmware firmware;
            auto card = std::make_shared<tarniv::emu::At88Card>();
            for (int i = 0; i < 4; ++i) card->set_byte(0x42 + i, old_bytes[static_cast<size_t>(i)]);
            firmware.insert_contact_card(card);
            tarniv::test::HookedReader reader(firmware);
            tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
            const int h = CT_open(server.slave_path().c_str(), 9600, 'E');
            ASSERT_NE(h, -1);
            ASSERT_EQ(MEM_SetType(h, 15), kSwOk);
            unsigned char code[2] = {0xFF, 0xFF};
            ASSERT_EQ(MEM_verify(h, 0x02, code), kSwOk);
            auto seen = std::make_shared<std::atomic<int>>(0);
            reader.set_hook([seen, spoiled, busy, &firmware](const Bytes& c) -> std::optional<tarniv::emu::Response> {
                if (!is_program(c) || ++*seen != spoiled) return std::nullopt;
                if (busy) return tarniv::emu::Response{tarniv::emu::reply_block({}, 0x6FF0)};
                tarniv::emu::Response r = firmware.respond(c);
                for (auto& block : r) block.corrupt_lrc = true;
                return r;
            });
            const int status = MEM_write_bin(h, 0x43, 2, data.data());
            reader.set_hook(nullptr);
            const bool past_the_end = *seen < spoiled;
            EXPECT_EQ(CT_close(h), 0);
            if (past_the_end) {
                EXPECT_EQ(status, kSwOk);
                break;
            }
            const auto& m = card->memory();
            const bool neighbours_kept = m[0x42] == 0x11 && m[0x45] == 0x44;
            if (status == kSwOk) {
                EXPECT_TRUE(neighbours_kept);
                EXPECT_EQ(m[0x43], 0xAA);
                EXPECT_EQ(m[0x44], 0xBB);
            } else if (!neighbours_kept) {
                EXPECT_EQ(status, kNeighbourErased) << std::hex << status << ": 0x42 " << int(m[0x42]) << ", 0x45 "
                                                    << int(m[0x45]);
            }
            told += status == kNeighbourErased ? 1 : 0;
            firmware.remove_contact_card();
        }
    }
    EXPECT_GT(told, 0);
}

}  // namespace
