// SPDX-License-Identifier: MIT
// Every memory-card family's reply judging, driven through the exports by the
// routing table itself: the input picks a type code among those the table
// serves and one of its operations, their arguments, and the reader's
// replies (the head: session.h). A family added to the table is fuzzed with
// no change here.
//
// Checks: output buffers are written only inside the length asked for, input
// buffers are never written, and no call yields 0x9000 when the reader fell
// silent during it, or answered busy (6F F0) to one of its programs and never
// ran it. fuzz/seeds/mem_families/ holds healthy sessions of every family
// recorded from the virtual reader (record_replay_seeds), so the busy answer
// lands deep in real procedures.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/replay/replay.h"
#include "fuzz/replay/session.h"
#include "tarniv.h"

using namespace tarniv;
using namespace tarniv::replay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (cells().empty() || size < kHeadBytes) return 0;
    const Head h = read_head(data);
    const bool usb = h.flags & kFlagUsb;
    start(data + kHeadBytes, size - kHeadBytes, usb);
    const int handle = usb ? CT_open("usb4", 1, 0) : CT_open("COM1", 9600, 'E');
    if (handle == -1) return 0;
    MEM_SetType(handle, h.cell.type);
    const bool verbose = std::getenv("REPLAY_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr, "type %d op %s address %d length %d key 0x%02X %s%s busy %d\n", h.cell.type,
                     op_name(h.cell.op), h.address, h.length, h.key_code, usb ? "usb" : "serial",
                     h.flags & kFlagVerifyFirst ? " verify-first" : "", h.busy);
    busy_at(h.busy);

    replay::Guarded out(out_room(h));
    std::vector<uint8_t> in(in_room(h), kWriteFill);
    const std::vector<uint8_t> in_before = in;
    replay::Guarded code(16, 0);
    std::copy(kCode, kCode + 16, code.data());
    std::vector<uint8_t> old_code(kCode, kCode + 16), new_code(kNewCode, kNewCode + 16);

    // Where the replay stood when the call began.
    bool silent_before = false;
    size_t first_write = 0;
    run_calls(
        handle, h, {out.data(), in.data(), code.data(), old_code.data(), new_code.data()},
        [&] {
            silent_before = went_silent();
            first_write = writes().size();
        },
        [&](int status) {
            if (verbose) std::fprintf(stderr, "status %04X\n", status);
            check(status >= 0 && status <= 0xFFFF, "status is 16 bits");
            if (went_silent() && !silent_before) check(status != 0x9000, "0x9000 from a reader that went silent");
            if (busy_program_not_run() && static_cast<size_t>(busy_write_index()) >= first_write)
                check(status != 0x9000, "0x9000 over a program the reader did not run");
        });
    out.check_guards();
    code.check_guards();
    check(in == in_before, "an input buffer was written");
    CT_close(handle);
    return 0;
}
