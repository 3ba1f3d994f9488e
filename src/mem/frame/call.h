// SPDX-License-Identifier: MIT
// One memory-card call from its export's entry to its return: what every
// MEM_ export holds while the family procedure runs.
//
// - a Lease on the handle, so a CT_close from another thread waits for the
//   call instead of freeing the record under it;
// - the handle's card type, read afresh under the fault guard;
// - the dead-link latch (link/latch.h): the first exchange that gets no reply
//   (or an answer no program gives, mem/microprogram/program.h) stops the
//   call's later exchanges, and finish() turns a success over a dead link
//   into 0x6FF0;
// - a card left part-way: a call whose link failed may have left the card in
//   the middle of a command (an SLE4442 still waiting for its clock pulses
//   reads from wherever its address counter stands, and takes the next bytes
//   as part of that command). The record remembers it, and the next call
//   first gives the card its family's own reset; only when that reset got
//   its replies does the call go on, else it stops as over a dead link. A
//   session without link failures never sends that reset.
// Family procedures see none of this: they keep their shape, and a family
// added to the routing table gets it without a line of its own.
#pragma once

#include <cstdint>

#include "link/handle.h"
#include "link/latch.h"
#include "mem/frame/frame.h"
#include "mem/microprogram/program.h"
#include "platform/platform.h"

namespace tarniv::mem {

// The reset of types 9 to 18, as MEM_Reset sends it: reset pulse with one
// clock, 32 answer bits, status trailer.
constexpr Program kResyncCommonReset = [] {
    Program p;
    p.reset_and_read_answer().status_trailer();
    return p;
}();
static_assert(kResyncCommonReset.ok() && kResyncCommonReset.lc() == 0x10);

class MemCall {
public:
    explicit MemCall(int handle) : lease_(handle) {
        ReaderHandle* record = lease_.record();
        if (record == nullptr) return;
        uint8_t type = kCardTypeUnknown;
        if (!platform::run_guarded([&] { type = *static_cast<volatile uint8_t*>(&record->card_type); })) return;
        type_ = type;
        open_ = true;
        if (record->card_state_unknown.load()) resync(record);
    }
    MemCall(const MemCall&) = delete;
    MemCall& operator=(const MemCall&) = delete;

    // False for a value that is not an open reader (the export answers 0xFFFF).
    bool open() const { return open_; }
    ReaderHandle* record() const { return lease_.record(); }
    uint8_t card_type() const { return type_; }

    int finish(int status) const {
        if (latch_.tripped() && open_) record()->card_state_unknown.store(true);
        return latch_.finish(status);
    }

private:
    // The family's own way back (its bus recovery or its reset, answer not
    // kept): a card that answers it at all has left whatever command it was in. A reset whose link failed trips
    // the latch, so the call's own exchanges are not sent.
    void resync(ReaderHandle* record) const {
        const Route& r = route(type_);
        if (r.recover != nullptr) {
            r.recover(record);
        } else if (r.reset != nullptr) {
            uint8_t length = 0, answer[256] = {};
            r.reset(record, &length, answer);
        } else if (r.common_reset) {
            send(record, kResyncCommonReset);
        } else {
            return;  // no family to reset: detection will find out what is there
        }
        if (!latch_.tripped()) record->card_state_unknown.store(false);
    }

    registry::Lease lease_;
    link::DeadLinkLatch latch_;
    bool open_ = false;
    uint8_t type_ = kCardTypeUnknown;
};

}  // namespace tarniv::mem
