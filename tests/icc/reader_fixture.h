// SPDX-License-Identifier: MIT
// A library handle on a real pseudo-terminal, served by the virtual reader with
// a processor card in its slot. A test may put a hook in front of the
// firmware to script the answer to particular commands.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "emu/cards/processor_card.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "support/hooked_reader.h"
#include "link/handle.h"
#include "tarniv.h"

namespace icctest {

using tarniv::emu::Block;
using tarniv::emu::Bytes;
using tarniv::emu::Response;

using tarniv::test::HookedReader;

inline Bytes starts(const Bytes& command, size_t n) {
    return Bytes(command.begin(), command.begin() + static_cast<std::ptrdiff_t>(std::min(n, command.size())));
}

inline Bytes pattern(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return b;
}

class ReaderTest : public ::testing::Test {
protected:
    ReaderTest()
        : card(std::make_shared<tarniv::emu::ProcessorCard>()),
          reader(firmware),
          server(tarniv::emu::LinkFormat::kSerial, reader) {
        firmware.insert_card(card);
    }

    void SetUp() override {
        handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
    }
    void TearDown() override { EXPECT_EQ(CT_close(handle), 0); }

    std::vector<tarniv::emu::Exchange> sent() const { return server.exchanges(); }

    // The node address the handle uses now, seen on the wire: one harmless
    // identification exchange, taken out of the record again.
    uint8_t nad_in_use() {
        const size_t before = server.exchanges().size();
        unsigned char length = 0, reply[255];
        CT_version(handle, &length, reply);
        auto all = server.exchanges();
        EXPECT_EQ(all.size(), before + 1);
        return all.empty() ? 0 : all.back().nad;
    }

    tarniv::ReaderHandle* record() { return tarniv::registry::find(handle); }

    tarniv::emu::Firmware firmware;
    std::shared_ptr<tarniv::emu::ProcessorCard> card;
    HookedReader reader;
    tarniv::emu::PtyServer server;
    int handle = -1;
};

}  // namespace icctest
