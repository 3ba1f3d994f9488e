// SPDX-License-Identifier: MIT
// The dead-link latch: one operation made of many exchanges stops at the
// first exchange that got no reply at all.
//
// A memory-card operation sends program after program, and a family judges
// each reply by its length and bytes. Against a reader that has gone silent
// every program would wait out its full time-out, and an operation that ends
// "whatever the card answers" could even report success. So the memory-card
// frame arms a latch for the length of one call: the first exchange whose
// transport failed (no reply, a reply cut short, a wrong check byte, a
// message too short to carry a status) sets it, every later exchange of that
// call on this thread returns 0xFFFF with no data at once, and the call's
// success becomes 0x6FF0. A reply that arrived whole is never a failure of the
// link, whatever its data-line bytes say.
#pragma once

namespace tarniv::link {

// Called by a transport when an exchange ends without a whole reply.
void note_no_reply();

// Called by a layer above the transport when a whole reply cannot be the
// answer to what was sent (a reader program that did not run): the call stops
// as for a reply that never came, but the reply is not counted as missing.
void note_unusable_reply();

// Whether an armed latch on this thread has been set: the exchange is not sent.
bool exchanges_stopped();

// How many exchanges on this thread have ended without a whole reply, latch or
// not: the exchange trace tells by it a reply that came (whatever its status
// word) from a link that brought none.
unsigned no_reply_count();

// Arms the latch on this thread while it lives. Latches nest: an inner one
// shares the outer one's state, so a call inside a call stops with it.
class DeadLinkLatch {
public:
    DeadLinkLatch();
    ~DeadLinkLatch();
    DeadLinkLatch(const DeadLinkLatch&) = delete;
    DeadLinkLatch& operator=(const DeadLinkLatch&) = delete;

    bool tripped() const;
    // The call's result: 0x6FF0 for a success over a link that died during
    // the call; any failure the procedure reported stays as it is.
    int finish(int status) const;

private:
    bool outermost_;
};

}  // namespace tarniv::link
