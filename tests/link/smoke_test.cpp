#include <gtest/gtest.h>

#include "emu/firmware/firmware.h"
#include "tarniv.h"

TEST(Smoke, VersionThroughPty) {
    tarniv::emu::Firmware fw;
    tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, fw);
    int h = CT_open(server.slave_path().c_str(), 9600, 'E');
    ASSERT_NE(h, -1);
    unsigned char len = 0, reply[255];
    EXPECT_EQ(CT_version(h, &len, reply), 0x9000);
    EXPECT_EQ(len, 34);
    EXPECT_EQ(CT_close(h), 0);
}
