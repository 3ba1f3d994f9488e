// SPDX-License-Identifier: MIT
// A reader.conf DEVICENAME as the driver reads it: the port the library
// opens and the driver's options, or a refusal.
#include <gtest/gtest.h>

#include "pcsc/device_name.h"

namespace tarniv::pcsc {
namespace {

struct Case {
    const char* text;
    const char* port;  // nullptr: refused
    bool chip_atr = false, raw = false;
    int baud = 9600;
    char parity = 'E';
    int mode = 0;
};

TEST(DeviceName, PortsAndOptions) {
    const Case cases[] = {
        {"/dev/ttyS0", "/dev/ttyS0"},
        {"/tmp/reader:atr=chip", "/tmp/reader", true},
        {"/tmp/reader:atr=chip:raw=on:baud=19200:parity=O", "/tmp/reader", true, true, 19200, 'O'},
        {"/tmp/reader:raw=off:atr=storage", "/tmp/reader"},
        {"usb3:mode=1", "usb3", false, false, 9600, 'E', 1},
        {"/dev/zqkey4", "usb4"},
        {"/dev/zqkey42", "/dev/zqkey42"},  // not a key number: a path as it is
        // A network port's own ':' and options stay with the port.
        {"tcp://127.0.0.1:4001", "tcp://127.0.0.1:4001"},
        {"tcp://reader:4001?timeout=3000", "tcp://reader:4001?timeout=3000"},
        {"rfc2217://[::1]:2217:atr=chip", "rfc2217://[::1]:2217", true},
        // An unknown key is part of the port; a known key with a bad value refuses.
        {"/tmp/a:speed=9600", "/tmp/a:speed=9600"},
        {"/tmp/a:atr=iso", nullptr},
        {"/tmp/a:baud=0", nullptr},
        {"/tmp/a:baud=96x", nullptr},
        {"/tmp/a:parity=e", nullptr},
        {"/tmp/a:mode=3", nullptr},
        {":atr=chip", nullptr},  // no port left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<DeviceName> d = parse_device_name(c.text);
        if (c.port == nullptr) {
            EXPECT_FALSE(d.has_value());
            continue;
        }
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->port, c.port);
        EXPECT_EQ(d->chip_atr, c.chip_atr);
        EXPECT_EQ(d->raw_commands, c.raw);
        EXPECT_EQ(d->baud, c.baud);
        EXPECT_EQ(d->parity, c.parity);
        EXPECT_EQ(d->usb_mode, c.mode);
    }
}

TEST(DeviceName, SpeedOrModeFollowsThePortKind) {
    EXPECT_EQ(parse_device_name("usb2:mode=2:baud=19200")->speed_or_mode(), 2);
    EXPECT_EQ(parse_device_name("/dev/ttyUSB0:mode=2:baud=19200")->speed_or_mode(), 19200);
}

TEST(DeviceName, ChannelIds) {
    EXPECT_EQ(channel_port(0x0103F8), "/dev/ttyS0");
    EXPECT_EQ(channel_port(0x0102E8), "/dev/ttyS3");
    EXPECT_EQ(channel_port(3), "COM3");
    EXPECT_EQ(channel_port(0x200005), "usb5");
    EXPECT_FALSE(channel_port(0).has_value());
    EXPECT_FALSE(channel_port(257).has_value());
    EXPECT_FALSE(channel_port(0x20000A).has_value());
}

}  // namespace
}  // namespace tarniv::pcsc
