// SPDX-License-Identifier: MIT
// Fault guard, POSIX form: sigsetjmp here, and a SIGSEGV/SIGBUS handler that
// jumps back only while the faulting thread is inside a guard. Faults outside
// a guard go on to whatever handler was there before us.
#pragma once

#include <csetjmp>

namespace tarniv::platform {

struct GuardFrame {
    sigjmp_buf env;
    GuardFrame* outer;
};

GuardFrame*& current_guard();
void install_fault_handler();

// Runs body(); true when it completed, false when a processor fault ended it.
// Nothing in body() is cleaned up after a fault, so body() must own no
// resources of its own.
template <class Body>
bool run_guarded(Body&& body) {
    install_fault_handler();
    GuardFrame frame;
    frame.outer = current_guard();
    if (sigsetjmp(frame.env, 1) != 0) {
        current_guard() = frame.outer;
        return false;
    }
    current_guard() = &frame;
    body();
    current_guard() = frame.outer;
    return true;
}

}  // namespace tarniv::platform
