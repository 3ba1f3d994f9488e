// The DataFlash card's reads, writes and reset when one exchange goes wrong:
// a reader that spoils one program's reply (the chip still sees the program).
// The replies of a write's program and data transfers, of the page-read
// command and of the first page transfer are not judged; the rest are.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "emu/cards/dataflash.h"
#include "link/handle.h"
#include "mem/families/dataflash/dataflash.h"
#include "support/hooked_reader.h"
#include "support/memory_card_reader.h"
#include "support/virtual_reader.h"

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
        {"read, status without reply", Call::kRead, 1, Spoil::kNoData, 0x6FF0},
        {"read, page-read command without reply", Call::kRead, 2, Spoil::kNoData, 0x9000},
        {"read, data short", Call::kRead, 3, Spoil::kOneShort, 0x6FF0},
        {"write, first page transfer without reply", Call::kWrite, 2, Spoil::kNoData, 0x9000},
        {"write, second page transfer without reply", Call::kWrite, 3, Spoil::kNoData, 0x6FF0},
        {"write, program command without reply", Call::kWrite, 4, Spoil::kNoData, 0x9000},
        {"write, data without reply", Call::kWrite, 5, Spoil::kNoData, 0x9000},
        {"write, last exchange without reply", Call::kWrite, 6, Spoil::kNoData, 0x9000},
        {"write, read-back short", Call::kWrite, 8, Spoil::kOneShort, 0x6FF0},
        {"write, read-back differs", Call::kWrite, 8, Spoil::kFlipped, 0x6581},
        {"reset, answer short", Call::kReset, 1, Spoil::kOneShort, 0x6FF0},
        {"reset, status without reply", Call::kReset, 2, Spoil::kNoData, 0x6FF0},
        {"reset, nothing spoiled", Call::kReset, 0, Spoil::kNone, 0x9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarniv::emu::Firmware firmware;
        DataFlashCard card;
        firmware.microprogram().insert(&card);
        tarniv::test::HookedReader reader(firmware);
        tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
        const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
        // Detection takes the chip out of reset.
        unsigned char type = 0;
        ASSERT_EQ(MEM_GetType(handle, &type), 0x9000);
        ASSERT_EQ(type, 20);
        auto programs = std::make_shared<std::atomic<int>>(0);
        reader.set_hook([programs, c, &firmware](const Bytes& command) -> std::optional<tarniv::emu::Response> {
            if (command.size() < 2 || command[0] != 0x80 || command[1] != 0xFF) return std::nullopt;
            if (++*programs != c.spoiled || c.how == Spoil::kNone) return std::nullopt;
            const Bytes block = firmware.respond(command).at(0).inf;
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
        reader.set_hook(nullptr);
        EXPECT_EQ(CT_close(handle), 0);
        firmware.microprogram().remove();
    }
}

}  // namespace
