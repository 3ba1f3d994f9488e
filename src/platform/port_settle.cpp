// SPDX-License-Identifier: MIT
// The drain after an exchange that was given up, the same on every OS: it
// needs only the port's read of what has arrived and the clock.
#include "platform/platform.h"

namespace tarniv::platform {

bool port_settle(Port* port, uint32_t quiet_ms, uint32_t limit_ms) {
    // Each read waits for one byte's time-out at most; a read that fails at
    // once (a line that hung up) must not turn the wait into a busy loop.
    const uint32_t start = tick_ms();
    uint32_t quiet_since = start;
    uint8_t scratch[512];
    for (;;) {
        const uint32_t before = tick_ms();
        size_t got = 0;
        const bool came = port_read_arrived(port, scratch, sizeof scratch, &got) && got > 0;
        const uint32_t now = tick_ms();
        if (came) {
            quiet_since = now;
        } else if (quiet_ms == 0 || now - quiet_since >= quiet_ms) {
            return true;
        } else if (now - before < 5) {
            sleep_ms(5);
        }
        if (tick_ms() - start >= limit_ms) return false;
    }
}

}  // namespace tarniv::platform
