// SPDX-License-Identifier: MIT
// A reply that comes after its exchange was given up is never taken for the
// answer to the next command: the reader scripts below answer the first
// command late (past the read time-outs) or send the rest of a damaged reply
// after a pause, and the second command must get its own answer.
#include <gtest/gtest.h>

#include "emu/link/faults.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

using namespace tarniv::test;
using tarniv::emu::LinkFormat;

namespace {

const Bytes kRead = {0x00, 0xB0, 0x00, 0x00, 0x04};
const Bytes kWrite = {0x00, 0xD6, 0x7F, 0x00, 0x01, 0x55};
const Bytes kReadData = {0xAA, 0xBB, 0xCC, 0xDD};

Block late(Block b, uint32_t ms) {
    b.delay_ms = ms;
    return b;
}

}  // namespace

TEST(LateReply, NeverBecomesTheAnswerToTheNextCommand) {
    struct Case {
        const char* what;
        Response first;  // what the reader sends for the READ
    };
    Block damaged = answer(kReadData, 0x9000);
    damaged.corrupt_lrc = true;
    Block cut = answer(kReadData, 0x9000);
    cut.cut = 3;
    const Case cases[] = {
        // The first byte may lag three read time-outs (3 s at CT_open's setting).
        {"answered past the time-out", {late(answer(kReadData, 0x9000), 3500)}},
        {"damaged block, then more on the way", {damaged, late(answer(kReadData, 0x9000), 300)}},
        {"block cut short, the rest after the time-out", {cut, late(answer(kReadData, 0x9000), 1500)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reader reader(LinkFormat::kSerial, [&](const Bytes& command) {
            if (command == kRead) return c.first;
            if (command == kWrite) return just({}, 0x6B00);
            return just({}, 0x9000);
        });
        const int h = reader.open();
        ASSERT_NE(h, -1);
        unsigned char len = 0, reply[255];
        EXPECT_EQ(ICC_tsi_api(h, static_cast<int>(kRead.size()), kRead.data(), &len, reply), 0xFFFF);
        len = 0x77;
        EXPECT_EQ(ICC_tsi_api(h, static_cast<int>(kWrite.size()), kWrite.data(), &len, reply), 0x6B00);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(CT_close(h), 0);
    }
}

// The virtual reader's --delay past the time-out: every reply is late, so
// every command fails, and none is ever answered with another one's reply.
TEST(LateReply, EveryReplyLateMeansEveryCommandFails) {
    tarniv::emu::FunctionResponder script([](const Bytes& command) {
        if (command == kRead) return just(kReadData, 0x9000);
        return just({}, 0x6B00);
    });
    tarniv::emu::FaultPlan plan;
    plan.delay_ms = 3500;
    tarniv::emu::FaultyResponder slow(script, plan);
    Reader reader(LinkFormat::kSerial, [&](const Bytes& command) { return slow.respond(command); });
    const int h = reader.open();
    ASSERT_NE(h, -1);
    unsigned char len = 0, reply[255];
    EXPECT_EQ(ICC_tsi_api(h, static_cast<int>(kRead.size()), kRead.data(), &len, reply), 0xFFFF);
    EXPECT_EQ(ICC_tsi_api(h, static_cast<int>(kWrite.size()), kWrite.data(), &len, reply), 0xFFFF);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(CT_close(h), 0);
}
