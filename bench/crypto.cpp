// SPDX-License-Identifier: MIT
// Speed of the cryptographic utilities against OpenSSL's libcrypto, as ratios
// measured in alternating rounds of this run (see measure.h).
//
//   short calls, a new key every call: SingleDES 8/16/64 B, TripleDES 16/64 B,
//     SingleMAC/TripleMAC 16/64 B against DES_set_key_unchecked per key plus
//     the block calls                                                   (>= 1.5x)
//   SHA1 of 20 bytes against SHA1_Init/Update/Final (>= 1.3x: the chain of
//     SHA instructions of one block bounds both sides)
//   DEScrypt/DESdecrypt with a caller's 768-byte schedule against one
//     DES_ecb_encrypt on a prepared key schedule                        (>= 1.0x)
//   64 KiB ECB (SingleDES, TripleDES) against OpenSSL block by block      (>= 2.0x)
//   64 KiB MACs against DES_cbc_cksum (+ the final two-key step)          (>= 1.0x)
//   SHA1 of 1 KiB against EVP (>= 1.0x), of 1 MiB (>= 0.97x: both run the
//     same SHA instructions, so parity is the bound)
//
// The processor's model and the paths chosen on it print beside the figures,
// so that figures from different machines can be told apart. TARNIV_CPU turns
// paths off (see src/crypto/cpu.h): TARNIV_CPU=noavx512 measures on any
// machine what a processor without AVX-512 runs.
//
// Every output is first compared with OpenSSL's; the program fails only when
// one differs. A missed goal is reported, not failed: the machine is shared.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>  // not openssl/sha.h: its SHA1 has our export's name

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/measure.h"
#include "crypto/cpu.h"
#include "crypto/des.h"
#include "crypto/sha1.h"
#include "tarniv.h"

// The low-level SHA-1 calls of libcrypto, declared here for the reason above.
// The context is opaque to us; OpenSSL's is 96 bytes.
extern "C" {
int SHA1_Init(void* c);
int SHA1_Update(void* c, const void* data, size_t len);
int SHA1_Final(unsigned char* md, void* c);
}

namespace {

volatile unsigned sink;

const char* gather_name(tarniv::crypto::DesGather g) {
    using tarniv::crypto::DesGather;
    switch (g) {
        case DesGather::kAvx512: return "AVX-512 VBMI permute";
        case DesGather::kAvx2: return "AVX2 shuffle";
        case DesGather::kTable: return "SSE2 mask and tables";
        default: return "portable";
    }
}

void print_paths() {
    const char* restrict_env = std::getenv("TARNIV_CPU");
    std::printf("processor: %s\n", tarniv::crypto::cpu_model());
    std::printf("paths (TARNIV_CPU=%s): SHA-1 %s; DES schedule gather %s; DES bulk ECB %s\n",
                restrict_env ? restrict_env : "", tarniv::crypto::sha1_has_instructions() ? "SHA instructions" : "portable",
                gather_name(tarniv::crypto::des_gather_in_use()),
                tarniv::crypto::des_has_wide_path() ? "AVX-512 wide rounds" : "portable rounds");
}

bool all_right = true;

// OpenSSL's const_DES_cblock is not const-qualified.
const_DES_cblock* cb(const unsigned char* p) {
    return reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(p));
}
DES_cblock* ob(unsigned char* p) { return reinterpret_cast<DES_cblock*>(p); }

void expect_same(const char* what, const unsigned char* ours, const unsigned char* theirs, size_t n) {
    if (std::memcmp(ours, theirs, n) != 0) {
        std::printf("WRONG OUTPUT: %s differs from OpenSSL\n", what);
        all_right = false;
    }
}

// Keys differ on every call, as an application that passes a raw key with
// each card command does.
constexpr int kKeys = 256;
unsigned char keys[kKeys][16];
unsigned key_index = 0;
const unsigned char* next_key() { return keys[key_index++ % kKeys]; }

// ---- OpenSSL doing the whole job of one call ---------------------------------

