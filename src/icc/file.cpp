// SPDX-License-Identifier: MIT
// ICC_read_file, ICC_write_file: the card's current transparent file, moved in
// READ BINARY / WRITE BINARY commands of at most 176 bytes each.
//
// A length of 0 asks for nothing: nothing is sent and the result is 0x9000
// (for an open handle; any other handle value gets 0xFFFF as always).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "icc/iso7816.h"
#include "link/handle.h"
#include "link/reader.h"
#include "link/status.h"
#include "platform/platform.h"
#include "tarniv.h"

using namespace tarniv;

namespace {

// Only the low 16 bits of the offset are sent: P1 = bits 15-8, P2 = bits 7-0.
void file_header(uint8_t* out, uint8_t ins, uint32_t offset, unsigned chunk) {
    out[0] = icc::kClaInterindustry;
    out[1] = ins;
    out[2] = static_cast<uint8_t>(offset >> 8);
    out[3] = static_cast<uint8_t>(offset);
    out[4] = static_cast<uint8_t>(chunk);
}

int read_chunks(ReaderHandle* record, uint32_t offset, unsigned length, uint8_t* data) {
    uint8_t command[icc::kHeaderLength];
    uint8_t reply[256];
    while (length > 0) {
        const unsigned chunk = std::min(length, icc::kFileChunk);
        file_header(command, icc::kInsReadBinary, offset, chunk);
        uint8_t got = 0;
        // Through a work buffer: an exchange may bring up to 255 bytes, the
        // caller's buffer has room for this chunk only.
        const int status = exchange(record, sizeof command, command, &got, reply);
        // What came is stored whatever the status (a card at the end of its
        // file sends the bytes it has with 62 82).
        if (status != kSwFailed) std::memcpy(data, reply, std::min<unsigned>(got, chunk));
        if (status != kSwOk) return status;
        // A card that stops short yet reports success has not filled the
        // caller's buffer: say so rather than return 0x9000 over stale bytes.
        if (got < chunk) return kSwEndOfData;
        length -= chunk;
        offset += chunk;
        data += chunk;
    }
    return kSwOk;
}

int write_chunks(ReaderHandle* record, uint32_t offset, unsigned length, const uint8_t* data) {
    uint8_t command[icc::kHeaderLength + icc::kFileChunk];
    uint8_t reply[256];
    while (length > 0) {
        const unsigned chunk = std::min(length, icc::kFileChunk);
        file_header(command, icc::kInsWriteBinary, offset, chunk);
        std::memcpy(command + icc::kHeaderLength, data, chunk);
        uint8_t got = 0;
        const int status = exchange(record, static_cast<int>(icc::kHeaderLength + chunk), command, &got, reply);
        if (status != kSwOk) return status;
        length -= chunk;
        offset += chunk;
        data += chunk;
    }
    return kSwOk;
}

}  // namespace

extern "C" {

TARNIV_API int TARNIV_STDCALL ICC_read_file(int handle, int offset, unsigned int length, unsigned char* data) {
    const registry::Lease lease(handle);
    if (!lease || (data == nullptr && length > 0)) return kSwFailed;  // a length of 0 needs no buffer
    volatile int status = kSwFailed;
    platform::run_guarded([&] { status = read_chunks(lease.record(), static_cast<uint32_t>(offset), length, data); });
    return status;
}

TARNIV_API int TARNIV_STDCALL ICC_write_file(int handle, int offset, unsigned int length,
                                             const unsigned char* data) {
    const registry::Lease lease(handle);
    if (!lease || (data == nullptr && length > 0)) return kSwFailed;  // a length of 0 needs no buffer
    volatile int status = kSwFailed;
    platform::run_guarded([&] { status = write_chunks(lease.record(), static_cast<uint32_t>(offset), length, data); });
    return status;
}

}  // extern "C"
