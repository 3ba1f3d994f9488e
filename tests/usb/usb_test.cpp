// SPDX-License-Identifier: MIT
// The USB key link, end to end through a real pseudo-terminal standing in for
// the key device, and the open-mode table shared by every process.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "link/status.h"
#include "support/descriptors.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwFailed, tarniv::kSwNoAnswer;

using namespace tarniv::test;
using tarniv::emu::LinkFormat;

namespace {

const Bytes kReset = {0x00, 0x12, 0x00, 0x00, 0x00};
const Bytes kIdentify = {0x80, 0x19, 0x00, 0x00, 0x00};

bool is_identify(const Bytes& c) { return c == kIdentify; }

// Each test starts from a fresh table, as a fresh system would.
class UsbLink : public ::testing::Test {
protected:
    void SetUp() override {
        for (int key = 1; key <= 8; ++key) SetUsbOpenMode(key, 1);
    }
};

// Runs f in a child process and returns its exit code.
int in_child(const std::function<int()>& f) {
    pid_t pid = fork();
    if (pid == 0) _exit(f());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(UsbLink, RequestAndReplyMessages) {
    Reader reader(LinkFormat::kUsb, [](const Bytes& c) {
        if (is_identify(c)) return just({}, kSwOk);
        return just({0x01, 0x02}, kSwOk);
    });
    int h = reader.open();
    ASSERT_NE(h, -1);
    unsigned char len = 0, reply[255];
    EXPECT_EQ(ICC_tsi_api(h, 5, kReset.data(), &len, reply), kSwOk);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(Bytes(reply, reply + 2), Bytes({0x01, 0x02}));
    auto ex = reader.server().exchanges();
    ASSERT_EQ(ex.size(), 2u);  // identification at open, then the command
    EXPECT_EQ(ex[0].frame, Bytes({0x12, 0x00, 0x05, 0x80, 0x19, 0x00, 0x00, 0x00}));
    EXPECT_EQ(ex[1].frame, Bytes({0x12, 0x00, 0x05, 0x00, 0x12, 0x00, 0x00, 0x00}));
    // The reader's own identification comes back unchanged on this link.
    EXPECT_EQ(CT_version(h, &len, reply), kSwOk);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(CT_close(h), 0);
}

TEST_F(UsbLink, ReplyShorterThanFiveBytesIsALinkFailure) {
    Reader reader(LinkFormat::kUsb, [](const Bytes& c) {
        if (is_identify(c)) return just({}, kSwOk);
        Block b;
        b.inf = {0x90};  // header + one byte: 4 bytes
        return Response{b};
    });
    int h = reader.open();
    unsigned char len = 0x55, reply[255];
    EXPECT_EQ(ICC_tsi_api(h, 5, kReset.data(), &len, reply), kSwFailed);
    EXPECT_EQ(len, 0x55);  // left as it was
    CT_close(h);
}

TEST_F(UsbLink, FailuresLeaveTheReplyCountAsItWas) {
    Reader reader(LinkFormat::kUsb, [](const Bytes&) { return just({0x01}, kSwOk); });
    int h = reader.open();
    ASSERT_NE(h, -1);
    void* dead = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    unsigned char len = 0x55, reply[255];
    EXPECT_EQ(ICC_tsi_api(h, 5, static_cast<unsigned char*>(dead), &len, reply), kSwFailed);  // command faults
    EXPECT_EQ(len, 0x55);
    munmap(dead, 4096);
    CT_close(h);
}

TEST_F(UsbLink, Answer6FF0IsRepeatedThreeTimesForAnyCommand) {
    Reader reader(LinkFormat::kUsb, [](const Bytes& c) { return just({}, is_identify(c) ? kSwOk : kSwNoAnswer); });
    int h = reader.open();
    reader.server().clear_exchanges();
    unsigned char len, reply[255];
    EXPECT_EQ(ICC_tsi_api(h, 5, kReset.data(), &len, reply), kSwNoAnswer);
    EXPECT_EQ(reader.commands().size(), 4u);
    CT_close(h);
}

TEST_F(UsbLink, PortNameRules) {
    Reader reader(LinkFormat::kUsb, [](const Bytes&) { return just({}, kSwOk); });  // key 3
    struct Case {
        const char* name;
        bool opens;
    } cases[] = {{"usb", false}, {"usbx", false}, {"us", false}, {"usb3", true}, {"USB3", true},
                 {"uSb3", true}, {"usb34", true} /* key 3: later characters ignored */, {"usb4", false}};
    for (const Case& c : cases) {
        int h = CT_open(c.name, 1, 0);
        EXPECT_EQ(h != -1, c.opens) << c.name;
        EXPECT_EQ(IsKeyInsert(c.name), c.opens ? 1 : 0) << c.name;
        if (h != -1) CT_close(h);
    }
}

TEST_F(UsbLink, OpenFailsAndClosesTheDeviceWhenIdentificationFails) {
    Reader reader(LinkFormat::kUsb, [](const Bytes&) { return just({}, 0x6A82); });
    EXPECT_EQ(reader.open(1), -1);
    // The device was closed again: an exclusive open would fail otherwise.
    EXPECT_EQ(IsKeyInsert(reader.usb_name().c_str()), 1);
    Reader silent(LinkFormat::kUsb, [](const Bytes&) { return Response{}; });
    EXPECT_EQ(silent.open(0), -1);
}

TEST_F(UsbLink, ExclusiveModeBlocksOtherOpensInEveryProcess) {
    Reader reader(LinkFormat::kUsb, [](const Bytes&) { return just({}, kSwOk); });
    const std::string name = reader.usb_name();
    int h = reader.open(2);
    ASSERT_NE(h, -1);
    EXPECT_EQ(GetUsbOpenMode(3), 2);
    size_t before = reader.server().exchanges().size();
    EXPECT_EQ(in_child([&] { return CT_open(name.c_str(), 1, 0) == -1 ? 0 : 1; }), 0);
    EXPECT_EQ(CT_open(name.c_str(), 1, 0), -1);
    EXPECT_EQ(reader.server().exchanges().size(), before);  // refused before the device is touched
    EXPECT_EQ(IsKeyInsert(name.c_str()), 0);
    EXPECT_EQ(CT_close(h), 0);
    EXPECT_EQ(GetUsbOpenMode(3), 1);
    EXPECT_EQ(in_child([&] {
                  int h2 = CT_open(name.c_str(), 1, 0);
                  return h2 != -1 && CT_close(h2) == 0 ? 0 : 1;
              }),
              0);
}

TEST_F(UsbLink, ExclusiveMarkIsClearedEvenWhenTheCloseFails) {
    Reader reader(LinkFormat::kUsb, [](const Bytes&) { return just({}, kSwOk); });
    const std::set<int> before = descriptors_on(reader.path());
    int h = reader.open(2);
    ASSERT_NE(h, -1);
    ASSERT_EQ(GetUsbOpenMode(3), 2);
    ASSERT_TRUE(close_new_descriptor(reader.path(), before));
    EXPECT_EQ(CT_close(h), -1);
    EXPECT_EQ(GetUsbOpenMode(3), 1);
    EXPECT_EQ(CT_close(h), -1);  // released
}

TEST_F(UsbLink, SharedAndOtherOpenModes) {
    Reader reader(LinkFormat::kUsb, [](const Bytes&) { return just({}, kSwOk); });
    const std::string name = reader.usb_name();
    // Mode 1 twice: two working handles on one device.
    int a = reader.open(1), b = reader.open(1);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    unsigned char len, reply[255];
    EXPECT_EQ(ICC_tsi_api(a, 5, kReset.data(), &len, reply), kSwOk);
    EXPECT_EQ(ICC_tsi_api(b, 5, kReset.data(), &len, reply), kSwOk);
    CT_close(a);
    CT_close(b);
    // Mode 0: the entry becomes 0 and the device is held exclusively.
    int c = reader.open(0);
    ASSERT_NE(c, -1);
    EXPECT_EQ(GetUsbOpenMode(3), 0);
    EXPECT_EQ(CT_open(name.c_str(), 1, 0), -1);
    EXPECT_EQ(in_child([&] { return CT_open(name.c_str(), 1, 0) == -1 ? 0 : 1; }), 0);
    CT_close(c);
    EXPECT_EQ(GetUsbOpenMode(3), 0);  // unchanged by closing
    SetUsbOpenMode(3, 1);
}

TEST_F(UsbLink, OpenModeTableRangeRules) {
    EXPECT_EQ(GetUsbOpenMode(1), 1);
    EXPECT_EQ(GetUsbOpenMode(0), 0);
    EXPECT_EQ(GetUsbOpenMode(9), 0);
    SetUsbOpenMode(5, 7);
    EXPECT_EQ(GetUsbOpenMode(5), 7);
    EXPECT_EQ(GetUsbOpenMode(0x105), 7);  // low 8 bits
    SetUsbOpenMode(0x205, 3);
    EXPECT_EQ(GetUsbOpenMode(5), 3);
    SetUsbOpenMode(0, 2);
    SetUsbOpenMode(9, 2);
    SetUsbOpenMode(-1, 2);
    EXPECT_EQ(GetUsbOpenMode(0), 0);
    EXPECT_EQ(GetUsbOpenMode(9), 0);
    // Another process sees the same table.
    SetUsbOpenMode(6, 42);
    EXPECT_EQ(in_child([] { return GetUsbOpenMode(6) == 42 ? 0 : 1; }), 0);
    EXPECT_EQ(in_child([] {
                  SetUsbOpenMode(6, 43);
                  return 0;
              }),
              0);
    EXPECT_EQ(GetUsbOpenMode(6), 43);
    SetUsbOpenMode(6, 1);
    SetUsbOpenMode(5, 1);
}
