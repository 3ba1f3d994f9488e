// The static core's memory-card hook (tarniv_core.h): the AT88SC1608 kind
// card's fuse byte, held like every memory-card export's call.
#include "link/status.h"
#include "mem/families/at1608/at1608.h"
#include "mem/frame/call.h"
#include "tarniv_core.h"

namespace tarniv::core {

namespace {
constexpr uint8_t kAt1608Type = 21;
}  // namespace

int read_fuse_byte(int handle, uint8_t* fuse_byte) {
    const mem::MemCall c(handle);
    if (!c.open() || fuse_byte == nullptr) return kSwFailed;
    // Another card would take the fuse read for some command of its own.
    if (c.card_type() != kAt1608Type) return kSwNoAnswer;
    uint8_t f = 0;
    const int status = c.finish(mem::at1608::read_fuse_byte(c.record(), &f));
    if (status == kSwOk) *fuse_byte = f;
    return status;
}

}  // namespace tarniv::core
