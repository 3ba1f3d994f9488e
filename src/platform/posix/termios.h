// How a serial port's settings become termios flags (POSIX only).
#pragma once

#include <termios.h>

#include "platform/platform.h"

namespace tarniv::platform {

// Applies the settings to `tio` (raw bytes, size, parity, stop bits, speed);
// false for a baud rate the system has no constant for.
bool make_termios(const SerialSettings& settings, termios& tio);

}  // namespace tarniv::platform
