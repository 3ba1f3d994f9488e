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

}  // namespace
