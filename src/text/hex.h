// SPDX-License-Identifier: MIT
// Hexadecimal text: one character per half byte, high half first; output in
// upper case and zero-terminated.
#pragma once

#include <cstddef>

namespace tarniv::text {

// The value of one text character. Digits are themselves; every other
// character is taken as a letter (A-F and a-f give 10-15) and reduced to four
// bits, so nothing is refused: "G" gives 0, a space or the zero character 9.
inline unsigned hex_value(char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const unsigned char v = (c >= '0' && c <= '9') ? static_cast<unsigned char>(c - 0x30)
                                                   : static_cast<unsigned char>(c - 0x37);
    return v & 0x0F;
}

// Converts `chars` characters (an even count) into chars / 2 bytes.
void hex_to_bytes(unsigned char* bytes, const char* text, std::size_t chars);

// Writes 2 * count characters and the zero character.
void bytes_to_hex(char* text, const unsigned char* bytes, std::size_t count);

}  // namespace tarniv::text
