// SPDX-License-Identifier: MIT
// How a serial port's settings become termios flags (POSIX only).
#pragma once

#include <termios.h>

#include "platform/platform.h"

namespace tarniv::platform {

// Applies the settings to `tio` (raw bytes, size, parity, stop bits, speed).
// A baud rate without a Bnnn constant leaves the speed alone and sets
// *custom_speed: it is then set with set_custom_speed() once tio is applied.
bool make_termios(const SerialSettings& settings, termios& tio, bool* custom_speed = nullptr);

// Any speed in bits per second, for rates that have no constant.
bool set_custom_speed(int fd, uint32_t baud);

}  // namespace tarniv::platform
