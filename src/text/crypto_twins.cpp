// SPDX-License-Identifier: MIT
// The hexadecimal-text twins of the DES, MAC and SHA-1 calls.
//
// Each twin converts its texts into work buffers on the stack, calls the
// byte-buffer call behind the export (crypto/calls.h) and returns its output
// as text. The work buffers bound
// the data texts (a data text longer than its limit is refused: the count
// comes back 0 with an empty result text, and no buffer is written beyond its
// end). SHA1VB alone allocates its data buffer, for the length of the call.
#include <cstring>
#include <new>

#include "crypto/calls.h"
#include "crypto/sha1.h"
#include "tarniv.h"
#include "text/hex.h"

namespace {

// Work buffer limits, in data text characters.
constexpr int kSingleDesTextLimit = 2000;  // 1000 bytes: padding never goes past 1000
constexpr int kTripleDesTextLimit = 400;   // 200 bytes
constexpr int kMacTextLimit = 1998;        // 999 bytes: the MAC padding adds at least one
constexpr std::size_t kDataBuffer = 1000;

// A key or initial value text of a fixed number of characters. A text that
// ends early is read only up to its terminator; the missing characters count
// as zero characters (half-byte value 9, what the terminator itself gives).
void fixed_text(unsigned char* bytes, const char* text, std::size_t chars) {
    char copy[32] = {};
    for (std::size_t i = 0; i < chars && text[i] != '\0'; ++i) copy[i] = text[i];
    tarniv::text::hex_to_bytes(bytes, copy, chars);
}

// The data text as bytes: only whole character pairs. An odd last character
// would form the byte just past the data, which the padding overwrites or the
// call never reads, so it is not converted (and the character after the
// counted text is never touched).
std::size_t data_text(unsigned char* bytes, const char* text, int chars) {
    const std::size_t n = static_cast<std::size_t>(chars) & ~std::size_t{1};
    tarniv::text::hex_to_bytes(bytes, text, n);
    return n / 2;
}

bool refuse(int chars, int limit, const char* text, char* result_text) {
    if (result_text == nullptr) return true;
    if (chars < 0 || chars > limit || (chars > 0 && text == nullptr)) {
        result_text[0] = '\0';
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

// Returns the number of result bytes.
TARNIV_API int TARNIV_STDCALL SingleDESVB(int mode, const char* key_text, int data_text_length,
                                          const char* data_text_in, char* result_text) {
    if (key_text == nullptr || refuse(data_text_length, kSingleDesTextLimit, data_text_in, result_text)) return 0;
    unsigned char key[8], data[kDataBuffer], result[kDataBuffer];
    fixed_text(key, key_text, 16);
    const std::size_t length = data_text(data, data_text_in, data_text_length);
    const int p = tarniv::crypto::single_des(mode, key, static_cast<unsigned>(length), data, result) & 0xFFFF;
    tarniv::text::bytes_to_hex(result_text, result, static_cast<std::size_t>(p));
    return p;
}

// Returns the number of result characters.
TARNIV_API int TARNIV_STDCALL TripleDESVB(int mode, const char* key_text, int data_text_length,
                                          const char* data_text_in, char* result_text) {
    if (key_text == nullptr || refuse(data_text_length, kTripleDesTextLimit, data_text_in, result_text)) return 0;
    unsigned char key[16], data[kTripleDesTextLimit / 2 + 8], result[kTripleDesTextLimit / 2 + 8];
    fixed_text(key, key_text, 32);
    const std::size_t length = data_text(data, data_text_in, data_text_length);
    const int p = tarniv::crypto::triple_des(mode, key, static_cast<unsigned>(length), data, result) & 0xFFFF;
    tarniv::text::bytes_to_hex(result_text, result, static_cast<std::size_t>(p));
    return 2 * p;
}

// The MAC text carries the whole 8-byte MAC, 16 characters, and the result is
// 16: twice the MAC length SingleMAC reports, as TripleMACVB forms it. So the
// result is again the number of characters written, and the two MAC twins
// answer alike (a text of only the first four bytes would report 16 while
// writing 8, and would drop half of the code the caller asked for).
TARNIV_API int TARNIV_STDCALL SingleMACVB(const char* key_text, const char* iv_text, int data_text_length,
                                          const char* data_text_in, char* mac_text) {
    if (key_text == nullptr || iv_text == nullptr || refuse(data_text_length, kMacTextLimit, data_text_in, mac_text))
        return 0;
    unsigned char key[8], iv[8], data[kDataBuffer], mac[8];
    fixed_text(key, key_text, 16);
    fixed_text(iv, iv_text, 16);
    const std::size_t length = data_text(data, data_text_in, data_text_length);
    const int n = tarniv::crypto::single_mac(key, iv, static_cast<unsigned>(length), data, mac);
    tarniv::text::bytes_to_hex(mac_text, mac, static_cast<std::size_t>(n));
    return 2 * n;
}

TARNIV_API int TARNIV_STDCALL TripleMACVB(const char* key_text, const char* iv_text, int data_text_length,
                                          const char* data_text_in, char* mac_text) {
    if (key_text == nullptr || iv_text == nullptr || refuse(data_text_length, kMacTextLimit, data_text_in, mac_text))
        return 0;
    unsigned char key[16], iv[8], data[kDataBuffer], mac[8];
    fixed_text(key, key_text, 32);
    fixed_text(iv, iv_text, 16);
    const std::size_t length = data_text(data, data_text_in, data_text_length);
    tarniv::crypto::triple_mac(key, iv, static_cast<unsigned>(length), data, mac);
    tarniv::text::bytes_to_hex(mac_text, mac, 8);
    return 16;
}

// 1 = digest written, 0 = nothing done (fewer than two characters, or no memory).
TARNIV_API int TARNIV_STDCALL SHA1VB(const char* data_text_in, int /*ignored*/, char* digest_text) {
    if (data_text_in == nullptr || digest_text == nullptr) return 0;
    const std::size_t bytes = std::strlen(data_text_in) / 2;
    if (bytes == 0) return 0;
    unsigned char* data = new (std::nothrow) unsigned char[bytes];
    if (data == nullptr) return 0;
    tarniv::text::hex_to_bytes(data, data_text_in, 2 * bytes);
    unsigned char digest[20];
    // The engine behind SHA1 directly: its count is not limited to an int.
    tarniv::crypto::sha1(data, bytes, digest);
    delete[] data;
    tarniv::text::bytes_to_hex(digest_text, digest, 20);
    return 1;
}

}  // extern "C"
