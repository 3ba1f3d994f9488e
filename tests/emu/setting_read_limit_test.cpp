// SPDX-License-Identifier: MIT
// Found by fuzzing the virtual reader: a setting read of more bytes than one
// block can carry produced a 257-byte answer that the link's one-byte length
// then cut to garbage. The reader refuses it instead.
#include <gtest/gtest.h>

#include <vector>

#include "emu/firmware/firmware.h"

using tarniv::emu::Firmware;
using Bytes = std::vector<uint8_t>;

TEST(FirmwareSettings, AReadTooLongForOneBlockIsRefused) {
    Firmware fw;
    struct Case {
        uint8_t p1, p2, n;
        size_t inf;  // information bytes of the answer
        uint8_t sw1;
    };
    for (const Case c : {Case{0x00, 0xDE, 0xFF, 2, 0x67}, Case{0x00, 0xDE, 0xFE, 2, 0x67},
                         Case{0x00, 0xDE, 0xFD, 255, 0x90}, Case{0x48, 0x00, 0xFF, 2, 0x67}}) {
        SCOPED_TRACE(int{c.n});
        const auto response = fw.respond(Bytes{0x80, 0x17, c.p1, c.p2, c.n});
        ASSERT_EQ(response.size(), 1u);
        EXPECT_EQ(response[0].inf.size(), c.inf);
        EXPECT_EQ(response[0].inf[response[0].inf.size() - 2], c.sw1);
    }
}
