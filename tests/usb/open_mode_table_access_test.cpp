// SPDX-License-Identifier: MIT
// The open-mode table is writable by the users who may open the key devices
// and by nobody else: anyone who can write it can mark every key exclusive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tarniv.h"

namespace {

constexpr const char* kTablePath = "/dev/shm/tarniv-usb-open-modes";

// The table is opened once per process, so each look at it is taken by a
// fresh process: this same test program, running only the test below.
// `expect_key7`: the entry of key 7 the new process must read (0: any).
void open_table_in_new_process(const std::string& device_dir, int expect_key7 = 0) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TARNIV_DEVICE_DIR", device_dir.c_str(), 1);
        setenv("TARNIV_TABLE_CHILD", std::to_string(expect_key7).c_str(), 1);
        execl("/proc/self/exe", "child", "--gtest_filter=UsbTableAccess.ChildOpensTheTable", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

TEST(UsbTableAccess, ChildOpensTheTable) {
    if (std::getenv("TARNIV_TABLE_CHILD") == nullptr) GTEST_SKIP() << "run by OnlyTheKeyDevicesGroupMayWriteIt";
    const int expect_key7 = std::atoi(std::getenv("TARNIV_TABLE_CHILD"));
    const int key7 = GetUsbOpenMode(7);
    if (expect_key7 != 0) {
        EXPECT_EQ(key7, expect_key7);
    }
}

TEST(UsbTableAccess, OnlyTheKeyDevicesGroupMayWriteIt) {
    char pattern[] = "/tmp/tarniv-keys-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string device = dir + "/zqkey4";
    const int fd = open(device.c_str(), O_CREAT | O_WRONLY, 0660);
    ASSERT_GE(fd, 0);
    close(fd);
    // A group other than our own where we may give one (root may give any).
    const gid_t group = geteuid() == 0 ? 4242 : getegid();
    ASSERT_EQ(chown(device.c_str(), static_cast<uid_t>(-1), group), 0);

    open_table_in_new_process(dir);
    struct stat st{};
    ASSERT_EQ(stat(kTablePath, &st), 0);
    if (st.st_uid == geteuid()) {
        // Its owner puts the access right each time it opens the table.
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(st.st_gid, group);
    } else {
        EXPECT_EQ(st.st_mode & 0007, 0u) << "another user's table is open to everyone";
    }
    // Sharing among those users stays: a mode set here is seen by another process.
    SetUsbOpenMode(7, 2);
    open_table_in_new_process(dir, 2);
    SetUsbOpenMode(7, 1);
    open_table_in_new_process(dir, 1);
    unlink(device.c_str());
    rmdir(dir.c_str());
}
