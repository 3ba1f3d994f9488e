// A memory card in the virtual reader, reached by the library on a real
// pseudo-terminal: the fixture of the memory-card family tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "tarniv.h"

namespace tarniv::test {

template <class Card>
class MemoryCardTest : public ::testing::Test {
protected:
    MemoryCardTest() : server(emu::LinkFormat::kSerial, firmware) {}

    void SetUp() override {
        firmware.microprogram().insert(&card);
        handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
    }
    void TearDown() override {
        if (handle != -1) {
            EXPECT_EQ(CT_close(handle), 0);
        }
        firmware.microprogram().remove();
    }

    // Runs `f` on the card with the reader held, so that the server thread does
    // not move the lines meanwhile.
    template <class F>
    auto with_card(F f) {
        auto lock = firmware.microprogram().hold();
        return f(card);
    }

    // Exchanges since the last call of this function.
    size_t take_exchanges() {
        const size_t n = server.exchanges().size();
        server.clear_exchanges();
        return n;
    }

    Card card;
    emu::Firmware firmware;
    emu::PtyServer server;
    int handle = -1;
};

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
    return b;
}

}  // namespace tarniv::test
