// SPDX-License-Identifier: MIT
#include "mem/microprogram/program.h"

#include "link/latch.h"
#include "link/reader.h"

namespace tarniv::mem {

namespace {

// Level changes in the 16 samples of a status word, in the order they were
// taken: bit 0 of the first status byte first.
int level_changes(int status) {
    const int samples = ((status >> 8) & 0xFF) | ((status & 0xFF) << 8);
    int changes = 0;
    for (int i = 1; i < 16; ++i) changes += ((samples >> i) & 1) != ((samples >> (i - 1)) & 1) ? 1 : 0;
    return changes;
}

}  // namespace

bool ran(const Program& program, int status) {
    return !program.status_is_line_level() || level_changes(status) <= 1;
}

Reply send(ReaderHandle* record, const Program& program) {
    Reply reply;
    if (record == nullptr || !program.ok()) return reply;
    uint8_t length = 0;
    const int status = exchange(record, program.size(), program.data(), &length, reply.data);
    // A program's status is the sampled data line, so 0xFFFF is also the
    // ordinary answer of a high line: it cannot tell a link failure. The link
    // leaves the length at 0 whenever no reply arrived, and that is what the
    // families' length checks rely on.
    if (!ran(program, status)) {
        link::note_unusable_reply();
        return Reply{};
    }
    reply.status = status;
    reply.data_length = length;
    return reply;
}

}  // namespace tarniv::mem
