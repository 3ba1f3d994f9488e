// SPDX-License-Identifier: MIT
// The DataFlash card's reads, writes and reset when one exchange goes wrong:
// a reader that spoils one program's reply (the chip still sees the program).
// The replies of a write's program and data transfers, of the page-read
// command and of the first page transfer are not judged; the rest are.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/cards/dataflash.h"
#include "link/handle.h"
#include "link/status.h"
#include "mem/families/dataflash/dataflash.h"
#include "support/hooked_reader.h"
#include "support/memory_card_reader.h"
#include "support/virtual_reader.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwWriteFailed;

namespace {

using tarniv::emu::DataFlashCard;
using Bytes = std::vector<uint8_t>;

enum class Spoil { kNone, kNoData, kOneShort, kFlipped };
enum class Call { kRead, kWrite, kReset };

TEST(DataFlashFailures, StatusByExchange) {
    struct Case {
        const char* name;
        Call call;
        int spoiled;  // the program (from 1) whose reply is spoiled
        Spoil how;
        int status;
    };
    // A read of 16 bytes: ST20, RA20, RD20. A write of 16 bytes: ST20, PT20,
    // PT20, WA20, WX16, WE(0), RA20, RD20. The reset: RST20, ST20.
    const Case cases[] = {
        {"read, status without reply", Call::kRead, 1, Spoil::kNoData, kSwNoAnswer},
        {"read, page-read command without reply", Call::kRead, 2, Spoil::kNoData, kSwOk},
        {"read, data short", Call::kRead, 3, Spoil::kOneShort, kSwNoAnswer},
        {"write, first page transfer without reply", Call::kWrite, 2, Spoil::kNoData, kSwOk},
        {"write, second page transfer without reply", Call::kWrite, 3, Spoil::kNoData, kSwNoAnswer},
        {"write, program command without reply", Call::kWrite, 4, Spoil::kNoData, kSwOk},
        {"write, data without reply", Call::kWrite, 5, Spoil::kNoData, kSwOk},
        {"write, last exchange without reply", Call::kWrite, 6, Spoil::kNoData, kSwOk},
        {"write, read-back short", Call::kWrite, 8, Spoil::kOneShort, kSwNoAnswer},
        {"write, read-back differs", Call::kWrite, 8, Spoil::kFlipped, kSwWriteFailed},
        {"reset, answer short", Call::kReset, 1, Spoil::kOneShort, kSwNoAnswer},
        {"reset, status without reply", Call::kReset, 2, Spoil::kNoData, kSwNoAnswer},
        {"reset, nothing spoiled", Call::kReset, 0, Spoil::kNone, kSwOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarniv::test::MemoryCardRig<DataFlashCard> rig;
        const int handle = rig.open();
        ASSERT_NE(handle, -1);
        // Detection takes the chip out of reset.
        unsigned char type = 0;
        ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
        ASSERT_EQ(type, 20);
        auto programs = std::make_shared<std::atomic<int>>(0);
        rig.reader.set_hook([programs, c, &rig](const Bytes& command) -> std::optional<tarniv::emu::Response> {
            if (command.size() < 2 || command[0] != 0x80 || command[1] != 0xFF) return std::nullopt;
            if (++*programs != c.spoiled || c.how == Spoil::kNone) return std::nullopt;
            const Bytes block = rig.firmware.respond(command).at(0).inf;
            Bytes data(block.begin(), block.end() - 2);  // the status word off
            switch (c.how) {
                case Spoil::kNoData: data.clear(); break;
                case Spoil::kOneShort: data.pop_back(); break;
                case Spoil::kFlipped: data[0] ^= 0x01; break;
                case Spoil::kNone: break;
            }
            return tarniv::emu::Response{tarniv::emu::reply_block(data, 0xFFFF)};
        });
        Bytes buffer = tarniv::test::pattern(16, 9);
        unsigned char length = 0;
        int status = 0;
        switch (c.call) {
            case Call::kRead: status = MEM_read_bin(handle, 264 + 8, 16, buffer.data()); break;
            case Call::kWrite: status = MEM_write_bin(handle, 264 + 8, 16, buffer.data()); break;
            case Call::kReset:
                status = tarniv::mem::dataflash::reset(tarniv::registry::find(handle), &length, buffer.data());
                break;
        }
        EXPECT_EQ(status, c.status) << std::hex << status;
        rig.reader.set_hook(nullptr);
        EXPECT_EQ(rig.close(), 0);
    }
}

// How a reader spoils the reply to one program of a write.
enum class Damage {
    kCheckByte,  // the program ran; its reply comes with a wrong check byte
    kBusy,       // the program did not run; the reader answers 6F F0
};

struct WriteRun {
    int status = 0;
    int programs = 0;  // programs the call sent before it stopped
};

// A card whose page 7 holds a pattern, an earlier write on it that succeeded,
// then MEM_write_bin of 4 bytes at 0x810 (page 7, offset 216) with the reply
// to program `spoiled` damaged, then CT_close. Returns the chip's bytes after
// the reader powered it down.
Bytes failed_write_then_close(int spoiled, Damage how, WriteRun* run, tarniv::emu::VirtualTime program_time = 0) {
    tarniv::emu::Firmware firmware;
    DataFlashCard card;
    if (program_time != 0) card.set_program_time(program_time);
    for (int i = 0; i < DataFlashCard::kPageBytes; ++i) card.set_memory(7 * 264 + i, static_cast<uint8_t>(0x30 + i));
    firmware.microprogram().insert(&card);
    tarniv::test::HookedReader reader(firmware);
    tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
    const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
    EXPECT_NE(handle, -1);
    unsigned char type = 0;
    EXPECT_EQ(MEM_GetType(handle, &type), 0x9000);
    const Bytes earlier = {0xE1, 0xE2, 0xE3};
    EXPECT_EQ(MEM_write_bin(handle, 0x800, 3, earlier.data()), 0x9000);
    auto programs = std::make_shared<std::atomic<int>>(0);
    reader.set_hook([programs, spoiled, how, &firmware](const Bytes& command) -> std::optional<tarniv::emu::Response> {
        if (command.size() < 2 || command[0] != 0x80 || command[1] != 0xFF) return std::nullopt;
        if (++*programs != spoiled) return std::nullopt;
        if (how == Damage::kBusy) return tarniv::emu::Response{tarniv::emu::reply_block({}, 0x6FF0)};
        tarniv::emu::Response r = firmware.respond(command);
        for (auto& block : r) block.corrupt_lrc = true;
        return r;
    });
    const Bytes data = {0xA1, 0xA2, 0xA3, 0xA4};
    run->status = MEM_write_bin(handle, 0x810, 4, data.data());
    run->programs = *programs;
    reader.set_hook(nullptr);
    EXPECT_EQ(CT_close(handle), 0);
    firmware.microprogram().remove();
    return Bytes(card.memory().begin() + 7 * 264, card.memory().begin() + 8 * 264);
}

// Whichever reply of a write goes wrong, and however, the bytes of its page
// outside the range are the page's, an earlier write's bytes stay, and the
// range holds either its old bytes or the new ones (all of them) -- also when
// the reader powers the chip down right after the call.
TEST(DataFlashFailures, AFailedWriteChangesNothingOutsideItsRange) {
    Bytes before(264);
    for (int i = 0; i < 264; ++i) before[static_cast<size_t>(i)] = static_cast<uint8_t>(0x30 + i);
    before[200] = 0xE1, before[201] = 0xE2, before[202] = 0xE3;  // 0x800
    Bytes after = before;
    after[216] = 0xA1, after[217] = 0xA2, after[218] = 0xA3, after[219] = 0xA4;
    for (const Damage how : {Damage::kCheckByte, Damage::kBusy}) {
        for (int spoiled = 1;; ++spoiled) {
            SCOPED_TRACE((how == Damage::kBusy ? "busy answer to program " : "damaged reply to program ") +
                         std::to_string(spoiled));
            WriteRun run;
            const Bytes page = failed_write_then_close(spoiled, how, &run);
            if (run.programs < spoiled) break;  // past the write's last program
            EXPECT_TRUE(page == before || page == after) << "status " << std::hex << run.status;
            if (run.status == 0x9000) EXPECT_EQ(page, after);
            for (int i = 0; i < 264; ++i)
                if (i < 216 || i >= 220) EXPECT_EQ(page[static_cast<size_t>(i)], before[static_cast<size_t>(i)]) << "offset " << i;
        }
    }
}

// A chip slower than the reader's longest wait (an image's program_time_us)
// is still busy when the write reads its bytes back: the write waits for it
// instead of failing over a program still under way, which the close then
// cuts short.
TEST(DataFlashFailures, AWriteOnASlowChipWaitsForTheProgram) {
    WriteRun run;
    const Bytes page = failed_write_then_close(0, Damage::kCheckByte, &run, 600'000'000);
    EXPECT_EQ(run.status, 0x9000);
    EXPECT_EQ(page[200], 0xE1);
    EXPECT_EQ(page[216], 0xA1);
    EXPECT_EQ(page[219], 0xA4);
    EXPECT_EQ(page[220], static_cast<uint8_t>(0x30 + 220));
}

}  // namespace
