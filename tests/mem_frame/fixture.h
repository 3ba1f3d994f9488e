// SPDX-License-Identifier: MIT
// A library handle on a real pseudo-terminal, served by the virtual reader. A
// test may put a hook in front of the firmware to answer particular commands
// its own way (a reader that misbehaves at one step).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "support/hooked_reader.h"
#include "link/handle.h"
#include "tarniv.h"

namespace memtest {

using tarniv::emu::Block;
using tarniv::emu::Bytes;
using tarniv::emu::Response;

using tarniv::test::HookedReader;

class MemTest : public ::testing::Test {
protected:
    MemTest() : reader(firmware), server(tarniv::emu::LinkFormat::kSerial, reader) {}

    void SetUp() override {
        handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
    }
    void TearDown() override {
        if (handle != -1) {
            EXPECT_EQ(CT_close(handle), 0);
        }
    }

    size_t exchanges() const { return server.exchanges().size(); }
    std::vector<Bytes> commands() const {
        std::vector<Bytes> out;
        for (const auto& e : server.exchanges()) out.push_back(e.command);
        return out;
    }
    uint8_t stored_type() { return tarniv::registry::find(handle)->card_type; }

    tarniv::emu::Firmware firmware;
    HookedReader reader;
    tarniv::emu::PtyServer server;
    int handle = -1;
};

}  // namespace memtest
