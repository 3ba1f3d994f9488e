// SPDX-License-Identifier: MIT
// The reader's setting commands (80 17 P1 P2 n) are built in link/commands.h,
// beside their locations; code that only sends one goes through
// read_setting / write_setting of link/reader.h. These names remain for the
// memory-card code that still builds its own.
#pragma once

#include "link/commands.h"

namespace tarniv::icc {

using reader::setting_header;
using reader::setting_write;

}  // namespace tarniv::icc
