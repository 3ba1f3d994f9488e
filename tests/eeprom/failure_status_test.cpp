// SPDX-License-Identifier: MIT
// The status of each kind of failure of a read or a write on the two-wire
// EEPROM cards, by the exchange that went wrong: a reader that spoils one
// program's reply (the card still sees the program; only its answer changes).
// The two kinds answer differently for the same failure, and that is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "emu/cards/two_wire_eeprom.h"
#include "link/status.h"
#include "support/hooked_reader.h"
#include "support/memory_card_reader.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwWriteFailed;

namespace {

using tarniv::emu::Eeprom24c16Card;
using tarniv::emu::Eeprom24c64Card;
using Bytes = std::vector<uint8_t>;

enum class Spoil {
    kNone,
    kNotAcknowledged,  // the acknowledge byte reads 0x01
    kNoData,           // no data bytes at all
    kOneShort,         // one data byte fewer than the program brings
    kFlipped,          // the right number of bytes, the first one changed
};

struct Case {
    const char* name;
    bool write;
    int address, length;
    int spoiled;  // the program (from 1) whose reply is spoiled
    Spoil how;
    int status;
};

template <class Card>
void run(int type, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarniv::test::MemoryCardRig<Card> rig;
        const int handle = rig.open();
        ASSERT_NE(handle, -1);
        ASSERT_EQ(MEM_SetType(handle, type), kSwOk);
        auto programs = std::make_shared<std::atomic<int>>(0);
        rig.reader.set_hook([programs, c, &rig](const Bytes& command) -> std::optional<tarniv::emu::Response> {
            if (command.size() < 2 || command[0] != 0x80 || command[1] != 0xFF) return std::nullopt;
            if (++*programs != c.spoiled || c.how == Spoil::kNone) return std::nullopt;
            const Bytes block = rig.firmware.respond(command).at(0).inf;
            Bytes data(block.begin(), block.end() - 2);  // the status word off
            switch (c.how) {
                case Spoil::kNotAcknowledged: data = {0x01}; break;
                case Spoil::kNoData: data.clear(); break;
                case Spoil::kOneShort: data.pop_back(); break;
                case Spoil::kFlipped: data[0] ^= 0x01; break;
                case Spoil::kNone: break;
            }
            return tarniv::emu::Response{tarniv::emu::reply_block(data, 0x0000)};
        });
        Bytes buffer = tarniv::test::pattern(static_cast<size_t>(c.length), 5);
        const int status = c.write ? MEM_write_bin(handle, c.address, c.length, buffer.data())
                                   : MEM_read_bin(handle, c.address, c.length, buffer.data());
        EXPECT_EQ(status, c.status) << std::hex << status;
        rig.reader.set_hook(nullptr);
        EXPECT_EQ(rig.close(), 0);
    }
}

// Programs of a read: the address phase, then R8B for each 8 bytes but the
// last, then RLB. Programs of a write piece: address phase, data, and the
// read-back's address phase and data.
TEST(TwoWireEepromFailures, Type19StatusByExchange) {
    run<Eeprom24c64Card>(19, {
        {"read, address phase not acknowledged", false, 0, 16, 1, Spoil::kNotAcknowledged, TARNIV_SW_NOT_ADDRESSED},
        {"read, address phase without reply", false, 0, 16, 1, Spoil::kNoData, kSwNoAnswer},
        {"read, R8B short", false, 0, 16, 2, Spoil::kOneShort, kSwNoAnswer},
        {"read, RLB(8) short", false, 0, 16, 3, Spoil::kOneShort, kSwNoAnswer},
        {"read, RLB(1) short", false, 0, 9, 3, Spoil::kOneShort, kSwNoAnswer},
        {"write, address phase not acknowledged", true, 0, 8, 1, Spoil::kNotAcknowledged, kSwNoAnswer},
        {"write, data not acknowledged", true, 0, 8, 2, Spoil::kNotAcknowledged, kSwNoAnswer},
        {"write, data without reply", true, 0, 8, 2, Spoil::kNoData, kSwNoAnswer},
        {"write, read-back address phase not acknowledged", true, 0, 8, 3, Spoil::kNotAcknowledged, TARNIV_SW_NOT_ADDRESSED},
        {"write, read-back data short", true, 0, 8, 4, Spoil::kOneShort, kSwNoAnswer},
        {"write, read-back differs", true, 0, 8, 4, Spoil::kFlipped, kSwWriteFailed},
        {"write, second piece's data not acknowledged", true, 6, 4, 6, Spoil::kNotAcknowledged, kSwNoAnswer},
        {"nothing spoiled", true, 6, 4, 0, Spoil::kNone, kSwOk},
    });
}

TEST(TwoWireEepromFailures, Type8StatusByExchange) {
    run<Eeprom24c16Card>(8, {
        // Not acknowledged is a wrong reply here, not a status of its own.
        {"read, address phase not acknowledged", false, 0, 16, 1, Spoil::kNotAcknowledged, kSwNoAnswer},
        {"read, address phase without reply", false, 0, 16, 1, Spoil::kNoData, kSwNoAnswer},
        // With whole 8-byte pieces only the last exchange is the cut read.
        {"read of 16, R8B short", false, 0, 16, 2, Spoil::kOneShort, kSwNoAnswer},
        {"read of 16, RLB(8) short", false, 0, 16, 3, Spoil::kOneShort, TARNIV_SW_READ_FAILED},
        // With a part piece at the end every data exchange is.
        {"read of 9, R8B short", false, 0, 9, 2, Spoil::kOneShort, TARNIV_SW_READ_FAILED},
        {"read of 9, RLB(1) without reply", false, 0, 9, 3, Spoil::kNoData, TARNIV_SW_READ_FAILED},
        {"write, address phase not acknowledged", true, 0, 8, 1, Spoil::kNotAcknowledged, kSwNoAnswer},
        {"write, data not acknowledged", true, 0, 8, 2, Spoil::kNotAcknowledged, kSwNoAnswer},
        {"write, read-back address phase not acknowledged", true, 0, 8, 3, Spoil::kNotAcknowledged, kSwNoAnswer},
        {"write, read-back data short", true, 0, 8, 4, Spoil::kOneShort, TARNIV_SW_READ_FAILED},
        {"write, read-back differs", true, 0, 8, 4, Spoil::kFlipped, kSwWriteFailed},
        {"nothing spoiled", true, 6, 4, 0, Spoil::kNone, kSwOk},
    });
}

}  // namespace
