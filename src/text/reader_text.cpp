// SPDX-License-Identifier: MIT
// ICC_tsi_apiVB, ICC_tsi_apiT0VB, ICC_resetVB: the reader calls with their
// byte inputs and outputs as upper-case hexadecimal text.
//
// Command texts longer than the work buffers can take (510 characters for one
// exchange, 1000 for the T=0 call) are refused with 0x6700 before anything is
// sent, and the reply comes back as the empty text with length 0.
#include <cstdint>

#include "icc/t0.h"
#include "link/commands.h"
#include "link/handle.h"
#include "link/reader.h"
#include "link/status.h"
#include "platform/platform.h"
#include "tarniv.h"
#include "text/hex.h"

namespace {

using namespace tarniv;

constexpr int kApiTextLimit = 2 * reader::kMaxExchangeBytes;  // 510
constexpr int kT0TextLimit = 1000;

// The length of a zero-ended text, looking no further than limit + 1 characters.
int bounded_length(const char* text, int limit) {
    int n = 0;
    while (n <= limit && text[n] != '\0') ++n;
    return n;
}

void empty_reply(int* reply_text_length, char* reply_text) {
    *reply_text_length = 0;
    reply_text[0] = '\0';
}

}  // namespace

extern "C" {

TARNIV_API int TARNIV_STDCALL ICC_tsi_apiVB(int handle, int /*ignored*/, const char* command_text,
                                            int* reply_text_length, char* reply_text) {
    const registry::Lease lease(handle);
    ReaderHandle* record = lease.record();
    if (reply_text_length == nullptr || reply_text == nullptr) return kSwFailed;  // nothing sent
    volatile int status = kSwFailed;
    const bool guarded = platform::run_guarded([&] {
        const int t = command_text == nullptr ? 0 : bounded_length(command_text, kApiTextLimit);
        if (t > kApiTextLimit) {
            empty_reply(reply_text_length, reply_text);
            status = kSwWrongLength;
            return;
        }
        uint8_t command[reader::kMaxExchangeBytes + 1];
        uint8_t reply[256];
        uint8_t reply_length = 0;
        // An odd last half byte is not sent, so it need not be converted.
        text::hex_to_bytes(command, command_text, t & ~1);
        // Any handle value that is not open gets 0xFFFF and the empty text.
        status = record == nullptr ? kSwFailed : exchange(record, t / 2, command, &reply_length, reply) & 0xFFFF;
        text::bytes_to_hex(reply_text, reply, reply_length);
        *reply_text_length = 2 * reply_length;
    });
    // A fault while the reply text was written must not pass for the card's status.
    return guarded ? status : kSwFailed;
}

TARNIV_API int TARNIV_STDCALL ICC_tsi_apiT0VB(int handle, int /*ignored*/, const char* command_text,
                                              int* reply_text_length, char* reply_text) {
    const registry::Lease lease(handle);
    ReaderHandle* record = lease.record();
    if (reply_text_length == nullptr || reply_text == nullptr) return kSwFailed;  // nothing sent
    volatile int status = kSwFailed;
    const bool guarded = platform::run_guarded([&] {
        const int t = command_text == nullptr ? 0 : bounded_length(command_text, kT0TextLimit);
        if (t > kT0TextLimit) {
            empty_reply(reply_text_length, reply_text);
            status = kSwWrongLength;
            return;
        }
        uint8_t command[kT0TextLimit / 2];
        uint8_t reply[256];
        int reply_length = 0;
        text::hex_to_bytes(command, command_text, t & ~1);
        status = record == nullptr
                     ? kSwFailed
                     : icc::t0_exchange(record, static_cast<unsigned>(t / 2), command, &reply_length, reply) & 0xFFFF;
        text::bytes_to_hex(reply_text, reply, reply_length);
        *reply_text_length = 2 * reply_length;
    });
    return guarded ? status : kSwFailed;
}

TARNIV_API int TARNIV_STDCALL ICC_resetVB(int handle, int* reply_text_length, char* reply_text) {
    const registry::Lease lease(handle);
    ReaderHandle* record = lease.record();
    if (reply_text_length == nullptr || reply_text == nullptr) return kSwFailed;  // nothing sent
    volatile int status = kSwFailed;
    const bool guarded = platform::run_guarded([&] {
        uint8_t reply[reader::kMaxExchangeBytes];
        uint8_t reply_length = 0;
        status = record == nullptr ? kSwFailed
                                   : exchange(record, sizeof reader::kCardReset, reader::kCardReset, &reply_length, reply) &
                                         0xFFFF;
        text::bytes_to_hex(reply_text, reply, reply_length);
        *reply_text_length = 2 * reply_length;
    });
    return guarded ? status : kSwFailed;
}

}  // extern "C"
