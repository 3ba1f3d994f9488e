// SPDX-License-Identifier: MIT
// CHexToBin and BinToCHex.
#include "text/hex.h"

#include "tarniv.h"

namespace tarniv::text {

void hex_to_bytes(unsigned char* bytes, const char* text, std::size_t chars) {
    for (std::size_t i = 0; i + 1 < chars; i += 2)
        bytes[i / 2] = static_cast<unsigned char>(hex_value(text[i]) << 4 | hex_value(text[i + 1]));
}

void bytes_to_hex(char* text, const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    text[2 * count] = '\0';
}

}  // namespace tarniv::text

extern "C" {

TARNIV_API unsigned char* TARNIV_STDCALL CHexToBin(unsigned char* bytes, const char* text, int text_length) {
    // Without both buffers nothing is converted, and the null result says so.
    if (bytes == nullptr || text == nullptr) return nullptr;
    if (text_length <= 0) return bytes;
    const std::size_t n = static_cast<std::size_t>(text_length);
    tarniv::text::hex_to_bytes(bytes, text, n & ~std::size_t{1});
    // An odd count takes the low half of its last byte from the character
    // after the counted text (the terminator of a zero-terminated text).
    if (n & 1)
        bytes[n / 2] =
            static_cast<unsigned char>(tarniv::text::hex_value(text[n - 1]) << 4 | tarniv::text::hex_value(text[n]));
    return bytes;
}

TARNIV_API char* TARNIV_STDCALL BinToCHex(char* text, const unsigned char* bytes, int count) {
    if (text == nullptr || bytes == nullptr) return nullptr;  // nothing written
    tarniv::text::bytes_to_hex(text, bytes, count > 0 ? static_cast<std::size_t>(count) : 0);
    return text;
}

}  // extern "C"
