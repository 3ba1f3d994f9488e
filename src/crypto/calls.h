// SPDX-License-Identifier: MIT
// The byte-buffer DES, MAC and SHA-1 calls behind their exports. The exports
// are thin wrappers over these, and the library's other callers (the
// hexadecimal twins) call these, not the exports: no export calls another.
#pragma once

namespace tarniv::crypto {

// SingleDES / TripleDES: pads data in place to whole blocks, enciphers when
// the low byte of mode is 1 (deciphers otherwise); returns the padded count
// (TripleDES: in 16 bits), 0 for a missing buffer.
int single_des(int mode, const unsigned char* key, unsigned int length, unsigned char* data, unsigned char* output);
int triple_des(int mode, const unsigned char* key, unsigned int length, unsigned char* data, unsigned char* output);
// SingleMAC / TripleMAC: ISO/IEC 9797-1 algorithms 1 and 3 with padding
// method 2 written in place; returns 8, 0 for a missing buffer.
int single_mac(const unsigned char* key, const unsigned char* iv, unsigned int length, unsigned char* data,
               unsigned char* mac);
int triple_mac(const unsigned char* key, const unsigned char* iv, unsigned int length, unsigned char* data,
               unsigned char* mac);
// SHA1: a negative length hashes nothing; a missing digest buffer, or data
// missing for a positive length, computes nothing.
void sha1_call(const unsigned char* data, int length, unsigned char* digest);

}  // namespace tarniv::crypto
