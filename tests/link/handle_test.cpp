// SPDX-License-Identifier: MIT
// Handles that are not open records, faults on caller buffers, and handles
// used from several threads at once.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <random>
#include <thread>

#include "link/status.h"
#include "support/descriptors.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwFailed;

using namespace tarniv::test;
using tarniv::emu::LinkFormat;

namespace {

const Bytes kReset = {0x00, 0x12, 0x00, 0x00, 0x00};

// Values that are not open records: 0, -1, a closed handle, never-opened values.
std::vector<int> bad_handles() {
    Reader reader;
    int closed = reader.open();
    CT_close(closed);
    std::mt19937 rng(7);
    std::vector<int> v = {0, -1, closed, closed + 1, 0x12345678, static_cast<int>(0x80000000)};
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<int>(rng()));
    return v;
}

// A page that faults on any access.
struct DeadPage {
    DeadPage() { p = static_cast<unsigned char*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)); }
    ~DeadPage() { munmap(p, 4096); }
    unsigned char* p;
};

}  // namespace

TEST(Handles, EveryLinkExportRefusesValuesThatAreNotOpen) {
    for (int h : bad_handles()) {
        unsigned char len = 0x77, reply[255];
        EXPECT_EQ(ICC_tsi_api(h, 5, kReset.data(), &len, reply), kSwFailed) << h;
        EXPECT_EQ(len, 0x77);  // outputs untouched
        EXPECT_EQ(CT_version(h, &len, reply), kSwFailed);
        EXPECT_EQ(len, 0x77);
        EXPECT_EQ(CT_close(h), -1);
    }
}

// Every processor-card export and text twin on a handle that was open and is
// closed now (and on the other values that are not open): its fixed failure,
// outputs as they were (the twins hand back the empty text), nothing sent.
TEST(Handles, ProcessorCardExportsRefuseAClosedHandle) {
    Reader reader;
    const int closed = reader.open();
    ASSERT_NE(closed, -1);
    ASSERT_EQ(CT_close(closed), 0);
    for (int h : {closed, 0, -1, 0x12345678}) {
        unsigned char len = 0x77, reply[256] = {}, data[16] = {};
        int t0_len = 1234;
        EXPECT_EQ(ICC_reset(h, &len, reply), kSwFailed) << h;
        EXPECT_EQ(ICC_present(h), kSwFailed);
        ICC_set_NAD(h, 21);
        EXPECT_EQ(ICC_tsi_apiT0(h, 5, kReset.data(), &t0_len, reply), kSwFailed);
        EXPECT_EQ(ICC_read_file(h, 0, sizeof data, data), kSwFailed);
        EXPECT_EQ(ICC_write_file(h, 0, sizeof data, data), kSwFailed);
        EXPECT_EQ(len, 0x77);
        EXPECT_EQ(t0_len, 1234);
        for (auto twin : {ICC_tsi_apiVB, ICC_tsi_apiT0VB}) {
            char text[600] = "stale";
            int text_len = 1234;
            EXPECT_EQ(twin(h, 0, "0012000000", &text_len, text), kSwFailed);
            EXPECT_EQ(text_len, 0);
            EXPECT_STREQ(text, "");
        }
        char text[600] = "stale";
        int text_len = 1234;
        EXPECT_EQ(ICC_resetVB(h, &text_len, text), kSwFailed);
        EXPECT_EQ(text_len, 0);
        EXPECT_STREQ(text, "");
    }
    EXPECT_TRUE(reader.commands().empty());
}

TEST(Handles, NewHandlesStartWithDefaultNadAndUnknownCard) {
    Reader reader(LinkFormat::kSerial, [](const Bytes&) { return just({}, kSwOk); });
    int h = reader.open();
    unsigned char len, reply[255];
    ICC_tsi_api(h, 5, kReset.data(), &len, reply);
    EXPECT_EQ(reader.server().exchanges().at(0).nad, 0x12);
    CT_close(h);
    // A closed handle stays closed, however often it is used.
    EXPECT_EQ(CT_close(h), -1);
    EXPECT_EQ(ICC_tsi_api(h, 5, kReset.data(), &len, reply), kSwFailed);
}

TEST(Handles, OpenRefusesMissingNames) {
    EXPECT_EQ(CT_open(nullptr, 9600, 'E'), -1);
    EXPECT_EQ(CT_open("", 9600, 'E'), -1);
    EXPECT_EQ(IsKeyInsert(nullptr), 0);
}

