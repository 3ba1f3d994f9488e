// A reader whose programs stop bringing samples part-way through an
// operation, and bring none from then on: the 416-bit card's operations never
// report success for work that may not have happened.
#include <gtest/gtest.h>

#include <functional>

#include "emu/cards/type11.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "link/status.h"
#include "tarniv.h"
#include "support/failing_reader.h"

using tarniv::kSwOk;

namespace {

using tarniv::emu::Type11Card;

TEST(Type11Link, AFailingReaderNeverGivesSuccess) {
    struct Case {
        const char* name;
        std::function<int(int handle)> call;
    };
    uint8_t buffer[64] = {};
    const Case cases[] = {
        {"byte read", [&](int h) { return MEM_read_bin(h, 4, 20, buffer); }},
        {"bit read", [&](int h) { return MEM_read_bit(h, 100, 20, buffer); }},
        {"byte write", [&](int h) {
             const uint8_t v[2] = {0x5A, 0xA5};
             return MEM_write_bin(h, 20, 2, v);
         }},
        {"bit write", [&](int h) {
             const uint8_t bits[3] = {1, 0, 1};
             return MEM_write_bit(h, 200, 3, bits);
         }},
        {"erase", [&](int h) { return MEM_erase_bit(h, 200); }},
        {"code", [&](int h) {
             uint8_t code[2] = {0xFF, 0xFF};
             return MEM_verify(h, 2, code);
         }},
        {"erase key", [&](int h) {
             uint8_t key[4] = {0xFF, 0xFF, 0xFF, 0xFF};
             return MEM_verify(h, 0x14, key);
         }},
        {"code change", [&](int h) {
             const uint8_t old_code[2] = {0xFF, 0xFF}, new_code[2] = {1, 2};
             return MEM_change_pin(h, 2, old_code, new_code);
         }},
    };
    for (const Case& c : cases) {
        for (int failing : {0, 1, 2, 3, 5, 9, 17, 30, 60}) {
            SCOPED_TRACE(std::string(c.name) + " failing after " + std::to_string(failing));
            tarniv::emu::Firmware firmware;
            Type11Card card;
            firmware.microprogram().insert(&card);
            // The card opened with its code first, for the calls that write.
            uint8_t code[2] = {0xFF, 0xFF};
            {
                tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, firmware);
                const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
                ASSERT_NE(handle, -1);
                ASSERT_EQ(MEM_SetType(handle, 11), kSwOk);
                ASSERT_EQ(MEM_verify(handle, 2, code), kSwOk);
                EXPECT_EQ(CT_close(handle), 0);
            }
            tarniv::test::FailingReader reader(firmware);
            reader.dead_after(failing);
            tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
            const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
            ASSERT_NE(handle, -1);
            ASSERT_EQ(MEM_SetType(handle, 11), kSwOk);
            const int status = c.call(handle);
            // Only a call that was done before the reader broke may succeed.
            if (static_cast<int>(server.exchanges().size()) > failing) {
                EXPECT_NE(status, kSwOk);
            }
            EXPECT_EQ(CT_close(handle), 0);
            firmware.microprogram().remove();
        }
    }
}

}  // namespace
