// SPDX-License-Identifier: MIT
// What a USB key survives: a process killed while it holds the key, and a
// reader whose bytes arrive when no request is waiting for them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "link/status.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

using tarniv::kSwOk;

using namespace tarniv::test;
using tarniv::emu::LinkFormat;

namespace {

const Bytes kRead = {0x00, 0xB0, 0x00, 0x00, 0x02};
const Bytes kOther = {0x00, 0xB0, 0x00, 0x01, 0x02};

// A process that opens `name` with `mode`, says so on `ready` (1 = opened,
// 0 = refused) and then waits to be killed, never closing.
pid_t start_holder(const std::string& name, int mode, int ready) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int h = CT_open(name.c_str(), mode, 0);
        const char said = h != -1 ? 1 : 0;
        if (write(ready, &said, 1) != 1) _exit(2);
        for (;;) pause();
    }
    return pid;
}

bool holder_opened(int ready) {
    char said = 0;
    return read(ready, &said, 1) == 1 && said == 1;
}

void kill_holder(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

// Keys 0 and 9 cannot be reset through SetUsbOpenMode: without this, a killed
// holder would lock them for every later process for good.
TEST(UsbHolder, AKilledHolderLeavesTheKeyFreeAtOnce) {
    struct Case {
        int key, mode;
    };
    for (const Case c : {Case{9, 2}, Case{5, 2}, Case{5, 0}}) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " mode " << c.mode);
        Reader reader(LinkFormat::kUsb, [](const Bytes&) { return just({}, kSwOk); }, c.key);
        setenv("TARNIV_DEVICE_DIR", reader.device_dir().c_str(), 1);
        const std::string name = reader.usb_name();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = start_holder(name, c.mode, ready[1]);
        const bool opened = holder_opened(ready[0]);
        EXPECT_TRUE(opened);
        if (opened) {
            // While the holder lives, the key is its own.
            EXPECT_EQ(CT_open(name.c_str(), 1, 0), -1);
            if (c.key == 5) EXPECT_EQ(GetUsbOpenMode(5), c.mode);
        }
        kill_holder(pid);
        const int h = CT_open(name.c_str(), 1, 0);
        EXPECT_NE(h, -1);
        if (c.key == 5) EXPECT_EQ(GetUsbOpenMode(5), 1);
        if (h != -1) EXPECT_EQ(CT_close(h), 0);
        close(ready[0]);
        close(ready[1]);
    }
}

// A mode that an application set with SetUsbOpenMode belongs to no process and
// stays when the process that set it ends.
TEST(UsbHolder, AnApplicationsOwnSettingOutlivesItsProcess) {
    const pid_t pid = fork();
    if (pid == 0) {
        SetUsbOpenMode(6, 2);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(GetUsbOpenMode(6), 2);
    SetUsbOpenMode(6, 1);
}

// A message that arrives after its request was answered (a late or split
// reply) is not taken for the answer to the next request.
TEST(UsbStaleInput, LeftOverBytesNeverBecomeTheNextReply) {
    Reader reader(LinkFormat::kUsb, [](const Bytes& c) {
        if (c == kRead) {
            Response r = just({0x01, 0x02}, kSwOk);
            tarniv::emu::Block late = answer({0xEE, 0xEE}, kSwOk);
            late.delay_ms = 50;
            r.push_back(late);
            return r;
        }
        if (c == kOther) return just({0x0A, 0x0B}, kSwOk);
        return just({}, kSwOk);
    });
    const int h = reader.open(1);
    ASSERT_NE(h, -1);
    unsigned char len = 0, reply[255];
    ASSERT_EQ(ICC_tsi_api(h, 5, kRead.data(), &len, reply), kSwOk);
    EXPECT_EQ(Bytes(reply, reply + len), Bytes({0x01, 0x02}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the late message is in by now
    ASSERT_EQ(ICC_tsi_api(h, 5, kOther.data(), &len, reply), kSwOk);
    EXPECT_EQ(Bytes(reply, reply + len), Bytes({0x0A, 0x0B}));
    EXPECT_EQ(CT_close(h), 0);
}
