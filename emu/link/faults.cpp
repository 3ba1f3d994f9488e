// SPDX-License-Identifier: MIT
#include "emu/link/faults.h"

namespace tarniv::emu {

Response FaultyResponder::respond(const Bytes& command) {
    uint32_t n;
    bool pull_now = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        n = ++count_;
        if (plan_.pull_after != 0 && !pulled_ && n > plan_.pull_after) {
            pulled_ = true;
            pull_now = true;
        }
    }
    // The card leaves between the Nth command and the next one: this command
    // already meets an empty slot.
    if (pull_now && pull_) pull_();

    Response response;
    if (n <= plan_.busy_count) {
        response = {reply_block({}, 0x6FF0)};
    } else {
        response = inner_.respond(command);
    }
    for (Block& block : response) {
        if (plan_.drop_every != 0 && n % plan_.drop_every == 0) block.cut = block.cut + 1;
        if (plan_.corrupt_every != 0 && n % plan_.corrupt_every == 0) block.corrupt_lrc = true;
        block.delay_ms += plan_.delay_ms;
        if (plan_.trickle_ms != 0) block.byte_gap_ms = plan_.trickle_ms;
    }
    // A reader that keeps the line alive while the card works: empty blocks
    // straight ahead of the answer, with no pause between them.
    if (plan_.empty_blocks != 0 && !response.empty())
        response.insert(response.begin(), plan_.empty_blocks, Block{});
    return response;
}

}  // namespace tarniv::emu
