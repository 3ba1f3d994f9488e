// SPDX-License-Identifier: MIT
// Type detection and MEM_Reset against any reader replies: the type byte and
// the answer-to-reset bytes stay inside their buffers, the count within them,
// and a reader that falls silent part-way, or answers busy (6F F0) to a
// program it then never runs, never yields 0x9000.
//   [flags: bit 0 USB, bit 1 MEM_GetType instead of MEM_Reset] [busy] replies...
// busy: 0 none, k: the reply to the call's k-th write is the busy answer
// (replay.h). The seeds are healthy sessions recorded from the virtual reader.
#include <cstdint>

#include "fuzz/replay/replay.h"
#include "tarniv.h"

using namespace tarniv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool usb = data[0] & 1;
    const bool get_type_only = data[0] & 2;
    replay::start(data + 2, size - 2, usb);
    const int handle = usb ? CT_open("usb2", 1, 0) : CT_open("COM1", 9600, 'E');
    if (handle == -1) return 0;
    replay::busy_at(data[1]);
    int status;
    if (get_type_only) {
        replay::Guarded type(1, 0x5A);
        status = MEM_GetType(handle, type.data());
        type.check_guards();
        if (status == 0x9000) replay::check(type.data()[0] >= 8 && type.data()[0] <= 21, "a type outside 8..21");
    } else {
        // Resets write at most one reply's data; the answer of the common reset is four bytes.
        replay::Guarded answer(255);
        replay::Guarded length(1, 0x5A);
        status = MEM_Reset(handle, length.data(), answer.data());
        answer.check_guards();
        length.check_guards();
    }
    replay::check(status >= 0 && status <= 0xFFFF, "status is 16 bits");
    if (replay::went_silent()) replay::check(status != 0x9000, "0x9000 from a reader that went silent");
    if (replay::busy_program_not_run()) replay::check(status != 0x9000, "0x9000 over a program the reader did not run");
    CT_close(handle);
    return 0;
}
