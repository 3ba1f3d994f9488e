// SPDX-License-Identifier: MIT
// The authentication cipher against a second, deliberately plain reading of
// its description (a written-out register update per clock), and its edge cases.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "mem/families/at1608/at1608.h"

namespace {

namespace at1608 = tarniv::mem::at1608;

// ---- the plain reading ----

struct Plain {
    int L[7] = {}, M[7] = {}, R[5] = {};

    static int add(int u, int v, int mod) {
        int s = u + v;
        if (s > mod) {
            s = s % mod;
            if (s == 0) s = mod;
        }
        return s;
    }
    void step(int x, int y, int z) {
        const int l0 = add(L[3], ((L[6] << 1) & 0x1F) | (L[6] >> 4), 31);
        const int m0 = add(M[5], ((M[6] << 1) & 0x7F) | (M[6] >> 6), 127);
        const int r0 = add(R[2], R[4], 31);
        const int l[7] = {l0, L[0], L[1], L[2] ^ x, L[3], L[4], L[5]};
        const int m[7] = {m0, M[0], M[1], M[2], M[3], M[4] ^ z, M[5]};
        const int r[5] = {r0, R[0], R[1] ^ y, R[2], R[3]};
        for (int i = 0; i < 7; ++i) L[i] = l[i], M[i] = m[i];
        for (int i = 0; i < 5; ++i) R[i] = r[i];
    }
    void feed(int v) { step(v & 0x1F, v >> 3, ((v & 0x0F) << 3) + (v >> 5)); }
    int nibble() {
        step(0, 0, 0);
        int out = 0;
        for (int bit = 0; bit < 4; ++bit) {
            const int pick_right = (M[0] >> bit) & 1;
            const int from_left = ((L[0] ^ L[4]) >> bit) & 1;
            const int from_right = ((R[0] ^ R[3]) >> bit) & 1;
            out |= (pick_right ? from_right : from_left) << bit;
        }
        return out;
    }
    int output_nibble() {
        nibble();
        return nibble();
    }
    int output_byte() {
        const int high = output_nibble();
        return high << 4 | output_nibble();
    }
};

void plain_compute(const uint8_t* ci, const uint8_t* q, const uint8_t* g, uint8_t* expected, uint8_t* response) {
    Plain p;
    for (int i = 0; i < 4; ++i) {
        p.feed(ci[2 * i]);
        p.feed(ci[2 * i + 1]);
        p.feed(q[i]);
    }
    for (int i = 0; i < 4; ++i) {
        p.feed(g[2 * i]);
        p.feed(g[2 * i + 1]);
        p.feed(q[4 + i]);
    }
    for (int i = 0; i < 8; ++i) {
        expected[i] = static_cast<uint8_t>(p.output_byte());
        response[i] = static_cast<uint8_t>(p.output_byte());
    }
}

std::vector<uint8_t> v(const uint8_t* p) { return std::vector<uint8_t>(p, p + 8); }

TEST(At1608Cipher, ComputesWhatThePlainReadingComputes) {
    struct Case {
        uint8_t ci[8], q[8], g[8];
    };
    const Case cases[] = {
        {{0}, {0}, {0}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, {1, 2, 3, 4, 5, 6, 7, 8},
         {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}},
        {{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}, {0x1F, 0x3F, 0x7F, 0xF0, 0x0F, 0x80, 0x08, 0x55},
         {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}},
    };
    for (const Case& c : cases) {
        uint8_t e1[8], r1[8], e2[8], r2[8];
        tarniv::mem::at1608::cipher_compute(c.ci, c.q, c.g, e1, r1);
        plain_compute(c.ci, c.q, c.g, e2, r2);
        EXPECT_EQ(v(e1), v(e2));
        EXPECT_EQ(v(r1), v(r2));
    }
    // One answer recorded where the two readings agree, so that neither can drift alone.
    {
        const Case& c = cases[2];
        uint8_t e[8], r[8];
        tarniv::mem::at1608::cipher_compute(c.ci, c.q, c.g, e, r);
        const uint8_t want_e[8] = {0xC0, 0x71, 0x6B, 0x89, 0x6D, 0xEF, 0x7D, 0xCB};
        const uint8_t want_r[8] = {0xC1, 0xB5, 0x98, 0x76, 0x37, 0x72, 0x4E, 0xA9};
        EXPECT_EQ(v(e), v(want_e));
        EXPECT_EQ(v(r), v(want_r));
    }
    // And over many steps with varied inputs, cell by cell.
    at1608::Cipher c;
    Plain p;
    for (int i = 0; i < 2000; ++i) {
        const uint8_t x = static_cast<uint8_t>(i * 7 & 0x1F), y = static_cast<uint8_t>(i * 11 & 0x1F),
                      z = static_cast<uint8_t>(i * 13 & 0x7F);
        tarniv::mem::at1608::cipher_step(c, x, y, z);
        p.step(x, y, z);
        if (i % 3 == 0) {
            EXPECT_EQ(tarniv::mem::at1608::cipher_nibble(c), p.nibble());
        }
    }
    for (int i = 0; i < 7; ++i) EXPECT_EQ(c.left[i], p.L[i]);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(c.middle[i], p.M[i]);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.right[i], p.R[i]);
}

