// The frame's bound against a dead reader, for every family: the first
// exchange of a memory-card call that gets no reply ends the call's
// exchanges, and a call whose procedure does not judge its last replies can
// no longer report success over a link that died.
#include <gtest/gtest.h>

#include "link/status.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer;

using namespace tarniv::test;

// The AT88 kind's fuse programming (MEM_write_bin_p, address only) ends
// "whatever the card answers": over a silent reader it used to send all its
// programs, each waiting out its time-outs, and then report 0x9000.
TEST(DeadLink, ACallThatJudgesNoReplyFailsOverASilentReader) {
    // Serial: three read time-outs for the first byte; USB: 100 read attempts.
    for (const auto format : {tarniv::emu::LinkFormat::kSerial, tarniv::emu::LinkFormat::kUsb}) {
        SCOPED_TRACE(format == tarniv::emu::LinkFormat::kUsb ? "usb" : "serial");
        // Key 8: the key of the tests outside tests/usb. The USB reader answers
        // its identification at open, and nothing after it.
        Reader reader(
            format,
            [](const Bytes& c) { return c == Bytes{0x80, 0x19, 0x00, 0x00, 0x00} ? just({}, kSwOk) : Response{}; },
            8);
        const int h = reader.open(1);
        ASSERT_NE(h, -1);
        const size_t at_open = reader.commands().size();
        ASSERT_EQ(MEM_SetType(h, 15), kSwOk);
        EXPECT_EQ(MEM_write_bin_p(h, 1400, 0, nullptr), kSwNoAnswer);
        EXPECT_EQ(reader.commands().size(), at_open + 1);  // the unanswered program, and nothing after it
        // The latch lasts one call: the next call tries the link again.
        unsigned char type = 0;
        EXPECT_EQ(MEM_GetType(h, &type), kSwNoAnswer);
        EXPECT_EQ(reader.commands().size(), at_open + 2);
        EXPECT_EQ(CT_close(h), 0);
    }
}

// A reply that arrives whole is never a dead link, whatever its data-line
// bytes: a card that keeps the line high answers 0xFFFF as its status, and
// the operation goes on to judge it.
TEST(DeadLink, AWholeReplyWithAHighDataLineIsNoLinkFailure) {
    Reader reader(tarniv::emu::LinkFormat::kSerial, [](const Bytes&) { return just({}, 0xFFFF); });
    const int h = reader.open();
    ASSERT_NE(h, -1);
    ASSERT_EQ(MEM_SetType(h, 15), kSwOk);
    EXPECT_EQ(MEM_write_bin_p(h, 1400, 0, nullptr), kSwOk);
    EXPECT_GT(reader.commands().size(), 1u);
    EXPECT_EQ(CT_close(h), 0);
}
