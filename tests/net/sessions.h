// SPDX-License-Identifier: MIT
// What the network tests do through each kind of socket: an SLE4442-kind
// session and a processor-card session through the exported calls.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tarniv.h"

namespace nettest {

using Bytes = std::vector<uint8_t>;

inline constexpr int kOk = 0x9000;

inline std::string name_of(bool rfc2217, uint16_t port, const std::string& options = "") {
    return std::string(rfc2217 ? "rfc2217://" : "tcp://") + "127.0.0.1:" + std::to_string(port) + options;
}

// Detection, a write full of 0xFF (every one a telnet escape on rfc2217://)
// read back, a wrong and a right code.
inline void memory_card_session(const std::string& name) {
    const int h = CT_open(name.c_str(), 9600, 'E');
    ASSERT_NE(h, -1);
    unsigned char type = 0;
    EXPECT_EQ(MEM_GetType(h, &type), kOk);
    EXPECT_EQ(type, 10);
    std::array<uint8_t, 3> wrong = {0x12, 0x34, 0x57}, right = {0x12, 0x34, 0x56};
    EXPECT_EQ(MEM_verify(h, 3, wrong.data()), 0x63C2);
    EXPECT_EQ(MEM_verify(h, 3, right.data()), kOk);
    std::array<uint8_t, 24> data;
    data.fill(0xFF);
    data[3] = 0x00;
    data[4] = 0xF0;  // telnet's SE and SB values inside data as well
    data[5] = 0xFA;
    EXPECT_EQ(MEM_write_bin(h, 40, static_cast<int>(data.size()), data.data()), kOk);
    std::array<uint8_t, 24> back{};
    EXPECT_EQ(MEM_read_bin(h, 40, static_cast<int>(back.size()), back.data()), kOk);
    EXPECT_EQ(back, data);
    EXPECT_EQ(CT_close(h), 0);
}

// A processor card's reset and file APDUs with 0xFF bytes both ways.
inline void processor_card_session(const std::string& name) {
    const int h = CT_open(name.c_str(), 9600, 'E');
    ASSERT_NE(h, -1);
    unsigned char length = 0, answer[255];
    EXPECT_EQ(ICC_reset(h, &length, answer), kOk);
    EXPECT_GT(length, 0);
    const unsigned char data[6] = {0xFF, 0xFF, 0x00, 0xFF, 0xF0, 0xFF};
    EXPECT_EQ(ICC_write_file(h, 0x20, sizeof data, data), kOk);
    unsigned char back[6] = {};
    EXPECT_EQ(ICC_read_file(h, 0x20, sizeof back, back), kOk);
    EXPECT_EQ(Bytes(back, back + 6), Bytes(data, data + 6));
    EXPECT_EQ(CT_close(h), 0);
}


}  // namespace nettest
