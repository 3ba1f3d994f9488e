// SPDX-License-Identifier: MIT
// The virtual reader's handling of what a library sends it: any sequence of
// commands (each as a length byte and its bytes) to the firmware with a
// processor card and a memory card in, through the fault wrapper. Every block
// it answers must fit the one-byte length of the link's frames.
#include <cstdint>
#include <memory>

#include "emu/cards/registry.h"
#include "emu/firmware/firmware.h"
#include "emu/link/faults.h"

using namespace tarniv::emu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Firmware firmware;
    static const char* const kCards[] = {"sle4442", "sle4428"};
    auto memory = make_card(parse_card_choice(kCards[data[0] & 1]));
    auto processor = make_card(parse_card_choice("processor"));
    processor->insert(firmware);
    memory->insert(firmware);
    FaultPlan plan;
    plan.busy_count = (data[0] >> 1) & 3;
    FaultyResponder responder(firmware, plan);
    for (size_t at = 1; at < size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        Bytes command(data + at + 1, data + at + 1 + n);
        at += 1 + n;
        const Response response = responder.respond(command);
        for (const Block& block : response)
            if (block.inf.size() > 255) __builtin_trap();
    }
    memory->to_image(firmware);
    return 0;
}
