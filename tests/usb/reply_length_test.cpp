// SPDX-License-Identifier: MIT
// A key's reply message is taken only when its length byte and what arrived
// agree, and a reply that comes after its exchange was given up is never
// taken for the next command's.
#include <gtest/gtest.h>

#include "support/virtual_reader.h"
#include "tarniv.h"

using namespace tarniv::test;
using tarniv::emu::LinkFormat;

namespace {

const Bytes kIdentify = {0x80, 0x19, 0x00, 0x00, 0x00};
const Bytes kRead = {0x00, 0xB0, 0x00, 0x00, 0x04};
const Bytes kWrite = {0x00, 0xD6, 0x7F, 0x00, 0x01, 0x55};
const Bytes kReadData = {0xAA, 0xBB, 0xCC, 0xDD};

Block late(Block b, uint32_t ms) {
    b.delay_ms = ms;
    return b;
}

// Runs `first` as the reader's answer to a READ, then a WRITE that the reader
// answers 6B 00: the READ fails, the WRITE gets exactly its own answer.
void expect_failure_then_own_answer(const Response& first) {
    Reader reader(LinkFormat::kUsb, [&](const Bytes& command) {
        if (command == kIdentify) return just({}, 0x9000);
        if (command == kRead) return first;
        if (command == kWrite) return just({}, 0x6B00);
        return just({}, 0x9000);
    });
    const int h = reader.open();
    ASSERT_NE(h, -1);
    unsigned char len = 0x55, reply[255];
    EXPECT_EQ(ICC_tsi_api(h, static_cast<int>(kRead.size()), kRead.data(), &len, reply), 0xFFFF);
    EXPECT_EQ(len, 0x55);  // a failed key exchange leaves the count as it was
    EXPECT_EQ(ICC_tsi_api(h, static_cast<int>(kWrite.size()), kWrite.data(), &len, reply), 0x6B00);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(CT_close(h), 0);
}

}  // namespace

TEST(UsbReplyLength, AMessageIsTakenOnlyWhenItsLengthByteAgrees) {
    Block says_nine;  // length byte 9, four bytes carried
    says_nine.inf = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x90, 0x00};
    says_nine.cut = 5;
    struct Case {
        const char* what;
        Response first;
    };
    const Case cases[] = {
        // Two messages queued together come in one read: 6A 82 must not turn
        // into 0x9000 with data 6A 82 12 00 02.
        {"a stray message behind the reply", {answer({}, 0x6A82), answer({}, 0x9000)}},
        {"length byte says 9, 4 bytes carried", {says_nine}},
        {"a cut message, its late rest still to come", {says_nine, late(answer(kReadData, 0x9000), 300)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_failure_then_own_answer(c.first);
    }
}

// A key gives each reply ten seconds (100 read attempts): a reply later than
// that is drained before the next request, not read as its answer.
TEST(UsbReplyLength, AReplyPastTheTimeOutIsNotTheNextCommands) {
    expect_failure_then_own_answer({late(answer(kReadData, 0x9000), 10500)});
}
