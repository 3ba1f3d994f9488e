// SPDX-License-Identifier: MIT
// The families' shared toolkit: range rules at the edges of int, the chunked
// read's stop at the first short chunk, and the step shapes byte for byte.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <utility>
#include <vector>

#include "link/status.h"
#include "mem/families/common/chunked_read.h"
#include "mem/families/common/range.h"
#include "mem/families/common/steps.h"
#include "mem/microprogram/program.h"
#include "support/hex_bytes.h"

namespace {

using tarniv::kSwBadAddress;
using tarniv::kSwBadParameter;
using tarniv::kSwEndOfData;
using tarniv::kSwNoAnswer;
using tarniv::kSwOk;
using tarniv::mem::Program;
using tarniv::mem::Reply;
using tarniv::test::hex;
using Bytes = std::vector<uint8_t>;
namespace range = tarniv::mem::range;
namespace chunked = tarniv::mem::chunked;
namespace steps = tarniv::mem::steps;

Bytes body(const Program& p) { return Bytes(p.body(), p.body() + p.lc()); }

TEST(FamilyRange, EveryEdgeOfIntIsOutsideTheCard) {
    struct Case {
        int address, length, size;
        range::Rule rule;
        int status;
    };
    const Case cases[] = {
        {0, 16, 16, {}, kSwOk},
        {15, 1, 16, {}, kSwOk},
        {16, 1, 16, {}, kSwBadAddress},
        {-1, 1, 16, {}, kSwBadAddress},
        {INT_MIN, 1, 16, {}, kSwBadAddress},
        {0, 0, 16, {}, kSwBadParameter},
        {0, -1, 16, {}, kSwBadParameter},
        {0, INT_MIN, 16, {}, kSwBadParameter},
        {0, INT_MAX, 16, {}, kSwBadParameter},
        {1, 16, 16, {}, kSwEndOfData},
        // the rules the families bend
        {0, 0, 16, {.shortest = 0}, kSwOk},
        {0, -1, 16, {.shortest = 0}, kSwBadParameter},
        {2, 20, 16, {.longest = 20}, kSwEndOfData},
        {15, 1, 16, {.address_limit = 15}, kSwBadAddress},
        {16, 1, 16, {.address_status = 0x6200}, 0x6200},
        {0, 0, 16, {.length_status = 0x6A84}, 0x6A84},
    };
    for (const Case& c : cases)
        EXPECT_EQ(range::check(c.address, c.length, c.size, c.rule), c.status)
            << c.address << " + " << c.length << " of " << c.size;
    // The end is judged without overflow for a start that its own check let through.
    EXPECT_FALSE(range::ends_within(INT_MAX, INT_MAX, 16));
    EXPECT_FALSE(range::ends_within(-1, 1, -1));
}

// A chunked read over replies whose lengths a test chooses.
struct ScriptedReplies {
    explicit ScriptedReplies(std::vector<int> l) : lengths(std::move(l)) {}
    std::vector<int> lengths;
    std::vector<std::pair<int, bool>> asked;  // (n, last) of each exchange
    int next = 0;
    Reply operator()(int done, int n, bool last) {
        asked.push_back({n, last});
        Reply r;
        r.data_length = lengths[next++];
        for (int i = 0; i < r.data_length; ++i) r.data[i] = static_cast<uint8_t>(done + i);
        return r;
    }
};

TEST(FamilyChunkedRead, ChunksEndInTheLastOneAndAShortChunkStopsTheRead) {
    uint8_t out[20] = {};
    ScriptedReplies whole({8, 8, 4});
    EXPECT_EQ(chunked::read(20, 8, std::ref(whole), chunked::as_sent(out)), kSwOk);
    EXPECT_EQ(whole.asked, (std::vector<std::pair<int, bool>>{{8, false}, {8, false}, {4, true}}));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], i);

    // The middle and the last chunk answer their own statuses; what came before stays stored.
    uint8_t cut[20] = {};
    ScriptedReplies middle({8, 7});
    EXPECT_EQ(chunked::read(20, 8, std::ref(middle), chunked::as_sent(cut), {.middle = 0x6281, .last = kSwNoAnswer}), 0x6281);
    EXPECT_EQ(middle.asked.size(), 2u);
    EXPECT_EQ(cut[7], 7);
    EXPECT_EQ(cut[8], 0);
    ScriptedReplies last({8, 8, 5});
    EXPECT_EQ(chunked::read(20, 8, std::ref(last), chunked::as_sent(cut), {.middle = 0x6281, .last = kSwNoAnswer}), kSwNoAnswer);

    // Two reply bytes a unit: a reply of one byte a unit is short.
    ScriptedReplies pairs({2});
    EXPECT_EQ(chunked::read(1, 8, std::ref(pairs), [](int, const Reply&, int) {}, {}, 2), kSwOk);
    ScriptedReplies halves({1});
    EXPECT_EQ(chunked::read(1, 8, std::ref(halves), [](int, const Reply&, int) {}, {}, 2), kSwNoAnswer);
}

TEST(FamilyChunkedRead, StoresAsTheCardsNeed) {
    Reply r;
    r.data_length = 3;
    r.data[0] = 0x01, r.data[1] = 0x00, r.data[2] = 0xB2;
    uint8_t out[4] = {};
    chunked::reversed(out)(1, r, 3);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x00, 0x80, 0x00, 0x4D}));
    chunked::as_bits(out)(0, r, 3);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 0, 1}));
}

TEST(FamilySteps, ByteForByte) {
    Program pulses;
    steps::clock_pulses(pulses, 40);
    EXPECT_EQ(body(pulses), hex("F9 02 50 40 39 02 50 40"));

    // 11 bytes in pairs of bits: a step of 32 pairs, then 12 pairs for the last three bytes.
    Program pairs;
    steps::sample_bytes(pairs, 11, {0x02, 0x50, 0x40, 0x02, 0x50, 0x40});
    EXPECT_EQ(body(pairs), hex("FD 06 02 50 40 02 50 40 5D 06 02 50 40 02 50 40"));
    EXPECT_EQ(pairs.reply_bytes(), 11);

    // One bit a repetition: 4 bytes a step, then 8 repetitions for the fifth byte.
    Program singles;
    steps::sample_bytes(singles, 5, {0x02, 0x50, 0x40});
    EXPECT_EQ(body(singles), hex("FA 03 02 50 40 3A 03 02 50 40"));

    // Ops that sample nothing cannot carry bytes: the program is refused.
    Program none;
    steps::sample_bytes(none, 1, {0x50, 0x40});
    EXPECT_FALSE(none.ok());

    EXPECT_EQ(body(steps::released_byte_read(1, {0x02, 0x50, 0x40, 0x02, 0x50, 0x40})),
              hex("00 01 62 1D 06 02 50 40 02 50 40 78 01 02"));
}

}  // namespace
