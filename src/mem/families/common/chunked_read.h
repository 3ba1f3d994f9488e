// SPDX-License-Identifier: MIT
// Taking in the bytes a card is sending out, exchange after exchange.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "link/status.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem::chunked {

// What a chunk that did not come whole answers: in the middle of the read,
// and as the read's last chunk.
struct Failure {
    int middle = kSwNoAnswer;
    int last = kSwNoAnswer;
};

// Reads `length` units in chunks of at most `chunk`. `exchange(done, n, last)`
// sends what brings units [done, done + n) and returns the reply that carries
// them, which must hold exactly `reply_per_unit` x n bytes; `take(done, reply, n)`
// stores them. The first chunk that does not come whole ends the read (what
// came before it is stored).
template <class Exchange, class Take>
int read(int length, int chunk, Exchange exchange, Take take, Failure failure = {}, int reply_per_unit = 1) {
    for (int done = 0; done < length;) {
        const int n = std::min(chunk, length - done);
        const bool last = done + n == length;
        const Reply r = exchange(done, n, last);
        if (r.data_length != reply_per_unit * n) return last ? failure.last : failure.middle;
        take(done, r, n);
        done += n;
    }
    return kSwOk;
}

// The usual ways of storing a chunk.
inline auto as_sent(uint8_t* out) {
    return [out](int done, const Reply& r, int n) { std::memcpy(out + done, r.data, static_cast<size_t>(n)); };
}
// For the cards that send the most significant bit first.
inline auto reversed(uint8_t* out) {
    return [out](int done, const Reply& r, int n) {
        for (int i = 0; i < n; ++i) out[done + i] = reverse_bits(r.data[i]);
    };
}
// One reply byte per bit: 1 for any byte that is not 0.
inline auto as_bits(uint8_t* out) {
    return [out](int done, const Reply& r, int n) {
        for (int i = 0; i < n; ++i) out[done + i] = r.data[i] != 0 ? 1 : 0;
    };
}

// The exchange of the many reads whose chunk is one program made from its length.
template <class ProgramFor>
auto each_program(ReaderHandle* record, ProgramFor program_for) {
    return [record, program_for](int, int n, bool) { return send(record, program_for(n)); };
}

}  // namespace tarniv::mem::chunked
