// SPDX-License-Identifier: MIT
// A memory card in the virtual reader, reached by the library on a real
// pseudo-terminal: the fixture of the memory-card family tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "support/hooked_reader.h"
#include "tarniv.h"

namespace tarniv::test {

// The card in the slot, the reader serving it and the library opened on it,
// as an object of its own for the tests that need a fresh one per case (a
// loop of power cuts, a table of spoiled replies); MemoryCardTest below is the
// same as a test fixture. Commands reach the firmware through `reader`, whose
// hook (none unless a test sets one) can answer some of them in its place.
template <class Card>
class MemoryCardRig {
public:
    MemoryCardRig() : reader(firmware), server(emu::LinkFormat::kSerial, reader) {}
    ~MemoryCardRig() {
        close();
        firmware.microprogram().remove();
    }
    MemoryCardRig(const MemoryCardRig&) = delete;
    MemoryCardRig& operator=(const MemoryCardRig&) = delete;

    // Inserts the card and opens the library on the reader: the handle, or -1.
    int open() {
        firmware.microprogram().insert(&card);
        handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        return handle;
    }
    // CT_close's answer (0 when nothing was open).
    int close() {
        if (handle == -1) return 0;
        const int closed = CT_close(handle);
        handle = -1;
        return closed;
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
    HookedReader reader;
    emu::PtyServer server;
    int handle = -1;
};

template <class Card>
class MemoryCardTest : public ::testing::Test, protected MemoryCardRig<Card> {
protected:
    void SetUp() override { ASSERT_NE(this->open(), -1); }
    void TearDown() override {
        if (this->handle != -1) {
            EXPECT_EQ(this->close(), 0);
        }
        this->firmware.microprogram().remove();
    }
};

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
    return b;
}

}  // namespace tarniv::test