void their_single_des(const unsigned char* key, const unsigned char* in, unsigned char* out, size_t n, bool enc) {
    DES_key_schedule ks;
    DES_set_key_unchecked(cb(key), &ks);
    for (size_t i = 0; i < n; i += 8) DES_ecb_encrypt(cb(in + i), ob(out + i), &ks, enc ? DES_ENCRYPT : DES_DECRYPT);
}

void their_triple_des(const unsigned char* key, const unsigned char* in, unsigned char* out, size_t n, bool enc) {
    DES_key_schedule k1, k2;
    DES_set_key_unchecked(cb(key), &k1);
    DES_set_key_unchecked(cb(key + 8), &k2);
    for (size_t i = 0; i < n; i += 8)
        DES_ecb3_encrypt(cb(in + i), ob(out + i), &k1, &k2, &k1, enc ? DES_ENCRYPT : DES_DECRYPT);
}

// Over the already padded message of `padded` bytes.
void their_mac(const unsigned char* key, const unsigned char* iv, const unsigned char* padded, size_t n, bool triple,
               unsigned char* mac) {
    DES_key_schedule k1, k2;
    DES_set_key_unchecked(cb(key), &k1);
    DES_cblock chain;
    DES_cbc_cksum(padded, &chain, static_cast<long>(n), &k1, cb(iv));
    if (triple) {
        DES_set_key_unchecked(cb(key + 8), &k2);
        DES_ecb_encrypt(cb(chain), &chain, &k2, DES_DECRYPT);
        DES_ecb_encrypt(cb(chain), &chain, &k1, DES_ENCRYPT);
    }
    std::memcpy(mac, chain, 8);
}

void their_sha1_low(const unsigned char* data, size_t n, unsigned char* md) {
    alignas(16) unsigned char ctx[256];
    SHA1_Init(ctx);
    SHA1_Update(ctx, data, n);
    SHA1_Final(md, ctx);
}

struct Evp {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Evp() {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
    }
    void digest(const unsigned char* data, size_t n, unsigned char* out) {
        unsigned int len = 0;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data, n);
        EVP_DigestFinal_ex(ctx, out, &len);
    }
};

// Padding as the MAC calls write it (ISO/IEC 9797-1 method 2).
std::vector<unsigned char> mac_padded(const unsigned char* data, size_t n) {
    std::vector<unsigned char> p(data, data + n);
    p.push_back(0x80);
    while (p.size() % 8) p.push_back(0);
    return p;
}

}  // namespace

