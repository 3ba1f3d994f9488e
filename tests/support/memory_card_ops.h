// SPDX-License-Identifier: MIT
// Running memory-card operations through the exported calls against a given
// firmware (for the equivalence tests, which make a fresh firmware per run).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "tarniv.h"

namespace tarniv::test {

// Serves `fw` on a pseudo-terminal, opens the library on it, sets the type
// and runs `ops`, which returns its outcome as text.
inline std::string through_library(emu::Firmware& fw, int type, const std::function<std::string(int handle)>& ops) {
    emu::PtyServer server(emu::LinkFormat::kSerial, fw);
    const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
    if (handle == -1) return "no handle";
    MEM_SetType(handle, type);
    std::string outcome = ops(handle);
    CT_close(handle);
    return outcome;
}

inline std::string status_text(int status) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X ", status);
    return buf;
}

inline std::string text_of(const std::vector<uint8_t>& bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
    }
    return s + " ";
}

}  // namespace tarniv::test
