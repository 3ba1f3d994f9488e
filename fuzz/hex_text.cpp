// SPDX-License-Identifier: MIT
// Hexadecimal text from callers: the converters and the text twins must never
// read or write outside the buffers they are given, whatever the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "tarniv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated copy
    const int length = static_cast<int>(std::strlen(text.c_str()));
    unsigned char bytes[1200];
    if (length <= 2000) CHexToBin(bytes, text.c_str(), length);
    char out[4100];
    BinToCHex(out, data, static_cast<int>(size < 2000 ? size : 2000));

    const char* key = "0123456789ABCDEFFEDCBA9876543210";
    char result[2100];
    SingleDESVB(1, key, length, text.c_str(), result);
    TripleDESVB(0, key, length, text.c_str(), result);
    SingleMACVB(key, key, length, text.c_str(), result);
    TripleMACVB(key, key, length, text.c_str(), result);
    SHA1VB(text.c_str(), 0, result);
    // Short or empty keys and initial values are read only to their end.
    SingleMACVB(text.c_str(), text.c_str(), length, text.c_str(), result);
    return 0;
}
