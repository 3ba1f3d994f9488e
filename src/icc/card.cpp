// SPDX-License-Identifier: MIT
// ICC_reset, ICC_present, ICC_set_NAD: what an application does before its
// first command to a processor card.
#include "link/commands.h"
#include "link/handle.h"
#include "link/reader.h"
#include "link/status.h"
#include "platform/platform.h"
#include "tarniv.h"

using namespace tarniv;

extern "C" {

TARNIV_API int TARNIV_STDCALL ICC_reset(int handle, unsigned char* reply_length, unsigned char* reply) {
    const registry::Lease lease(handle);
    ReaderHandle* record = lease.record();
    if (record == nullptr || reply_length == nullptr || reply == nullptr) return kSwFailed;
    return guarded_exchange(record, sizeof reader::kCardReset, reader::kCardReset, reply_length, reply);
}

TARNIV_API int TARNIV_STDCALL ICC_present(int handle) {
    const registry::Lease lease(handle);
    ReaderHandle* record = lease.record();
    if (record == nullptr) return kSwFailed;
    const NodeAddressOverride on_default(record, reader::kNadDefault);
    // Whatever card is there now, the next memory-card call detects it afresh.
    record->card_type = kCardTypeUnknown;
    uint8_t reply_length = 0;
    uint8_t reply[256];
    volatile int status = kSwFailed;
    platform::run_guarded([&] { status = read_setting(record, reader::kSettingPresence, 0, &reply_length, reply); });
    return status;
}

TARNIV_API void TARNIV_STDCALL ICC_set_NAD(int handle, int node_address) {
    const registry::Lease lease(handle);
    ReaderHandle* record = lease.record();
    if (record == nullptr) return;
    platform::run_guarded([&] { set_node_address(record, node_address); });
}

}  // extern "C"
