// SPDX-License-Identifier: MIT
// Fault guard, Win32 form. mingw-w64 has no __try, so a vectored exception
// handler catches the fault of a thread that is inside a guard, points the
// thread at a resume routine and lets it continue; the routine jumps back to
// the guard's frame.
#pragma once

namespace tarniv::platform {

struct GuardFrame {
    void* env[5];  // __builtin_setjmp buffer
    GuardFrame* outer;
};

GuardFrame*& current_guard();
void install_fault_handler();

// Runs body(); true when it completed, false when a processor fault ended it.
// Nothing in body() is cleaned up after a fault.
template <class Body>
bool run_guarded(Body&& body) {
    install_fault_handler();
    GuardFrame frame;
    frame.outer = current_guard();
    if (__builtin_setjmp(frame.env) != 0) {
        current_guard() = frame.outer;
        return false;
    }
    current_guard() = &frame;
    body();
    current_guard() = frame.outer;
    return true;
}

}  // namespace tarniv::platform