TEST(At1608Cipher, EdgeCases) {
    // All zero with inputs 0 stays all zero: a sum of 0 stays 0.
    at1608::Cipher zero;
    tarniv::mem::at1608::cipher_step(zero, 0, 0, 0);
    EXPECT_EQ(tarniv::mem::at1608::cipher_nibble(zero), 0);
    for (uint8_t cell : zero.left) EXPECT_EQ(cell, 0);
    for (uint8_t cell : zero.middle) EXPECT_EQ(cell, 0);
    for (uint8_t cell : zero.right) EXPECT_EQ(cell, 0);

    // Sums modulo 31 in the left head: L0 = L3 + rotl5(L6).
    struct Sum {
        uint8_t l3, l6, l0;
    };
    const Sum sums[] = {{31, 31, 31} /* 62: 0, stands as 31 */, {16, 8, 1} /* 16 + 16 = 32 */, {15, 8, 31}, {0, 0, 0}};
    for (const Sum& s : sums) {
        at1608::Cipher c;
        c.left[3] = s.l3;
        c.left[6] = s.l6;
        tarniv::mem::at1608::cipher_step(c, 0, 0, 0);
        EXPECT_EQ(c.left[0], s.l0) << int(s.l3) << "+" << int(s.l6);
    }
    // Modulo 127 in the middle: 127 + 127 stands as 127, 64 + 64 = 128 gives 1.
    at1608::Cipher m;
    m.middle[5] = 127;
    m.middle[6] = 127;
    tarniv::mem::at1608::cipher_step(m, 0, 0, 0);
    EXPECT_EQ(m.middle[0], 127);
    at1608::Cipher m2;
    m2.middle[5] = 64;
    m2.middle[6] = 32;  // rotl7(32) = 64
    tarniv::mem::at1608::cipher_step(m2, 0, 0, 0);
    EXPECT_EQ(m2.middle[0], 1);

    // Bit 4 of a fed byte reaches the left and right inputs, never the middle.
    at1608::Cipher f;
    tarniv::mem::at1608::cipher_feed(f, 0x10);
    EXPECT_EQ(f.left[3], 0x10);
    EXPECT_EQ(f.right[2], 0x02);
    for (uint8_t cell : f.middle) EXPECT_EQ(cell, 0);
    at1608::Cipher g;
    tarniv::mem::at1608::cipher_feed(g, 0x21);  // z = (1 << 3) + 1
    EXPECT_EQ(g.middle[5], 0x09);
    EXPECT_EQ(g.right[2], 0x04);
}

}  // namespace
