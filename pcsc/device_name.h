// SPDX-License-Identifier: MIT
// A reader.conf DEVICENAME (or a CHANNELID) as the driver reads it:
//   PORT[:OPTION]...
// PORT is any name CT_open takes (a device path, COMn, usbN, tcp://...,
// rfc2217://...); /dev/zqkeyN means usbN. The options are the ':' segments
// at the end that are a known KEY=VALUE (pcscd's configuration takes no ','
// in an unquoted value):
//   atr=storage|chip   the answer to reset of a memory card (storage: the
//                      PC/SC storage-card form, the default; chip: 3B 04 and
//                      the chip's own four bytes)
//   raw=off|on         whether the vendor control code for raw reader
//                      commands is served (off by default)
//   baud=N             serial speed (9600)
//   parity=E|O|N       serial parity (E)
//   mode=0|1|2         the open mode of a USB key (0: exclusive in the device)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarniv::pcsc {

struct DeviceName {
    std::string port;
    bool chip_atr = false;
    bool raw_commands = false;
    int baud = 9600;
    char parity = 'E';
    int usb_mode = 0;

    // The speed_or_mode argument of CT_open for this port.
    int speed_or_mode() const;
};

// nullopt when an option's value is not understood (the channel is then
// refused rather than opened with settings nobody asked for).
std::optional<DeviceName> parse_device_name(const std::string& text);

// The port of a CHANNELID: 0x0103F8, 0x0102F8, 0x0103E8, 0x0102E8 the first
// four serial ports; 1 to 256 COM1 to COM256; 0x200000 + N USB key N.
std::optional<std::string> channel_port(uint32_t channel);

}  // namespace tarniv::pcsc
