#include "mem/microprogram/program.h"

#include "link/reader.h"

namespace tarniv::mem {

Reply send(ReaderHandle* record, const Program& program) {
    Reply reply;
    if (record == nullptr || !program.ok()) return reply;
    uint8_t length = 0;
    const int status = exchange(record, program.size(), program.data(), &length, reply.data);
    reply.status = status;
    // A program's status is the sampled data line, so 0xFFFF is also the
    // ordinary answer of a high line: it cannot tell a link failure. The link
    // leaves the length at 0 whenever no reply arrived, and that is what the
    // families' length checks rely on.
    reply.data_length = length;
    return reply;
}

}  // namespace tarniv::mem
