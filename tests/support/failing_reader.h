// SPDX-License-Identifier: MIT
// A reader that breaks down part-way through an operation, after a given
// number of microprograms, in one of three ways:
// - fail_after / dead_after: its microprogram command stops working: the link
//   still works, the programs bring a status and no samples (once, or from
//   then on);
// - link_dies_after: the link itself dies: every reply from then on, of any
//   command, arrives with a wrong check byte, so the library gets none;
// - silent_after: the reader goes silent: nothing at all comes back from then
//   on, and the unanswered commands are counted.
#pragma once

#include <mutex>

#include "emu/firmware/firmware.h"

namespace tarniv::test {

class FailingReader : public emu::Responder {
public:
    explicit FailingReader(emu::Firmware& fw) : fw_(fw) {}
    emu::Response respond(const emu::Bytes& command) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (silent_) {
            ++unanswered_;
            return {};
        }
        if (link_dead_) return garbled(fw_.respond(command));
        const bool program = command.size() >= 2 && command[0] == 0x80 && command[1] == 0xFF;
        if (program && allowed_ >= 0 && allowed_-- == 0) {
            switch (mode_) {
                case Mode::kOnce:
                    break;
                case Mode::kStaysDead:
                    allowed_ = 0;
                    break;
                case Mode::kLinkDies:
                    link_dead_ = true;
                    return garbled(fw_.respond(command));
                case Mode::kSilent:
                    silent_ = true;
                    ++unanswered_;
                    return {};
            }
            return {emu::reply_block({}, 0x6F00)};
        }
        return fw_.respond(command);
    }
    void fail_after(int n) { arm(n, Mode::kOnce); }
    void dead_after(int n) { arm(n, Mode::kStaysDead); }
    void link_dies_after(int n) { arm(n, Mode::kLinkDies); }
    void silent_after(int n) { arm(n, Mode::kSilent); }
    // Commands that got no answer since the reader went silent.
    int unanswered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return unanswered_;
    }

private:
    enum class Mode { kOnce, kStaysDead, kLinkDies, kSilent };
    void arm(int n, Mode mode) {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed_ = n;
        mode_ = mode;
    }
    static emu::Response garbled(emu::Response r) {
        for (emu::Block& b : r) b.corrupt_lrc = true;
        return r;
    }

    emu::Firmware& fw_;
    std::mutex mutex_;
    int allowed_ = -1;
    Mode mode_ = Mode::kOnce;
    bool link_dead_ = false, silent_ = false;
    int unanswered_ = 0;
};

}  // namespace tarniv::test
