// SPDX-License-Identifier: MIT
// The AT88SC1608 kind's mutual authentication: the host and the card share an
// 8-byte secret seed; with a small stream cipher that the card implements too,
// the host computes the response the card expects and the cryptogram the card
// will hold afterwards, sends the response, and reads the cryptogram back.
//
// No seed lives in the library: it comes with each call and is wiped from the
// stack before the call returns.
#include <cstring>

#include "link/handle.h"
#include "link/status.h"
#include "mem/families/at1608/at1608.h"
#include "mem/families/at1608/programs.h"
#include "mem/families/common/secret.h"

namespace tarniv::mem {

using namespace at1608;

namespace {

constexpr uint8_t kAcknowledged = 0x00;

// Sum of two cells modulo 2^bits - 1, where a sum that wraps to 0 stands as
// the modulus itself; a sum that does not exceed the modulus stays as it is.
uint8_t add_mod(uint8_t u, uint8_t v, unsigned modulus) {
    unsigned s = unsigned{u} + v;
    if (s > modulus) {
        s %= modulus;
        if (s == 0) s = modulus;
    }
    return static_cast<uint8_t>(s);
}

uint8_t rotl5(uint8_t u) { return static_cast<uint8_t>(((u << 1) & 0x1F) | (u >> 4)); }
uint8_t rotl7(uint8_t u) { return static_cast<uint8_t>(((u << 1) & 0x7F) | (u >> 6)); }

// One output byte: each nibble is the second of two nibble calls.
uint8_t output_byte(at1608::Cipher& c) {
    at1608::cipher_nibble(c);
    const uint8_t high = at1608::cipher_nibble(c);
    at1608::cipher_nibble(c);
    const uint8_t low = at1608::cipher_nibble(c);
    return static_cast<uint8_t>(high << 4 | low);
}

}  // namespace

void at1608::cipher_step(at1608::Cipher& c, uint8_t x, uint8_t y, uint8_t z) {
    const at1608::Cipher o = c;
    c.left[0] = add_mod(o.left[3], rotl5(o.left[6]), 31);
    c.left[1] = o.left[0];
    c.left[2] = o.left[1];
    c.left[3] = static_cast<uint8_t>(o.left[2] ^ x);
    c.left[4] = o.left[3];
    c.left[5] = o.left[4];
    c.left[6] = o.left[5];

    c.middle[0] = add_mod(o.middle[5], rotl7(o.middle[6]), 127);
    c.middle[1] = o.middle[0];
    c.middle[2] = o.middle[1];
    c.middle[3] = o.middle[2];
    c.middle[4] = o.middle[3];
    c.middle[5] = static_cast<uint8_t>(o.middle[4] ^ z);
    c.middle[6] = o.middle[5];

    c.right[0] = add_mod(o.right[2], o.right[4], 31);
    c.right[1] = o.right[0];
    c.right[2] = static_cast<uint8_t>(o.right[1] ^ y);
    c.right[3] = o.right[2];
    c.right[4] = o.right[3];
}

void at1608::cipher_feed(at1608::Cipher& c, uint8_t v) {
    const uint8_t x = v & 0x1F;
    const uint8_t y = v >> 3;
    const uint8_t z = static_cast<uint8_t>(((v & 0x0F) << 3) + (v >> 5));  // bit 4 of v stays out of z
    at1608::cipher_step(c, x, y, z);
}

uint8_t at1608::cipher_nibble(at1608::Cipher& c) {
    at1608::cipher_step(c, 0, 0, 0);
    const uint8_t m = c.middle[0];
    return static_cast<uint8_t>((((c.left[0] ^ c.left[4]) & ~m) | ((c.right[0] ^ c.right[3]) & m)) & 0x0F);
}

void at1608::cipher_compute(const uint8_t cryptogram[8], const uint8_t host_random[8], const uint8_t secret_seed[8],
                           uint8_t expected[8], uint8_t response[8]) {
    at1608::Cipher c;
    for (int i = 0; i < 4; ++i) {
        at1608::cipher_feed(c, cryptogram[2 * i]);
        at1608::cipher_feed(c, cryptogram[2 * i + 1]);
        at1608::cipher_feed(c, host_random[i]);
    }
    for (int i = 0; i < 4; ++i) {
        at1608::cipher_feed(c, secret_seed[2 * i]);
        at1608::cipher_feed(c, secret_seed[2 * i + 1]);
        at1608::cipher_feed(c, host_random[4 + i]);
    }
    for (int i = 0; i < 8; ++i) {
        expected[i] = output_byte(c);
        response[i] = output_byte(c);
    }
    wipe(&c, sizeof c);
}

int at1608::init_auth(ReaderHandle* record, const uint8_t host_random[8]) {
    const Reply a = send(record, auth_command(kInitAuth));
    if (a.data_length != 1 || a.data[0] != kAcknowledged) return kSwNoAnswer;
    for (int i = 0; i < 8; ++i) {
        const Reply b = send(record, auth_byte(host_random[i]));
        if (b.data_length != 1 || b.data[0] != kAcknowledged) return kSwNoAnswer;
    }
    send(record, auth_stop());  // the card computes; nothing in this reply is ours to judge
    return kSwOk;
}

int at1608::verify_auth(ReaderHandle* record, const uint8_t response[8], uint8_t* attempts) {
    const Reply a = send(record, auth_command(kVerifyAuth));
    if (a.data_length != 1 || a.data[0] != kAcknowledged) return kSwNoAnswer;
    const Reply r = send(record, auth_response(response));
    if (r.data_length != 1) return kSwNoAnswer;
    if (r.data[0] != kAcknowledged) return kSwUnknownCard;
    const Reply c = send(record, read_counter(kAuthCounterAddress));
    if (c.data_length != 2) return kSwNoAnswer;
    if (c.data[0] != kAcknowledged) return kSwUnknownCard;
    return at1608::attempts_status(c.data[1], attempts);
}

int at1608::authenticate(ReaderHandle* record, const uint8_t host_random[8], const uint8_t secret_seed[8]) {
    uint8_t cryptogram[kCryptogramBytes], expected[kCryptogramBytes], response[kCryptogramBytes];
    int status = at1608::read_zone(record, kCryptogramAddress, kCryptogramBytes, cryptogram, 1);
    if (status == kSwOk) {
        at1608::cipher_compute(cryptogram, host_random, secret_seed, expected, response);
        status = at1608::init_auth(record, host_random);
    }
    if (status == kSwOk) {
        uint8_t attempts = 0;
        status = at1608::verify_auth(record, response, &attempts);
    }
    if (status == kSwOk) status = at1608::read_zone(record, kCryptogramAddress, kCryptogramBytes, cryptogram, 1);
    if (status == kSwOk)
        status = std::memcmp(cryptogram, expected, kCryptogramBytes) == 0 ? kSwOk : kSwAuthCryptogramDiffers;
    wipe(response, sizeof response);
    wipe(expected, sizeof expected);
    return status;
}

}  // namespace tarniv::mem
