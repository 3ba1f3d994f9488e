// SPDX-License-Identifier: MIT
// tarniv-emu's --line-speed: the time the cards see pass between two reader
// programs. At 9600 baud a 24C64's write cycle is over before the library's
// read-back arrives; with no line time it is not, and the write is reported
// as failed rather than as done.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/run.h"
#include "link/status.h"
#include "tarniv.h"

namespace tarniv::test {
namespace {

TEST(EmuLineSpeed, TheWriteCycleMeetsTheReadBackOnlyWithoutLineTime) {
    struct Case {
        const char* speed;
        int status;
    };
    for (const Case c : {Case{"9600", kSwOk}, Case{"0", TARNIV_SW_NOT_ADDRESSED}}) {
        SCOPED_TRACE(c.speed);
        TempDir dir;
        const std::string link = dir / "com3";
        EmuProcess emu({"--link", link, "--card", "24c64", "--line-speed", c.speed}, dir / "emu.out", dir / "emu.err");
        ASSERT_TRUE(eventually([&] {
            struct stat st;
            return ::lstat(link.c_str(), &st) == 0;
        })) << slurp(dir / "emu.err");
        const int handle = CT_open(link.c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
        unsigned char type = 0;
        EXPECT_EQ(MEM_GetType(handle, &type), kSwOk);
        EXPECT_EQ(type, 19);
        const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(MEM_write_bin(handle, 0x20, 8, data), c.status);
        EXPECT_EQ(CT_close(handle), 0);
    }
}

}  // namespace
}  // namespace tarniv::test
