// SPDX-License-Identifier: MIT
// Faults on the reader's side of the link, for showing what the library does
// when things go wrong: a Responder that wraps the firmware and spoils some of
// its answers. Counting is by command received, from 1.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "emu/link/pty_server.h"

namespace tarniv::emu {

struct FaultPlan {
    uint32_t drop_every = 0;     // every Nth reply loses its last byte (the library waits, then fails)
    uint32_t corrupt_every = 0;  // every Nth reply carries a wrong check byte
    uint32_t busy_count = 0;     // the first N commands are answered 6F F0 without reaching the firmware
    uint32_t delay_ms = 0;       // every reply waits this long before it goes out
    uint32_t pull_after = 0;     // the card is pulled out after this many commands (0: never)
    uint32_t trickle_ms = 0;     // every reply goes out one byte at a time, this far apart
    uint32_t empty_blocks = 0;   // every reply comes after this many empty blocks, all in one burst
    bool any() const {
        return drop_every || corrupt_every || busy_count || delay_ms || pull_after || trickle_ms || empty_blocks;
    }
};

class FaultyResponder : public Responder {
public:
    // `pull` takes the card out of the reader; it runs on the serving thread,
    // between two commands, after the Nth command has been answered.
    FaultyResponder(Responder& inner, FaultPlan plan, std::function<void()> pull = nullptr)
        : inner_(inner), plan_(plan), pull_(std::move(pull)) {}

    Response respond(const Bytes& command) override;
    void port_closed() override { inner_.port_closed(); }

    uint32_t commands() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    Responder& inner_;
    FaultPlan plan_;
    std::function<void()> pull_;
    mutable std::mutex mutex_;
    uint32_t count_ = 0;
    bool pulled_ = false;
};

}  // namespace tarniv::emu
