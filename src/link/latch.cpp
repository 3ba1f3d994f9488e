// SPDX-License-Identifier: MIT
#include "link/latch.h"

#include "link/status.h"

namespace tarniv::link {

namespace {

struct LatchState {
    int depth = 0;
    bool tripped = false;
};

thread_local LatchState state;
thread_local unsigned no_replies = 0;

}  // namespace

void note_no_reply() {
    ++no_replies;
    if (state.depth > 0) state.tripped = true;
}

void note_unusable_reply() {
    if (state.depth > 0) state.tripped = true;
}

unsigned no_reply_count() { return no_replies; }

bool exchanges_stopped() { return state.depth > 0 && state.tripped; }

DeadLinkLatch::DeadLinkLatch() : outermost_(state.depth == 0) {
    if (outermost_) state.tripped = false;
    ++state.depth;
}

DeadLinkLatch::~DeadLinkLatch() {
    --state.depth;
    if (outermost_) state.tripped = false;
}

bool DeadLinkLatch::tripped() const { return state.tripped; }

int DeadLinkLatch::finish(int status) const { return status == kSwOk && state.tripped ? kSwNoAnswer : status; }

}  // namespace tarniv::link