TEST(FaultGuard, InaccessibleBuffersEndTheExchangeWithFailure) {
    Reader reader(LinkFormat::kSerial, [](const Bytes&) { return just({0x01, 0x02, 0x03}, kSwOk); });
    int h = reader.open();
    DeadPage dead;
    unsigned char len, reply[255];
    EXPECT_EQ(ICC_tsi_api(h, 5, kReset.data(), &len, dead.p), kSwFailed);      // reply
    EXPECT_EQ(ICC_tsi_api(h, 5, kReset.data(), reinterpret_cast<unsigned char*>(dead.p), reply), kSwFailed);
    len = 0x77;
    EXPECT_EQ(ICC_tsi_api(h, 5, dead.p, &len, reply), kSwFailed);              // command
    EXPECT_EQ(len, 0);  // the serial link has set the count to 0 on failure
    EXPECT_EQ(CT_version(h, &len, dead.p), kSwFailed);
    // The handle still works afterwards.
    EXPECT_EQ(ICC_tsi_api(h, 5, kReset.data(), &len, reply), kSwOk);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(CT_close(h), 0);
}

TEST(FaultGuard, FaultsOutsideAGuardAreNotSwallowed) {
    // Make sure the library's handler is installed, then fault outside it.
    Reader reader;
    int h = reader.open();
    CT_close(h);
    EXPECT_DEATH(
        {
            volatile int* p = nullptr;
            *p = 1;
        },
        "");
}

TEST(Threads, TwoReadersFromTwoThreadsGetOnlyTheirOwnReplies) {
    auto tagged = [](uint8_t tag) {
        return [tag](const Bytes& c) {
            Bytes data = c;
            data.push_back(tag);
            return just(data, kSwOk);
        };
    };
    Reader a(LinkFormat::kSerial, tagged(0xAA)), b(LinkFormat::kUsb, tagged(0xBB), 8);
    int ha = a.open(), hb = b.open(1);
    ASSERT_NE(ha, -1);
    ASSERT_NE(hb, -1);
    auto worker = [](int h, uint8_t tag, int* bad) {
        for (int i = 0; i < 200; ++i) {
            Bytes command = {0x00, 0xB0, static_cast<uint8_t>(i), tag, 0x04};
            unsigned char len = 0, reply[255];
            int status = ICC_tsi_api(h, 5, command.data(), &len, reply);
            command.push_back(tag);
            if (status != kSwOk || Bytes(reply, reply + len) != command) ++*bad;
        }
    };
    int bad_a = 0, bad_b = 0;
    std::thread ta(worker, ha, 0xAA, &bad_a), tb(worker, hb, 0xBB, &bad_b);
    ta.join();
    tb.join();
    EXPECT_EQ(bad_a, 0);
    EXPECT_EQ(bad_b, 0);
    CT_close(ha);
    CT_close(hb);
}

TEST(Handles, CloseThatTheSystemRefusesStillReleasesTheRecord) {
    Reader reader(LinkFormat::kSerial, [](const Bytes&) { return just({}, kSwOk); });
    const std::set<int> before = descriptors_on(reader.path());
    int h = reader.open();
    ASSERT_NE(h, -1);
    // Close the port behind the library's back: its own close then fails.
    ASSERT_TRUE(close_new_descriptor(reader.path(), before));
    EXPECT_EQ(CT_close(h), -1);
    // The record is gone all the same.
    unsigned char len = 0x77, reply[255];
    EXPECT_EQ(ICC_tsi_api(h, 5, kReset.data(), &len, reply), kSwFailed);
    EXPECT_EQ(len, 0x77);
    EXPECT_EQ(CT_close(h), -1);
}

// The name is the caller's memory like any buffer: an unreadable one, or one
// that runs into unreadable memory before its end, is a failed open.
TEST(FaultGuard, OpenWithAnUnreadableNameFails) {
    DeadPage dead;
    EXPECT_EQ(CT_open(reinterpret_cast<const char*>(dead.p), 9600, 'E'), -1);
    // A readable page of 'A's with no terminating zero, then the dead page.
    auto* two = static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(two, MAP_FAILED);
    std::memset(two, 'A', 4096);
    ASSERT_EQ(mprotect(two + 4096, 4096, PROT_NONE), 0);
    EXPECT_EQ(CT_open(two + 4096 - 8, 9600, 'E'), -1);
    EXPECT_EQ(CT_open(two, 9600, 'E'), -1);
    std::memcpy(two, "usb3", 4);
    EXPECT_EQ(CT_open(two, 1, 0), -1);
    munmap(two, 8192);
    // Opens with readable names still work afterwards.
    Reader reader;
    const int h = reader.open();
    EXPECT_NE(h, -1);
    EXPECT_EQ(CT_close(h), 0);
}
