// SPDX-License-Identifier: MIT
// The program builder: named pieces byte for byte, computed control bytes and
// Lc, the length guard, reverse_bits, and sending through the reader link.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "emu/cards/probe_card.h"
#include "emu/firmware/firmware.h"
#include "link/handle.h"
#include "link/status.h"
#include "mem/microprogram/program.h"
#include "support/memory_card_reader.h"
#include "tarniv.h"

using tarniv::kSwFailed;

using tarniv::mem::Program;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes body(const Program& p) { return Bytes(p.body(), p.body() + p.lc()); }
Bytes command(const Program& p) { return Bytes(p.data(), p.data() + p.size()); }

// The worked example, checkable at compile time.
constexpr Program kOneByteRead = [] {
    Program p;
    p.release_data().read_byte_sample_before_clock().status_trailer();
    return p;
}();
static_assert(kOneByteRead.lc() == 0x0B && kOneByteRead.size() == 16 && kOneByteRead.reply_bytes() == 3);
static_assert(tarniv::mem::reverse_bits(0xB2) == 0x4D);

}  // namespace

TEST(ProgramPieces, ByteExact) {
    struct Case {
        const char* name;
        std::function<void(Program&)> build;
        Bytes bytes;
        int reply_bytes;
    };
    const Case cases[] = {
        {"status trailer", [](Program& p) { p.status_trailer(); }, {0x78, 0x01, 0x02}, 2},
        {"status trailer, line 7", [](Program& p) { p.status_trailer(7); }, {0x78, 0x01, 0x07}, 2},
        {"send byte", [](Program& p) { p.send_byte(0x5C); }, {0x3A, 0x04, 0x12, 0x50, 0x40, 0x5C}, 0},
        {"read byte, sample before clock", [](Program& p) { p.read_byte_sample_before_clock(); },
         {0x3A, 0x03, 0x02, 0x50, 0x40}, 1},
        {"read byte, sample with clock high", [](Program& p) { p.read_byte_sample_with_clock_high(); },
         {0x3A, 0x03, 0x50, 0x02, 0x40}, 1},
        {"read byte, sample after clock", [](Program& p) { p.read_byte_sample_after_clock(); },
         {0x3A, 0x03, 0x50, 0x40, 0x02}, 1},
        {"release data line", [](Program& p) { p.release_data(); }, {0x00, 0x01, 0x62}, 0},
        {"acknowledge check", [](Program& p) { p.acknowledge_check(); }, {0x38, 0x01, 0x02}, 1},
        {"clock burst", [](Program& p) { p.clock_burst(); },
         {0xFF, 0x08, 0x50, 0x40, 0x50, 0x40, 0x50, 0x40, 0x50, 0x40}, 0},
        {"clock burst 64", [](Program& p) { p.clock_burst(64); }, {0xFB, 0x04, 0x50, 0x40, 0x50, 0x40}, 0},
        {"clock burst 32", [](Program& p) { p.clock_burst(32); }, {0xF9, 0x02, 0x50, 0x40}, 0},
        {"9 clock pulses", [](Program& p) { p.clock_pulses(9); }, {0x41, 0x02, 0x50, 0x40}, 0},
        {"24 clock pulses", [](Program& p) { p.clock_pulses(24); }, {0xB9, 0x02, 0x50, 0x40}, 0},
        {"24 samples with clock", [](Program& p) { p.step(24, {0x02, 0x50, 0x40}); }, {0xBA, 0x03, 0x02, 0x50, 0x40}, 3},
        {"4 x 6 operations", [](Program& p) { p.step(4, {0x02, 0x50, 0x40, 0x02, 0x50, 0x40}); },
         {0x1D, 0x06, 0x02, 0x50, 0x40, 0x02, 0x50, 0x40}, 1},
        {"start condition", [](Program& p) { p.start_condition(); }, {0x04, 0x05, 0x72, 0x50, 0x52, 0x42, 0x40}, 0},
        {"stop condition", [](Program& p) { p.stop_condition(); }, {0x02, 0x03, 0x42, 0x50, 0x52}, 0},
        {"bus start", [](Program& p) { p.bus_start(); }, {0x05, 0x06, 0x72, 0x50, 0x52, 0x81, 0x42, 0x40}, 0},
        {"bus start with waits", [](Program& p) { p.bus_start_with_waits(); },
         {0x07, 0x08, 0x72, 0x50, 0x81, 0x52, 0x81, 0x42, 0x81, 0x40}, 0},
        {"bus stop", [](Program& p) { p.bus_stop(); }, {0x03, 0x04, 0x42, 0x50, 0x52, 0x40}, 0},
        {"reset and answer-to-reset read", [](Program& p) { p.reset_and_read_answer(); },
         {0x05, 0x06, 0x73, 0x62, 0x53, 0x50, 0x40, 0x43, 0xFA, 0x03, 0x02, 0x50, 0x40}, 4},
        {"send step with its data", [](Program& p) { p.step(8, {0x16, 0x52, 0x42}, 0x4A); },
         {0x3A, 0x04, 0x16, 0x52, 0x42, 0x4A}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        c.build(p);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(body(p), c.bytes);
        EXPECT_EQ(p.lc(), c.bytes.size());
        EXPECT_EQ(p.reply_bytes(), c.reply_bytes);
    }
}

TEST(ProgramEnvelope, LcFollowsTheSteps) {
    EXPECT_EQ(command(kOneByteRead),
              (Bytes{0x80, 0xFF, 0x00, 0x00, 0x0B, 0x00, 0x01, 0x62, 0x3A, 0x03, 0x02, 0x50, 0x40, 0x78, 0x01, 0x02}));

    // SLE4442 Read tail(1): Lc 0x0E with the computed control byte 1D.
    Program tail;
    tail.release_data().step(4, {0x02, 0x50, 0x40, 0x02, 0x50, 0x40}).status_trailer();
    EXPECT_EQ(command(tail), (Bytes{0x80, 0xFF, 0x00, 0x00, 0x0E, 0x00, 0x01, 0x62, 0x1D, 0x06, 0x02, 0x50, 0x40,
                                    0x02, 0x50, 0x40, 0x78, 0x01, 0x02}));

    // Read chunk: 96 data bytes in 0x66 program bytes.
    Program chunk;
    chunk.release_data();
    for (int i = 0; i < 12; ++i) chunk.step(32, {0x02, 0x50, 0x40, 0x02, 0x50, 0x40});
    chunk.status_trailer();
    EXPECT_EQ(chunk.lc(), 0x66);
    EXPECT_EQ(chunk.reply_bytes(), 98);

    // The detection bus probe, pasted as listed, and built from pieces.
    const Bytes probe = {0x41, 0x02, 0x50, 0x40, 0x06, 0x07, 0x72, 0x42, 0x50, 0x52, 0x81, 0x42, 0x40,
                         0x3A, 0x04, 0x12, 0x50, 0x40, 0x45, 0x01, 0x02, 0x62, 0x50, 0x38, 0x01, 0x02,
                         0x01, 0x02, 0x40, 0x72, 0x78, 0x01, 0x02};
    Program pasted;
    pasted.raw(probe.data(), static_cast<int>(probe.size()));
    Program built;
    built.clock_pulses(9)
        .step(1, {0x72, 0x42, 0x50, 0x52, 0x81, 0x42, 0x40})
        .send_byte(tarniv::mem::reverse_bits(0xA2))
        .step(1, {0x62, 0x50})
        .acknowledge_check()
        .step(1, {0x40, 0x72})
        .status_trailer();
    ASSERT_TRUE(pasted.ok());
    EXPECT_EQ(pasted.lc(), 0x21);
    EXPECT_EQ(body(pasted), probe);
    EXPECT_EQ(command(built), command(pasted));
    EXPECT_EQ(pasted.reply_bytes(), 3);
}

TEST(ProgramGuard, RefusesImpossibleSteps) {
    struct Case {
        const char* name;
        std::function<void(Program&)> build;
    };
    const Case cases[] = {
        {"repeat 0", [](Program& p) { p.step(0, {0x50}); }},
        {"repeat 33", [](Program& p) { p.step(33, {0x50}); }},
        {"no operations", [](Program& p) { p.step(1, nullptr, 0); }},
        {"nine operations", [](Program& p) { p.step(1, {0x50, 0x40, 0x50, 0x40, 0x50, 0x40, 0x50, 0x40, 0x50}); }},
        {"SEND without data", [](Program& p) { p.step(8, {0x12, 0x50, 0x40}); }},
        {"data without SEND", [](Program& p) { p.step(8, {0x50, 0x40}, 0x12); }},
        {"SEND beyond 8 bits", [](Program& p) { p.step(9, {0x12, 0x50, 0x40}, 0x12); }},
        {"unknown operation 30", [](Program& p) { p.step(1, {0x30}); }},
        {"line 8", [](Program& p) { p.step(1, {0x58}); }},
        {"unknown wait 82", [](Program& p) { p.step(1, {0x82}); }},
        {"burst of 100", [](Program& p) { p.clock_burst(100); }},
        {"33 pulses", [](Program& p) { p.clock_pulses(33); }},
        {"raw, body cut short", [](Program& p) { p.raw({0x00, 0x01, 0x62, 0x02, 0x03, 0x50, 0x40}); }},
        {"raw, length byte wrong", [](Program& p) { p.raw({0x01, 0x04, 0x50, 0x40, 0x00, 0x00}); }},
        {"raw, lone control byte", [](Program& p) { p.raw({0x78}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        p.release_data();
        c.build(p);
        EXPECT_FALSE(p.ok());
        // Nothing of the refused call stays, and nothing more is appended.
        EXPECT_EQ(body(p), (Bytes{0x00, 0x01, 0x62}));
        EXPECT_EQ(p.reply_bytes(), 0);
        p.status_trailer();
        EXPECT_EQ(p.lc(), 3);
    }
}

TEST(ProgramGuard, NeverLongerThanOneCommand) {
    Program p;
    int bursts = 0;
    while (p.ok() && bursts < 100) {
        p.clock_burst();
        if (p.ok()) ++bursts;
    }
    // 25 bursts of 10 bytes fill the 250 program bytes that fit behind the envelope.
    EXPECT_EQ(bursts, 25);
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(p.lc(), 250);
    EXPECT_EQ(p.size(), Program::kMaxCommandBytes);

    // The last byte that fits: 247 bytes, then a 3-byte step fits and a 4-byte one does not.
    Program edge;
    for (int i = 0; i < 24; ++i) edge.clock_burst();
    edge.raw({0x04, 0x05, 0x50, 0x40, 0x50, 0x40, 0x50}).release_data();
    EXPECT_TRUE(edge.ok());
    EXPECT_EQ(edge.lc(), 250);
    Program over = edge;
    over.release_data();
    EXPECT_FALSE(over.ok());

    // A reply fits one block: seven 32-byte sampling steps do, an eighth does not.
    Program samples;
    for (int i = 0; i < 7; ++i) samples.step(32, {0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02});
    EXPECT_TRUE(samples.ok());
    samples.step(32, {0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02});
    EXPECT_FALSE(samples.ok());
    EXPECT_EQ(samples.reply_bytes(), 224);
}

TEST(ReverseBits, Table) {
    const std::pair<uint8_t, uint8_t> cases[] = {{0x01, 0x80}, {0x45, 0xA2}, {0xA0, 0x05}, {0xB2, 0x4D},
                                                 {0xFF, 0xFF}, {0x00, 0x00}, {0x80, 0x01}};
    for (auto [in, out] : cases) EXPECT_EQ(tarniv::mem::reverse_bits(in), out) << int(in);
    for (int x = 0; x < 256; ++x) {
        const uint8_t r = tarniv::mem::reverse_bits(static_cast<uint8_t>(x));
        EXPECT_EQ(tarniv::mem::reverse_bits(r), x);
        EXPECT_EQ(__builtin_popcount(r), __builtin_popcount(x));
    }
}

// Through the real link: CT_open on a pseudo-terminal served by the virtual reader.
class ProgramSend : public tarniv::test::MemoryCardTest<tarniv::emu::ProbeCard> {
protected:
    void SetUp() override {
        MemoryCardTest::SetUp();
        record_ = tarniv::registry::find(handle);
        ASSERT_NE(record_, nullptr);
    }
    tarniv::ReaderHandle* record_ = nullptr;
};

TEST_F(ProgramSend, OneByteReadComesBackUnchanged) {
    {
        auto hold = firmware.microprogram().hold();
        card.drive_bytes({0xC9});
    }
    tarniv::mem::Reply r = tarniv::mem::send(record_, kOneByteRead);
    ASSERT_EQ(r.data_length, 1);
    EXPECT_EQ(r.data[0], 0xC9);
    // The card has let go of the line: the trailer samples the pull-up.
    EXPECT_EQ(r.status, 0xFFFF);
}

TEST_F(ProgramSend, RefusedProgramIsNotSent) {
    Program p;
    p.step(1, {0x30}).status_trailer();
    server.clear_exchanges();
    tarniv::mem::Reply r = tarniv::mem::send(record_, p);
    EXPECT_EQ(r.status, kSwFailed);
    EXPECT_EQ(r.data_length, 0);
    EXPECT_TRUE(server.exchanges().empty());
    EXPECT_EQ(tarniv::mem::send(nullptr, kOneByteRead).data_length, 0);
}

TEST(ProgramSendFailure, BrokenReplyGivesNoData) {
    // A reply block with a wrong check byte, carrying what would be a good answer.
    tarniv::emu::FunctionResponder broken([](const tarniv::emu::Bytes& command) {
        tarniv::emu::Block b = tarniv::emu::reply_block({0x5A}, 0xFFFF);
        b.corrupt_lrc = command[1] == 0xFF;
        return tarniv::emu::Response{b};
    });
    tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, broken);
    const int h = CT_open(server.slave_path().c_str(), 9600, 'E');
    ASSERT_NE(h, -1);
    tarniv::mem::Reply r = tarniv::mem::send(tarniv::registry::find(h), kOneByteRead);
    EXPECT_EQ(r.status, kSwFailed);
    EXPECT_EQ(r.data_length, 0);
    CT_close(h);
}
