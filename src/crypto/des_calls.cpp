// SPDX-License-Identifier: MIT
// The exported DES calls: the schedule and single-block calls, and the buffer
// and MAC operations.
#include <cstdint>
#include <cstring>

#include "crypto/calls.h"
#include "crypto/des.h"
#include "tarniv.h"

using tarniv::crypto::DesDirection;

namespace {

// The padded length of the ECB calls: a partial last block is completed with
// 80 00 ..; an exact multiple of 8 is left as it is.
uint64_t pad_ecb(unsigned char* data, uint32_t length) {
    const uint64_t padded = (static_cast<uint64_t>(length) + 7) & ~uint64_t{7};
    if (padded != length) {
        data[length] = 0x80;
        std::memset(data + length + 1, 0, static_cast<std::size_t>(padded - length - 1));
    }
    return padded;
}

// ISO/IEC 9797-1 padding method 2: always 80 00 .., a whole block when the
// length is already a multiple of 8.
uint64_t pad_mac(unsigned char* data, uint32_t length) {
    const uint64_t padded = (static_cast<uint64_t>(length) / 8 + 1) * 8;
    data[length] = 0x80;
    std::memset(data + length + 1, 0, static_cast<std::size_t>(padded - length - 1));
    return padded;
}

bool enciphers(int mode) { return (mode & 0xFF) == 1; }

}  // namespace

namespace tarniv::crypto {

// The buffer calls take a raw key every time: each builds its key schedule
// while its first blocks already run (des_*_with_key).

int single_des(int mode, const unsigned char* key, unsigned int length, unsigned char* data, unsigned char* output) {
    if (key == nullptr || data == nullptr || output == nullptr) return 0;  // nothing computed
    const uint64_t padded = pad_ecb(data, length);
    des_ecb_with_key(key, enciphers(mode) ? DesDirection::kEncipher : DesDirection::kDecipher, output, data,
                     static_cast<std::size_t>(padded / 8));
    return static_cast<int>(static_cast<uint32_t>(padded));
}

int triple_des(int mode, const unsigned char* key, unsigned int length, unsigned char* data, unsigned char* output) {
    if (key == nullptr || data == nullptr || output == nullptr) return 0;  // nothing computed
    const uint64_t padded = pad_ecb(data, length);
    des3_ecb_with_key(key, enciphers(mode) ? DesDirection::kEncipher : DesDirection::kDecipher, output, data,
                      static_cast<std::size_t>(padded / 8));
    // The count comes back in 16 bits.
    return static_cast<int>(padded & 0xFFFF);
}

int single_mac(const unsigned char* key, const unsigned char* iv, unsigned int length, unsigned char* data,
               unsigned char* mac) {
    if (key == nullptr || iv == nullptr || data == nullptr || mac == nullptr) return 0;  // nothing computed
    const uint64_t padded = pad_mac(data, length);
    unsigned char chain[8];
    std::memcpy(chain, iv, 8);
    des_cbc_mac_with_key(key, chain, data, static_cast<std::size_t>(padded / 8));
    std::memcpy(mac, chain, 8);
    return 8;
}

int triple_mac(const unsigned char* key, const unsigned char* iv, unsigned int length, unsigned char* data,
               unsigned char* mac) {
    if (key == nullptr || iv == nullptr || data == nullptr || mac == nullptr) return 0;  // nothing computed
    const uint64_t padded = pad_mac(data, length);
    unsigned char chain[8];
    std::memcpy(chain, iv, 8);
    des_cbc_mac_retail_with_key(key, chain, data, static_cast<std::size_t>(padded / 8));
    std::memcpy(mac, chain, 8);
    return 8;
}

}  // namespace tarniv::crypto

extern "C" {

TARNIV_API void TARNIV_STDCALL DESsubkey(unsigned char* schedule, const unsigned char* key) {
    if (schedule == nullptr || key == nullptr) return;  // nothing to do without both
    tarniv::crypto::des_schedule(schedule, key);
}

TARNIV_API void TARNIV_CDECL DEScrypt(const unsigned char* schedule, unsigned char* output,
                                      const unsigned char* input) {
    if (schedule == nullptr || output == nullptr || input == nullptr) return;
    tarniv::crypto::des_block(schedule, output, input, DesDirection::kEncipher);
}

TARNIV_API void TARNIV_STDCALL DESdecrypt(const unsigned char* schedule, unsigned char* output,
                                          const unsigned char* input) {
    if (schedule == nullptr || output == nullptr || input == nullptr) return;
    tarniv::crypto::des_block(schedule, output, input, DesDirection::kDecipher);
}

TARNIV_API int TARNIV_STDCALL SingleDES(int mode, const unsigned char* key, unsigned int length, unsigned char* data,
                                        unsigned char* output) {
    return tarniv::crypto::single_des(mode, key, length, data, output);
}

TARNIV_API int TARNIV_STDCALL TripleDES(int mode, const unsigned char* key, unsigned int length, unsigned char* data,
                                        unsigned char* output) {
    return tarniv::crypto::triple_des(mode, key, length, data, output);
}

TARNIV_API int TARNIV_STDCALL SingleMAC(const unsigned char* key, const unsigned char* iv, unsigned int length,
                                        unsigned char* data, unsigned char* mac) {
    return tarniv::crypto::single_mac(key, iv, length, data, mac);
}

TARNIV_API int TARNIV_STDCALL TripleMAC(const unsigned char* key, const unsigned char* iv, unsigned int length,
                                        unsigned char* data, unsigned char* mac) {
    return tarniv::crypto::triple_mac(key, iv, length, data, mac);
}

}  // extern "C"
