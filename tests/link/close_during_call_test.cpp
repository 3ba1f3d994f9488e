// SPDX-License-Identifier: MIT
// CT_close while another thread's call on the same handle is in flight: the
// call finishes on a whole record, the close waits for it, and every call
// after the close gets the fixed failure result. Run under ASan and TSan too,
// where a record freed under a call shows at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "link/status.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwFailed;

using namespace tarniv::test;

namespace {

const Bytes kSlow = {0x00, 0xB0, 0x00, 0x00, 0x02};

bool received(Reader& reader, const Bytes& command) {
    for (const Bytes& c : reader.commands())
        if (c == command) return true;
    return false;
}

}  // namespace

TEST(CloseDuringCall, TheCloseWaitsForTheCallInFlight) {
    Reader reader(tarniv::emu::LinkFormat::kSerial, [](const Bytes& c) {
        Response r = just({0x01, 0x02}, kSwOk);
        if (c == kSlow) r[0].delay_ms = 300;
        return r;
    });
    const int h = reader.open();
    ASSERT_NE(h, -1);
    std::atomic<bool> call_done{false};
    int status = 0;
    unsigned char len = 0, reply[255];
    std::thread call([&] {
        status = ICC_tsi_api(h, 5, kSlow.data(), &len, reply);
        call_done = true;
    });
    while (!received(reader, kSlow)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(CT_close(h), 0);
    // The close came back only after the call had its answer.
    EXPECT_TRUE(call_done.load());
    call.join();
    EXPECT_EQ(status, kSwOk);
    EXPECT_EQ(Bytes(reply, reply + len), Bytes({0x01, 0x02}));
    unsigned char after_len = 0x55;
    EXPECT_EQ(ICC_tsi_api(h, 5, kSlow.data(), &after_len, reply), kSwFailed);
    EXPECT_EQ(after_len, 0x55);  // nothing touched
    EXPECT_EQ(CT_close(h), -1);
}

// A call of many exchanges holds the handle once, at its export: a close that
// comes after its first exchange waits for the last, and the call ends whole.
TEST(CloseDuringCall, AFileReadOfManyChunksFinishesBeforeTheClose) {
    Reader reader(tarniv::emu::LinkFormat::kSerial, [](const Bytes& c) {
        if (c.size() != 5 || c[1] != 0xB0) return just({}, kSwOk);
        Response r = just(Bytes(c[4], static_cast<uint8_t>(0xA0 + c[3])), kSwOk);  // the chunk, marked by P2
        r[0].delay_ms = 100;
        return r;
    });
    const int h = reader.open();
    ASSERT_NE(h, -1);
    const Bytes first_chunk = {0x00, 0xB0, 0x00, 0x00, 176};
    std::atomic<bool> call_done{false};
    int status = 0;
    unsigned char data[3 * 176] = {};
    std::thread call([&] {
        status = ICC_read_file(h, 0, sizeof data, data);
        call_done = true;
    });
    while (!received(reader, first_chunk)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(CT_close(h), 0);
    EXPECT_TRUE(call_done.load());
    call.join();
    EXPECT_EQ(status, kSwOk);
    EXPECT_EQ(reader.commands().size(), 3u);
    for (int chunk = 0; chunk < 3; ++chunk)
        EXPECT_EQ(data[chunk * 176 + 175], static_cast<uint8_t>(0xA0 + chunk * 176)) << chunk;
}

// Every export that takes a handle, called in a loop while the handle closes:
// each call either runs whole or fails with its fixed result.
TEST(CloseDuringCall, CallsRacingACloseNeverTouchAFreedRecord) {
    Reader reader;
    for (int round = 0; round < 20; ++round) {
        const int h = reader.open();
        ASSERT_NE(h, -1);
        std::atomic<bool> closed{false};
        std::atomic<int> after_close_successes{0};
        std::thread caller([&] {
            unsigned char len = 0, reply[256], type = 0, bytes[64];
            int t0_len = 0;
            const unsigned char version[] = {0x80, 0x19, 0x00, 0x00, 0x00};
            for (int i = 0; i < 200; ++i) {
                const bool was_closed = closed.load();
                int results[] = {
                    ICC_tsi_api(h, 5, version, &len, reply),
                    ICC_present(h),
                    ICC_tsi_apiT0(h, 5, version, &t0_len, reply),
                    MEM_SetType(h, 10),
                    MEM_read_bin(h, 0, 4, bytes),
                    MEM_GetType(h, &type),
                };
                ICC_set_NAD(h, 0x12);
                if (was_closed)
                    for (int r : results)
                        if (r != kSwFailed) ++after_close_successes;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + round));
        EXPECT_EQ(CT_close(h), 0);
        closed = true;
        caller.join();
        EXPECT_EQ(after_close_successes.load(), 0);
    }
}