int main() {
    print_paths();
    std::mt19937 rng(17);
    for (auto& k : keys)
        for (auto& b : k) b = static_cast<unsigned char>(rng());
    constexpr unsigned kBulk = 64 * 1024;
    constexpr unsigned kBig = 1024 * 1024;
    std::vector<unsigned char> data(kBulk + 16), out(kBulk + 16), ref(kBulk + 16), big(kBig);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13 + 1);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7 + 3);
    const unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<bench::Figure> figures;
    Evp evp;

    // ---- outputs first: every call of the figures against OpenSSL ----
    for (int k = 0; k < 16; ++k) {
        const unsigned char* key = keys[k];
        for (unsigned n : {8u, 16u, 64u, kBulk}) {
            for (bool enc : {true, false}) {
                SingleDES(enc ? 1 : 0, key, n, data.data(), out.data());
                their_single_des(key, data.data(), ref.data(), n, enc);
                expect_same("SingleDES", out.data(), ref.data(), n);
                TripleDES(enc ? 1 : 0, key, n, data.data(), out.data());
                their_triple_des(key, data.data(), ref.data(), n, enc);
                expect_same("TripleDES", out.data(), ref.data(), n);
            }
            for (bool triple : {false, true}) {
                const auto padded = mac_padded(data.data(), n);
                unsigned char mac[8], want[8];
                (triple ? TripleMAC : SingleMAC)(key, iv, n, data.data(), mac);
                their_mac(key, iv, padded.data(), padded.size(), triple, want);
                expect_same(triple ? "TripleMAC" : "SingleMAC", mac, want, 8);
            }
        }
        unsigned char schedule[768], a[8], b[8];
        DESsubkey(schedule, key);
        DEScrypt(schedule, a, data.data() + 8 * k);
        their_single_des(key, data.data() + 8 * k, b, 8, true);
        expect_same("DEScrypt", a, b, 8);
        DESdecrypt(schedule, a, data.data() + 8 * k);
        their_single_des(key, data.data() + 8 * k, b, 8, false);
        expect_same("DESdecrypt", a, b, 8);
    }
    for (size_t n : {size_t{0}, size_t{20}, size_t{55}, size_t{64}, size_t{1024}, size_t{kBig}}) {
        unsigned char a[20], b[20], c[20];
        SHA1(big.data(), static_cast<int>(n), a);
        evp.digest(big.data(), n, b);
        their_sha1_low(big.data(), n, c);
        expect_same("SHA1", a, b, 20);
        expect_same("SHA1 (low-level yardstick)", a, c, 20);
        tarniv::crypto::sha1(big.data(), n, a, tarniv::crypto::Sha1Engine::kPortable);
        expect_same("SHA1 portable", a, b, 20);
    }

    // ---- short calls, a new key every call ----
    for (unsigned n : {8u, 16u, 64u}) {
        figures.push_back(bench::compare(
            "SingleDES " + std::to_string(n) + " B, new key each call",
            [&] {
                SingleDES(1, next_key(), n, data.data(), out.data());
                sink = out[1];
            },
            [&] {
                their_single_des(next_key(), data.data(), out.data(), n, true);
                sink = out[1];
            },
            2000, 1.5));
    }
    for (unsigned n : {16u, 64u}) {
        figures.push_back(bench::compare(
            "TripleDES " + std::to_string(n) + " B, new key each call",
            [&] {
                TripleDES(1, next_key(), n, data.data(), out.data());
                sink = out[1];
            },
            [&] {
                their_triple_des(next_key(), data.data(), out.data(), n, true);
                sink = out[1];
            },
            1000, 1.5));
    }
    for (bool triple : {false, true}) {
        for (unsigned n : {16u, 64u}) {
            // The yardstick gets the message already padded; ours pads in place.
            const auto padded = mac_padded(data.data(), n);
            unsigned char mac[8];
            figures.push_back(bench::compare(
                std::string(triple ? "TripleMAC " : "SingleMAC ") + std::to_string(n) + " B, new key each call",
                [&] {
                    (triple ? TripleMAC : SingleMAC)(next_key(), iv, n, data.data(), mac);
                    sink = mac[0];
                },
                [&] {
                    their_mac(next_key(), iv, padded.data(), padded.size(), triple, mac);
                    sink = mac[0];
                },
                1000, 1.5));
        }
    }
    {
        unsigned char md[20];
        figures.push_back(bench::compare(
            "SHA1 20 B vs SHA1_Init/Update/Final",
            [&] {
                SHA1(data.data(), 20, md);
                sink = md[0];
            },
            [&] {
                their_sha1_low(data.data(), 20, md);
                sink = md[0];
            },
            4000, 1.3));
    }

    // ---- DEScrypt / DESdecrypt with the caller's schedule ----
    {
        // Sixteen schedules used in turn, as a caller with a few card keys does.
        constexpr int kSchedules = 16;
        static unsigned char schedules[kSchedules][768];
        static DES_key_schedule prepared[kSchedules];
        for (int i = 0; i < kSchedules; ++i) {
            DESsubkey(schedules[i], keys[i]);
            DES_set_key_unchecked(cb(keys[i]), &prepared[i]);
        }
        unsigned block_index = 0;
        for (bool enc : {true, false}) {
            figures.push_back(bench::compare(
                enc ? "DEScrypt, caller's schedule, vs prepared key" : "DESdecrypt, caller's schedule, vs prepared key",
                [&] {
                    const unsigned i = block_index++;
                    (enc ? DEScrypt : DESdecrypt)(schedules[i / 64 % kSchedules], out.data() + 8 * (i % 64),
                                                  data.data() + 8 * (i % 64));
                },
                [&] {
                    const unsigned i = block_index++;
                    DES_ecb_encrypt(cb(data.data() + 8 * (i % 64)), ob(out.data() + 8 * (i % 64)),
                                    &prepared[i / 64 % kSchedules], enc ? DES_ENCRYPT : DES_DECRYPT);
                },
                20000, 1.0));
        }
        // The engine's own floor, for comparison: one block on an already packed key.
        tarniv::crypto::DesKey packed;
        tarniv::crypto::des_pack(schedules[0], packed, tarniv::crypto::DesDirection::kEncipher);
        bench::Figure f = bench::compare(
            "DEScrypt time / one block on a packed key",
            [&] { DEScrypt(schedules[0], out.data(), data.data()); },
            [&] { tarniv::crypto::des_ecb(packed, out.data(), data.data(), 1); }, 20000, 2.0, bench::Goal::kAtMost);
        figures.push_back(f);
    }

    // ---- bulk ----
    figures.push_back(bench::compare(
        "SingleDES 64 KiB ECB",
        [&] {
            SingleDES(1, keys[0], kBulk, data.data(), out.data());
            sink = out[5];
        },
        [&] {
            their_single_des(keys[0], data.data(), out.data(), kBulk, true);
            sink = out[5];
        },
        4, 2.0));
    figures.push_back(bench::compare(
        "TripleDES 64 KiB ECB",
        [&] {
            TripleDES(1, keys[0], kBulk, data.data(), out.data());
            sink = out[5];
        },
        [&] {
            their_triple_des(keys[0], data.data(), out.data(), kBulk, true);
            sink = out[5];
        },
        2, 2.0));
    {
        // The portable rounds alone, for comparison where the wide ones run.
        tarniv::crypto::DesKey packed;
        tarniv::crypto::des_key(keys[0], &packed, nullptr);
        bench::Figure f = bench::compare(
            "SingleDES 64 KiB ECB, portable rounds",
            [&] {
                tarniv::crypto::des_ecb(packed, out.data(), data.data(), kBulk / 8, tarniv::crypto::DesEngine::kPortable);
                sink = out[5];
            },
            [&] {
                their_single_des(keys[0], data.data(), out.data(), kBulk, true);
                sink = out[5];
            },
            4, 0);
        f.info = true;
        figures.push_back(f);
    }
    for (bool triple : {false, true}) {
        const auto padded = mac_padded(data.data(), kBulk);
        unsigned char mac[8];
        figures.push_back(bench::compare(
            triple ? "TripleMAC 64 KiB" : "SingleMAC 64 KiB",
            [&] {
                (triple ? TripleMAC : SingleMAC)(keys[0], iv, kBulk, data.data(), mac);
                sink = mac[0];
            },
            [&] {
                their_mac(keys[0], iv, padded.data(), padded.size(), triple, mac);
                sink = mac[0];
            },
            4, 1.0));
    }

    // ---- SHA-1 ----
    for (unsigned n : {1024u, kBig}) {
        unsigned char md[20];
        figures.push_back(bench::compare(
            n == kBig ? "SHA1 1 MiB vs EVP" : "SHA1 1 KiB vs EVP",
            [&] {
                SHA1(big.data(), static_cast<int>(n), md);
                sink = md[0];
            },
            [&] {
                evp.digest(big.data(), n, md);
                sink = md[0];
            },
            n == kBig ? 2 : 2000, n == kBig ? 0.97 : 1.0));
    }
    {
        unsigned char md[20];
        bench::Figure f = bench::compare(
            "SHA1 1 MiB, portable path, vs EVP",
            [&] {
                tarniv::crypto::sha1(big.data(), kBig, md, tarniv::crypto::Sha1Engine::kPortable);
                sink = md[0];
            },
            [&] {
                evp.digest(big.data(), kBig, md);
                sink = md[0];
            },
            1, 0, bench::Goal::kAtLeast, 11);
        f.info = true;
        figures.push_back(f);
    }

    bench::print(figures, "ours ns", "theirs ns");
    print_paths();
    if (!all_right) std::printf("FAILED: an output differs from OpenSSL\n");
    return all_right ? 0 : 1;
}
