// SPDX-License-Identifier: MIT
// MEM_AT1608_Auth: the export of the AT88SC1608 kind's mutual authentication
// (the procedure itself is the family's, mem/families/at1608/auth.cpp).
#include <cstdint>

#include "link/handle.h"
#include "link/latch.h"
#include "link/status.h"
#include "mem/families/at1608/at1608.h"
#include "mem/families/common/secret.h"
#include "platform/platform.h"
#include "tarniv.h"

using namespace tarniv;
using namespace tarniv::mem;

extern "C" {

// No handle or card type check of its own: an exchange on a value that is not
// an open reader fails and shows as a wrong reply. The caller's two buffers
// are taken in under the fault guard, before anything is sent.
TARNIV_API int TARNIV_STDCALL MEM_AT1608_Auth(int handle, const unsigned char* host_random,
                                              const unsigned char* secret_seed) {
    if (host_random == nullptr || secret_seed == nullptr) return kSwFailed;  // nothing sent
    uint8_t random[8], seed[8];
    if (!platform::run_guarded([&] {
            // Byte by byte: a null pointer must fault here, inside the guard.
            const volatile unsigned char* r = host_random;
            const volatile unsigned char* k = secret_seed;
            for (int i = 0; i < 8; ++i) random[i] = r[i];
            for (int i = 0; i < 8; ++i) seed[i] = k[i];
        })) {
        wipe(seed, sizeof seed);
        return kSwFailed;
    }
    // Held for the call, as every memory-card export holds it: a close from
    // another thread waits, and a reader gone silent stops the exchanges.
    const registry::Lease lease(handle);
    const link::DeadLinkLatch latch;
    const int status = latch.finish(at1608::authenticate(lease.record(), random, seed));
    wipe(seed, sizeof seed);
    return status;
}

}  // extern "C"
