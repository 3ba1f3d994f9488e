// SPDX-License-Identifier: MIT
// The static core's memory-card hooks (tarniv_core.h): the AT88SC1608 kind
// card's fuse byte, the handle's card type and the SLE4442 and SLE4428
// kinds' error counters, held like every memory-card export's call.
#include <bit>

#include "link/status.h"
#include "mem/families/at1608/at1608.h"
#include "mem/families/sle4428/sle4428.h"
#include "mem/families/sle4442/sle4442.h"
#include "mem/frame/call.h"
#include "tarniv_core.h"

namespace tarniv::core {

namespace {
constexpr uint8_t kAt1608Type = 21;
constexpr uint8_t kSle4428Type = 9;
constexpr uint8_t kSle4442Type = 10;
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

int card_type(int handle, uint8_t* type_code) {
    const mem::MemCall c(handle);
    if (!c.open() || type_code == nullptr) return kSwFailed;
    *type_code = c.card_type();
    return kSwOk;
}

int read_error_counter(int handle, uint8_t* attempts) {
    const mem::MemCall c(handle);
    if (!c.open() || attempts == nullptr) return kSwFailed;
    uint8_t counter = 0;
    int status = kSwNoAnswer;
    if (c.card_type() == kSle4442Type) {
        // Security memory: the counter, then the code bytes (which stay here).
        uint8_t security[mem::sle4442::kSecurityBytes] = {};
        status = mem::sle4442::read_security(c.record(), security);
        counter = security[0] & mem::sle4442::kCounterAttempts;
    } else if (c.card_type() == kSle4428Type) {
        status = mem::sle4428::read(c.record(), mem::sle4428::kCounterAddress, 1, &counter);
    } else {
        return kSwNoAnswer;
    }
    status = c.finish(status);
    if (status == kSwOk) *attempts = static_cast<uint8_t>(std::popcount(counter));
    return status;
}

}  // namespace tarniv::core
