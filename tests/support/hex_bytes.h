// SPDX-License-Identifier: MIT
// Byte strings written as in the card descriptions: "80 FF 00 00 0B 00 01 62".
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace tarniv::test {

inline std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string t;
    while (in >> t) out.push_back(static_cast<uint8_t>(std::stoul(t, nullptr, 16)));
    return out;
}

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<uint8_t> repeat(const std::vector<uint8_t>& b, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) out = out + b;
    return out;
}

// A microprogram command: the envelope with its Lc, then the steps.
inline std::vector<uint8_t> program(const std::vector<uint8_t>& steps) {
    return std::vector<uint8_t>{0x80, 0xFF, 0x00, 0x00, static_cast<uint8_t>(steps.size())} + steps;
}

inline std::string text(const std::vector<uint8_t>& b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    return s;
}

}  // namespace tarniv::test
