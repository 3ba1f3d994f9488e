// ICC_tsi_apiVB, ICC_tsi_apiT0VB, ICC_resetVB: the reader calls with their
// byte inputs and outputs as upper-case hexadecimal text.
//
// Command texts longer than the work buffers can take (510 characters for one
// exchange, 1000 for the T=0 call) are refused with 0x6700 before anything is
// sent, and the reply comes back as the empty text with length 0.
#include <cstdint>

#include "link/commands.h"
#include "link/status.h"
#include "platform/platform.h"
#include "tarniv.h"

namespace {

using namespace tarniv;

constexpr int kApiTextLimit = 2 * reader::kMaxExchangeBytes;  // 510
constexpr int kT0TextLimit = 1000;

// Half-byte value of one text character: digits from '0', everything else
// from 'A' - 10, on 8 bits; only the low four bits count. Letters of either
// case come out right and no character is refused.
uint8_t half_byte(char ch) {
    const uint8_t code = static_cast<uint8_t>(ch);
    const uint8_t v = (ch >= '0' && ch <= '9') ? static_cast<uint8_t>(code - 0x30) : static_cast<uint8_t>(code - 0x37);
    return v & 0x0F;
}

// ceil(length / 2) bytes; with an odd length the last low half comes from the
// character after the counted text (the terminator of a zero-ended text).
void hex_to_bytes(uint8_t* out, const char* text, int length) {
    for (int i = 0; 2 * i < length; ++i)
        out[i] = static_cast<uint8_t>(half_byte(text[2 * i]) << 4 | half_byte(text[2 * i + 1]));
}

void bytes_to_hex(char* out, const uint8_t* bytes, int count) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[2 * count] = '\0';
}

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
    volatile int status = kSwFailed;
    platform::run_guarded([&] {
        const int t = command_text == nullptr ? 0 : bounded_length(command_text, kApiTextLimit);
        if (t > kApiTextLimit) {
            empty_reply(reply_text_length, reply_text);
            status = kSwWrongLength;
            return;
        }
        uint8_t command[reader::kMaxExchangeBytes + 1];
        uint8_t reply[256];
        uint8_t reply_length = 0;
        hex_to_bytes(command, command_text, t);
        // An odd last half byte is converted but not sent.
        status = ICC_tsi_api(handle, t / 2, command, &reply_length, reply) & 0xFFFF;
        bytes_to_hex(reply_text, reply, reply_length);
        *reply_text_length = 2 * reply_length;
    });
    return status;
}

TARNIV_API int TARNIV_STDCALL ICC_tsi_apiT0VB(int handle, int /*ignored*/, const char* command_text,
                                              int* reply_text_length, char* reply_text) {
    volatile int status = kSwFailed;
    platform::run_guarded([&] {
        const int t = command_text == nullptr ? 0 : bounded_length(command_text, kT0TextLimit);
        if (t > kT0TextLimit) {
            empty_reply(reply_text_length, reply_text);
            status = kSwWrongLength;
            return;
        }
        uint8_t command[kT0TextLimit / 2];
        uint8_t reply[256];
        int reply_length = 0;
        hex_to_bytes(command, command_text, t);
        status = ICC_tsi_apiT0(handle, static_cast<unsigned>(t / 2), command, &reply_length, reply) & 0xFFFF;
        bytes_to_hex(reply_text, reply, reply_length);
        *reply_text_length = 2 * reply_length;
    });
    return status;
}

TARNIV_API int TARNIV_STDCALL ICC_resetVB(int handle, int* reply_text_length, char* reply_text) {
    volatile int status = kSwFailed;
    platform::run_guarded([&] {
        uint8_t reply[reader::kMaxExchangeBytes];
        uint8_t reply_length = 0;
        status = ICC_reset(handle, &reply_length, reply) & 0xFFFF;
        bytes_to_hex(reply_text, reply, reply_length);
        *reply_text_length = 2 * reply_length;
    });
    return status;
}

}  // extern "C"
