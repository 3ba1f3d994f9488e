// SPDX-License-Identifier: MIT
// AT88 protected cards of both geometries in the virtual reader, reached by
// the library on a real pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "emu/cards/at88.h"
#include "support/memory_card_reader.h"

namespace tarniv::test {

// The 16384-bit card as a default-constructible model for the fixture.
struct At88LargeCard : emu::At88Card {
    At88LargeCard() : At88Card(Geometry::kBytes16384) {}
};

template <class Card>
class At88Test : public MemoryCardTest<Card> {
protected:
    void TearDown() override {
        MEM_AT88_SetFusepin(1);  // the flag is the process's: leave it as found
        MemoryCardTest<Card>::TearDown();
    }
    int verify(int key, std::vector<uint8_t> code) { return MEM_verify(this->handle, key, code.data()); }
    int open_code() { return verify(0x02, {0xFF, 0xFF}); }
    // Byte `address` of the card as the chip holds it.
    uint8_t byte(int address) {
        return this->with_card([&](emu::At88Card& c) { return c.memory()[address]; });
    }
    void set(int address, std::vector<uint8_t> bytes) {
        this->with_card([&](emu::At88Card& c) {
            for (size_t i = 0; i < bytes.size(); ++i) c.set_byte(address + static_cast<int>(i), bytes[i]);
            return 0;
        });
    }
    void blow_fuse() {
        this->with_card([](emu::At88Card& c) {
            c.set_fuse_intact(false);
            return 0;
        });
    }
    // Power off and on: every presented code and key is forgotten.
    void new_session() {
        this->firmware.microprogram().remove();
        this->firmware.microprogram().insert(&this->card);
    }
};

}  // namespace tarniv::test
