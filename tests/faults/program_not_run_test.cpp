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

}  // namespace
