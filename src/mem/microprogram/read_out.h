// Taking in the bytes a card is sending out, program after program.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "link/status.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem {

// Reads `length` bytes in programs of at most `chunk_bytes` samples' worth,
// each made by `program_for(n)` and required to bring exactly its n bytes;
// 0x6FF0 at the first reply that does not (what came before it is stored).
template <class ProgramFor>
int read_out(ReaderHandle* record, uint8_t* out, int length, int chunk_bytes, ProgramFor program_for) {
    for (int done = 0; done < length;) {
        const int n = std::min(chunk_bytes, length - done);
        const Reply r = send(record, program_for(n));
        if (r.data_length != n) return kSwNoAnswer;
        std::memcpy(out + done, r.data, static_cast<size_t>(n));
        done += n;
    }
    return kSwOk;
}

}  // namespace tarniv::mem
