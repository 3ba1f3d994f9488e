// SPDX-License-Identifier: MIT
// The virtual reader's firmware with a hook in front of it: a test scripts the
// answer to particular commands (a reader that misbehaves at one step) and
// leaves every other command to the firmware.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "emu/link/pty_server.h"

namespace tarniv::test {

using emu::Bytes;
using emu::Response;

class HookedReader : public emu::Responder {
public:
    using Hook = std::function<std::optional<Response>(const Bytes&)>;
    explicit HookedReader(emu::Responder& inner) : inner_(inner) {}

    void set_hook(Hook hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }

    Response respond(const Bytes& command) override {
        Hook hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hook = hook_;
        }
        if (hook)
            if (auto scripted = hook(command)) return *scripted;
        return inner_.respond(command);
    }
    void port_closed() override { inner_.port_closed(); }

private:
    emu::Responder& inner_;
    std::mutex mutex_;
    Hook hook_;
};

}  // namespace tarniv::test
