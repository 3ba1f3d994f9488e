// Speed of the cryptographic utilities against OpenSSL's libcrypto.
//
//   SingleDES / TripleDES, 64 KiB   vs DES_ecb_encrypt / DES_ecb3_encrypt block by block  (target >= 1.5x)
//   SingleMAC / TripleMAC, 64 KiB   vs OpenSSL's CBC chain (+ final two-key step)        (target >= 1.0x)
//   SHA1, 1 MiB                     vs OpenSSL SHA1                                     (target >= 0.9x)
//   DEScrypt with a caller's 768-byte schedule vs one block on a packed key             (target <= 2x time)
//
// Each figure is the best of several repetitions of a timed batch: the
// machine is shared, and the fastest batch is the one least disturbed.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>  // not openssl/sha.h: its SHA1 has our export's name

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/des.h"
#include "crypto/sha1.h"
#include "tarniv.h"

namespace {

volatile unsigned sink;

// Nanoseconds per call: the best of `reps` batches of `calls` calls.
template <class Fn>
double time_per_call(Fn&& fn, int calls, int reps = 15) {
    for (int i = 0; i < calls; ++i) fn();  // warm up
    std::vector<double> samples;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) fn();
        const auto t1 = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / calls);
    }
    return *std::min_element(samples.begin(), samples.end());
}

// OpenSSL's const_DES_cblock is not const-qualified.
const_DES_cblock* cb(const unsigned char* p) {
    return reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(p));
}

struct Row {
    const char* name;
    double ours_ns, theirs_ns, ratio;
    const char* target;
    bool met;
};

}  // namespace

int main() {
    constexpr unsigned kDesBytes = 64 * 1024;
    constexpr unsigned kShaBytes = 1024 * 1024;
    std::vector<unsigned char> data(kDesBytes + 8), out(kDesBytes + 8), big(kShaBytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13 + 1);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7 + 3);
    const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                   0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    const unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<Row> rows;

    // ---- ECB: a whole call, key set-up included on both sides ----
    {
        const double ours = time_per_call(
            [&] {
                SingleDES(1, key, kDesBytes, data.data(), out.data());
                sink = out[5];
            },
            20);
        const double theirs = time_per_call(
            [&] {
                DES_key_schedule ks;
                DES_set_key_unchecked(cb(key), &ks);
                for (unsigned i = 0; i < kDesBytes; i += 8)
                    DES_ecb_encrypt(cb(&data[i]), reinterpret_cast<DES_cblock*>(&out[i]), &ks, DES_ENCRYPT);
                sink = out[5];
            },
            20);
        rows.push_back({"SingleDES 64 KiB", ours, theirs, theirs / ours, ">= 1.5x", theirs / ours >= 1.5});
    }
    {
        const double ours = time_per_call(
            [&] {
                TripleDES(1, key, kDesBytes, data.data(), out.data());
                sink = out[5];
            },
            8);
        const double theirs = time_per_call(
            [&] {
                DES_key_schedule k1, k2;
                DES_set_key_unchecked(cb(key), &k1);
                DES_set_key_unchecked(cb(key + 8), &k2);
                for (unsigned i = 0; i < kDesBytes; i += 8)
                    DES_ecb3_encrypt(cb(&data[i]), reinterpret_cast<DES_cblock*>(&out[i]), &k1, &k2, &k1,
                                     DES_ENCRYPT);
                sink = out[5];
            },
            8);
        rows.push_back({"TripleDES 64 KiB", ours, theirs, theirs / ours, ">= 1.5x", theirs / ours >= 1.5});
    }

    // ---- MACs: the padded message is kDesBytes + 8 bytes on both sides ----
    {
        unsigned char mac[8];
        const double ours = time_per_call(
            [&] {
                SingleMAC(key, iv, kDesBytes, data.data(), mac);
                sink = mac[0];
            },
            20);
        const double theirs = time_per_call(
            [&] {
                DES_key_schedule ks;
                DES_set_key_unchecked(cb(key), &ks);
                DES_cblock chain;
                DES_cbc_cksum(data.data(), &chain, kDesBytes + 8, &ks, cb(iv));
                sink = chain[0];
            },
            20);
        rows.push_back({"SingleMAC 64 KiB", ours, theirs, theirs / ours, ">= 1.0x", theirs / ours >= 1.0});
    }
    {
        unsigned char mac[8];
        const double ours = time_per_call(
            [&] {
                TripleMAC(key, iv, kDesBytes, data.data(), mac);
                sink = mac[0];
            },
            20);
        const double theirs = time_per_call(
            [&] {
                DES_key_schedule k1, k2;
                DES_set_key_unchecked(cb(key), &k1);
                DES_set_key_unchecked(cb(key + 8), &k2);
                DES_cblock chain;
                DES_cbc_cksum(data.data(), &chain, kDesBytes + 8, &k1, cb(iv));
                DES_ecb_encrypt(cb(chain), &chain, &k2, DES_DECRYPT);
                DES_ecb_encrypt(cb(chain), &chain, &k1, DES_ENCRYPT);
                sink = chain[0];
            },
            20);
        rows.push_back({"TripleMAC 64 KiB", ours, theirs, theirs / ours, ">= 1.0x", theirs / ours >= 1.0});
    }

    // ---- SHA-1 ----
    {
        unsigned char md[20];
        const double ours = time_per_call(
            [&] {
                SHA1(big.data(), kShaBytes, md);
                sink = md[0];
            },
            10);
        EVP_MD* sha1_md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        const double theirs = time_per_call(
            [&] {
                unsigned int n = 0;
                EVP_DigestInit_ex(ctx, sha1_md, nullptr);
                EVP_DigestUpdate(ctx, big.data(), kShaBytes);
                EVP_DigestFinal_ex(ctx, md, &n);
                sink = md[0];
            },
            10);
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(sha1_md);
        rows.push_back({"SHA1 1 MiB", ours, theirs, theirs / ours, ">= 0.9x", theirs / ours >= 0.9});
        const double portable = time_per_call(
            [&] {
                tarniv::crypto::sha1(big.data(), kShaBytes, md, tarniv::crypto::Sha1Engine::kPortable);
                sink = md[0];
            },
            5);
        rows.push_back({"SHA1 1 MiB, portable path", portable, theirs, theirs / portable, "(info)", true});
    }

    // ---- DEScrypt: the caller's schedule packed on every call vs a packed key ----
    {
        unsigned char schedule[768], block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        DESsubkey(schedule, key);
        tarniv::crypto::DesKey packed;
        tarniv::crypto::des_pack(schedule, packed, tarniv::crypto::DesDirection::kEncipher);
        // Each block is the previous output, as a caller chaining blocks would do.
        const double with_schedule = time_per_call([&] { DEScrypt(schedule, block, block); }, 200000);
        const double with_packed = time_per_call([&] { tarniv::crypto::des_ecb(packed, block, block, 1); }, 200000);
        sink = block[0];
        rows.push_back({"DEScrypt vs packed block", with_schedule, with_packed, with_schedule / with_packed,
                        "<= 2x time", with_schedule / with_packed <= 2.0});
    }

    std::printf("%-28s %12s %15s %8s  %-11s\n", "operation", "ours (ns)", "yardstick (ns)", "ratio", "target");
    bool all = true;
    for (const Row& r : rows) {
        std::printf("%-28s %12.0f %15.0f %7.2fx  %-11s %s\n", r.name, r.ours_ns, r.theirs_ns, r.ratio, r.target,
                    r.met ? "ok" : "MISSED");
        all = all && r.met;
    }
    std::printf("(SHA instructions: %s; DEScrypt row: yardstick = one block on a packed key)\n",
                tarniv::crypto::sha1_has_instructions() ? "in use" : "not available");
    std::printf("ratios: SingleDES %.2f, TripleDES %.2f, SingleMAC %.2f, TripleMAC %.2f, SHA1 %.2f, DEScrypt/packed %.2f\n",
                rows[0].ratio, rows[1].ratio, rows[2].ratio, rows[3].ratio, rows[4].ratio, rows[6].ratio);
    return all ? 0 : 1;
}
