// SPDX-License-Identifier: MIT
// The AT88 cards' programs byte for byte, in the order the operations send
// them, recorded on the line by the virtual reader's link; and what the
// library makes of replies the card model would never give (a recording fake
// reader answers those).
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "emu/link/line_text.h"
#include "link/status.h"
#include "mem/families/at88/at88.h"
#include "support/failing_reader.h"
#include "support/hex_bytes.h"
#include "support/memory_card_ops.h"
#include "tests/at88/fixture.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwBadAddress, tarniv::kSwEndOfData, tarniv::kSwWriteFailed,
      tarniv::kSwBlocked;

namespace {

using tarniv::emu::At88Card;
using tarniv::test::hex;
using tarniv::test::operator+;
using tarniv::test::program;
using tarniv::test::repeat;
using Bytes = std::vector<uint8_t>;

const Bytes kTrailer = hex("78 01 02");
const Bytes k128 = hex("FF 08 50 40 50 40 50 40 50 40");

// Every program with the fuse byte f (0x57 or 0x47).
struct Programs {
    uint8_t f;
    Bytes fuse() const { return Bytes{0x77, f}; }
    Bytes header() const {
        return program(hex("06 07") + fuse() + hex("40 53 81 43 62 7A 03 02 50 40 01 02 53 43") + kTrailer);
    }
    Bytes advance(int n) const {
        Bytes steps = hex("01 02") + fuse();
        if (n >= 128) steps = steps + repeat(k128, n / 128);
        else if (n == 64) steps = steps + hex("FB 04 50 40 50 40");
        else if (n == 32) steps = steps + hex("F9 02 50 40");
        else steps = steps + Bytes{static_cast<uint8_t>(((n - 1) << 3) | 1), 0x02, 0x50, 0x40};
        return program(steps + kTrailer);
    }
    Bytes test_bit() const { return program(hex("02 03") + fuse() + hex("62") + kTrailer); }
    Bytes set_bit(int v) const {
        return program(hex("01 02") + fuse() + hex("06 07 56") + Bytes{static_cast<uint8_t>(v ? 0x52 : 0x42)} +
                       hex("72 50 46 C4 40 38 01 02") + kTrailer);
    }
    Bytes write_byte(uint8_t b) const {
        Bytes steps = hex("03 04 74") + Bytes{f} + hex("72 42");
        for (int i = 0; i < 8; ++i)
            steps = steps + ((b >> i) & 1 ? hex("02 03 50 40 02") : hex("07 08 56 50 46 C5 40 50 40 02"));
        return program(steps + kTrailer);
    }
    static Bytes write_bits(const Bytes& bits) {
        Bytes steps = hex("03 04 74 44 72 42");
        for (uint8_t b : bits) steps = steps + (b ? hex("02 03 50 40 02") : hex("07 08 56 50 46 C5 40 50 02 40"));
        return program(steps + kTrailer);
    }
    Bytes read_bits(int n) const {
        return program(hex("02 03") + fuse() + hex("62") + repeat(hex("38 01 02 01 02 50 40"), n) + kTrailer);
    }
    Bytes read_bytes(int n) const {
        Bytes steps = hex("02 03") + fuse() + hex("62") + repeat(hex("FA 03 02 50 40"), n / 4);
        const char* rest[] = {"", "3A 03 02 50 40", "7A 03 02 50 40", "BA 03 02 50 40"};
        return program(steps + hex(rest[n % 4]) + kTrailer);
    }
    Bytes present_code(uint8_t c0, uint8_t c1) const {
        return program(hex("02 03") + fuse() + hex("72 3A 04 12 50 40") + Bytes{c0} + hex("3A 04 12 50 40") +
                       Bytes{c1} + kTrailer);
    }
    Bytes read_code_and_counter() const {
        return program(hex("02 03") + fuse() + hex("62 7A 03 02 50 40 3A 03 02 50 40") + kTrailer);
    }
    static Bytes key_setup() { return hex("80 FF 00 00 0D 07 08 73 74 76 77 43 54 46 47 78 01 02"); }
    Bytes present_key(const Bytes& key) const {
        Bytes steps = hex("02 03") + fuse() + hex("72");
        for (uint8_t k : key) steps = steps + hex("3B 05 12 81 50 40") + Bytes{k};
        return program(steps + kTrailer);
    }
    Bytes reset_line(bool hold) const {
        return program(hex("03 04") + fuse() + hex("73") + Bytes{static_cast<uint8_t>(hold ? 0x53 : 0x43)} + kTrailer);
    }
};

const Programs kHigh{0x57}, kLow{0x47};

class At88Programs : public tarniv::test::At88Test<At88Card> {
protected:
    struct Case {
        const char* name;
        std::function<int()> call;
        int status;
        std::vector<Bytes> programs;
    };
    void expect_sequences(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            server.clear_exchanges();
            EXPECT_EQ(c.call(), c.status);
            const auto exchanges = server.exchanges();
            ASSERT_EQ(exchanges.size(), c.programs.size());
            for (size_t i = 0; i < exchanges.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(tarniv::test::text(exchanges[i].command), tarniv::test::text(c.programs[i]));
            }
        }
    }
};

TEST_F(At88Programs, LengthsAsTheCardDescriptionGivesThem) {
    EXPECT_EQ(kHigh.header()[4], 0x15);
    EXPECT_EQ(kHigh.advance(1024)[4], 0x57);
    EXPECT_EQ(kHigh.advance(512)[4], 0x2F);
    EXPECT_EQ(kHigh.set_bit(1)[4], 0x13);
    EXPECT_EQ(kHigh.read_bytes(80)[4], 0x6C);
    EXPECT_EQ(kHigh.present_code(0, 0)[4], 0x14);
    EXPECT_EQ(kHigh.present_key(Bytes(6))[4], 0x32);
    EXPECT_EQ(kHigh.present_key(Bytes(4))[4], 0x24);
    EXPECT_EQ(kHigh.read_code_and_counter()[4], 0x12);
}

TEST_F(At88Programs, ByteExactSequences) {
    ASSERT_EQ(MEM_SetType(handle, 15), kSwOk);
    Bytes buffer(600, 0);
    std::vector<Case> cases = {
        {"a read of 163 bytes", [&] { return MEM_read_bin(handle, 0, 163, buffer.data()); }, kSwOk,
         {kHigh.header(), kHigh.read_bytes(80), kHigh.read_bytes(80), kHigh.read_bytes(3)}},
        {"the last byte", [&] { return MEM_read_bin(handle, 195, 1, buffer.data()); }, kSwOk,
         {kHigh.header(), kHigh.advance(1024), kHigh.advance(512), kHigh.advance(24), kHigh.read_bytes(1)}},
        {"a read past the end", [&] { return MEM_read_bin(handle, 100, 97, buffer.data()); }, kSwEndOfData,
         {kHigh.header()}},
        {"programming with the reset line held",
         [&] { return MEM_write_bin_p(handle, 1400, 0, nullptr); }, kSwOk,
         {kHigh.header(), kHigh.advance(1024), kHigh.advance(256), kHigh.advance(64), kHigh.advance(32),
          kHigh.advance(24), kHigh.reset_line(true), kHigh.set_bit(0), kHigh.reset_line(false)}},
        {"programming the last bit", [&] { return MEM_write_bin_p(handle, 1567, 0, nullptr); }, kSwOk,
         {kHigh.header(), kHigh.advance(1024), kHigh.advance(512), kHigh.advance(31), kHigh.reset_line(true),
          kHigh.set_bit(0), kHigh.reset_line(false)}},
        {"programming just past the end", [&] { return MEM_write_bin_p(handle, 1568, 0, nullptr); }, kSwBadAddress,
         {kHigh.header()}},
        {"programming past the end", [&] { return MEM_write_bin_p(handle, 0x7FFFFFFF, 0, nullptr); }, kSwBadAddress,
         {kHigh.header()}},
        // Releasing the reset line put the card at bit 0, a 0 of the header, which no erase touches.
        {"an erase where the card stands", [&] { return MEM_erase_bit(handle, -1); }, kSwWriteFailed, {kHigh.set_bit(1)}},
        {"a negative address moves on from where the card stands, without the header",
         [&] { return MEM_write_bin_p(handle, -40, 0, nullptr); }, kSwOk,
         {kHigh.advance(32), kHigh.advance(8), kHigh.reset_line(true), kHigh.set_bit(0), kHigh.reset_line(false)}},
        {"the right code",
         [&] {
             uint8_t code[2] = {0xFF, 0xFF};
             return MEM_verify(handle, 2, code);
         },
         kSwOk,
         {kHigh.header(), kHigh.advance(64), kHigh.advance(16), kHigh.present_code(0xFF, 0xFF), kHigh.test_bit(),
          kHigh.set_bit(0), kHigh.test_bit(), kHigh.set_bit(1), kHigh.test_bit(), kHigh.header(), kHigh.advance(64),
          kHigh.advance(16), kHigh.read_code_and_counter()}},
        {"erase key 1",
         [&] {
             uint8_t key[6] = {1, 2, 3, 4, 5, 6};
             return MEM_verify(handle, 0x16, key);
         },
         kSwOk,
         {Programs::key_setup(), kHigh.header(), kHigh.advance(128), kHigh.advance(32), kHigh.advance(16),
          kHigh.present_key({1, 2, 3, 4, 5, 6}), kHigh.set_bit(1)}},
        {"bits", [&] {
             const uint8_t bits[3] = {1, 0, 1};
             return MEM_write_bit(handle, 300, 3, bits);
         },
         kSwOk,
         {kHigh.header(), kHigh.advance(256), kHigh.advance(32), kHigh.advance(12), Programs::write_bits({1, 0, 1}),
          kHigh.header(), kHigh.advance(256), kHigh.advance(32), kHigh.advance(12), kHigh.read_bits(3)}},
        {"two bytes at an odd address: words 2-3 and 4-5 rewritten",
         [&] {
             const uint8_t data[2] = {0x00, 0x00};
             return MEM_write_bin(handle, 3, 2, data);
         },
         kSwOk,
         {kHigh.header(), kHigh.advance(16), kHigh.read_bytes(4), kHigh.header(), kHigh.advance(16),
          kHigh.set_bit(1), kHigh.write_byte(0xFF), kHigh.write_byte(0x00), kHigh.set_bit(1), kHigh.write_byte(0x00),
          kHigh.write_byte(0xFF), kHigh.header(), kHigh.advance(16), kHigh.read_bytes(4)}},
        {"a word already right is passed over",
         [&] {
             const uint8_t data[2] = {0x00, 0x00};
             return MEM_write_bin(handle, 3, 2, data);
         },
         kSwOk,
         {kHigh.header(), kHigh.advance(16), kHigh.read_bytes(4), kHigh.header(), kHigh.advance(16),
          kHigh.advance(16), kHigh.advance(16), kHigh.header(), kHigh.advance(16), kHigh.read_bytes(4)}},
        {"the erase counter spent once",
         [&] {
             uint8_t key[4] = {0xFF, 0xFF, 0xFF, 0xFF};
             return MEM_verify(handle, 0x34, key);
         },
         kSwBlocked,
         {Programs::key_setup(), kHigh.header(), kHigh.advance(1024), kHigh.advance(128), kHigh.advance(64),
          kHigh.advance(32), kHigh.present_key({0xFF, 0xFF, 0xFF, 0xFF}), kHigh.test_bit(), kHigh.set_bit(0)}},
    };
    expect_sequences(cases);
    // The flag low: the same programs with 0x47, the key set-up and bit writes unchanged.
    ASSERT_EQ(MEM_AT88_SetFusepin(0x100), kSwOk);
    cases = {
        {"a read with the flag low", [&] { return MEM_read_bin(handle, 0, 1, buffer.data()); }, kSwOk,
         {kLow.header(), kLow.read_bytes(1)}},
        {"a bit write with the flag low", [&] {
             const uint8_t bits[1] = {1};
             return MEM_write_bit(handle, 48, 1, bits);
         },
         kSwOk,
         {kLow.header(), kLow.advance(32), kLow.advance(16), Programs::write_bits({1}), kLow.header(),
          kLow.advance(32), kLow.advance(16), kLow.read_bits(1)}},
        {"erase key 2 with the flag low",
         [&] {
             uint8_t key[4] = {1, 2, 3, 4};
             return MEM_verify(handle, 0x24, key);
         },
         kSwOk,
         {Programs::key_setup(), kLow.header(), kLow.advance(1024), kLow.advance(128), kLow.advance(64),
          kLow.advance(32), kLow.present_key({1, 2, 3, 4}), kLow.set_bit(1)}},
    };
    expect_sequences(cases);
    ASSERT_EQ(MEM_AT88_SetFusepin(1), kSwOk);
    cases = {{"the flag back", [&] { return MEM_erase_bit(handle, -1); }, kSwOk, {kHigh.set_bit(1)}}};
    expect_sequences(cases);
}

TEST_F(At88Programs, TypesThatRefuseBeforeOrAfterReading) {
    Bytes buffer(16, 0);
    std::vector<Case> cases = {
        {"type 17 has no byte write", [&] { return MEM_write_bin(handle, 0, 1, buffer.data()); }, kSwNoAnswer, {}},
        {"type 17 has no byte read", [&] { return MEM_read_bin(handle, 0, 1, buffer.data()); }, kSwNoAnswer, {}},
        {"type 17 reads bits", [&] { return MEM_read_bit(handle, 0, 1, buffer.data()); }, kSwOk,
         {kHigh.header(), kHigh.read_bits(1)}},
        {"a key code no card of the kind has", [&] { return MEM_verify(handle, 0x12, buffer.data()); }, kSwNoAnswer, {}},
    };
    ASSERT_EQ(MEM_SetType(handle, 17), kSwOk);
    expect_sequences(cases);
    // Type 18 on the small card: the byte write reads, then refuses before writing.
    ASSERT_EQ(MEM_SetType(handle, 18), kSwOk);
    cases = {{"type 18 on the small card", [&] { return MEM_write_bin(handle, 8, 2, buffer.data()); }, kSwNoAnswer,
              {kHigh.header(), kHigh.advance(64), kHigh.read_bytes(2), kHigh.header()}}};
    expect_sequences(cases);
}

// A reader that answers chosen programs as no card model would: the status of
// Test bit and the reply of Set bit or of Read code and counter.
class ScriptedReader : public tarniv::emu::Responder {
public:
    using Script = std::function<bool(const tarniv::emu::Bytes& command, tarniv::emu::Response* response)>;
    explicit ScriptedReader(tarniv::emu::Firmware& fw) : fw_(fw) {}
    // The server thread answers; the test sets the script between operations.
    void set_script(Script s) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = std::move(s);
    }
    tarniv::emu::Response respond(const tarniv::emu::Bytes& command) override {
        std::lock_guard<std::mutex> lock(mutex_);
        tarniv::emu::Response r;
        if (script_ && script_(command, &r)) return r;
        return fw_.respond(command);
    }

private:
    tarniv::emu::Firmware& fw_;
    std::mutex mutex_;
    Script script_;
};

struct ScriptedCard {
    tarniv::emu::Firmware firmware;
    At88Card card;
    ScriptedReader reader{firmware};
    tarniv::emu::PtyServer server{tarniv::emu::LinkFormat::kSerial, reader};
    int handle = -1;
    ScriptedCard() {
        firmware.microprogram().insert(&card);
        handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        MEM_SetType(handle, 15);
    }
    ~ScriptedCard() {
        CT_close(handle);
        firmware.microprogram().remove();
    }
};

bool is(const tarniv::emu::Bytes& command, const Bytes& expected) { return command == expected; }

TEST(At88Replies, VerificationJudgesOnlyWholeReplies) {
    // Read code and counter cut short: no counter to judge, the buffer untouched.
    for (const Bytes& reply : {Bytes{}, Bytes{0xFF, 0xFF}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}}) {
        ScriptedCard s;
        s.reader.set_script([&](const tarniv::emu::Bytes& c, tarniv::emu::Response* r) {
            if (!is(c, kHigh.read_code_and_counter())) return false;
            *r = {tarniv::emu::reply_block(reply, 0xFFFF)};
            return true;
        });
        uint8_t code[2] = {0xFF, 0xFF};
        EXPECT_EQ(MEM_verify(s.handle, 2, code), kSwNoAnswer) << reply.size();
        EXPECT_EQ(code[0], 0xFF);
    }
    {
        // An attempt bit that does not take its 0.
        ScriptedCard s;
        s.reader.set_script([&](const tarniv::emu::Bytes& c, tarniv::emu::Response* r) {
            if (!is(c, kHigh.test_bit())) return false;
            *r = {tarniv::emu::reply_block({}, 0xFFFF)};
            return true;
        });
        uint8_t code[2] = {0xFF, 0xFF};
        EXPECT_EQ(MEM_verify(s.handle, 2, code), tarniv::mem::at88::kSwAttemptNotSpent);
    }
    {
        // An erase after a key that does not read back as 1: the key was refused.
        ScriptedCard s;
        s.reader.set_script([&](const tarniv::emu::Bytes& c, tarniv::emu::Response* r) {
            if (!is(c, kHigh.set_bit(1))) return false;
            *r = {tarniv::emu::reply_block({0x00}, 0xFFFF)};
            return true;
        });
        uint8_t key[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(MEM_verify(s.handle, 0x16, key), kSwWriteFailed);
        EXPECT_EQ(key[0], 9);
    }
}

TEST(At88Replies, FailedBitReadBackIsTheAnswer) {
    // The write programs all answer; the read-back breaks down.
    ScriptedCard s;
    uint8_t code[2] = {0xFF, 0xFF};
    ASSERT_EQ(MEM_verify(s.handle, 2, code), kSwOk);
    int programs_seen = 0;
    s.reader.set_script([&](const tarniv::emu::Bytes& c, tarniv::emu::Response* r) {
        if (c.size() < 2 || c[0] != 0x80 || c[1] != 0xFF) return false;
        if (++programs_seen <= 8) return false;  // header, advance 256, 32, 12, four groups of bits
        *r = {tarniv::emu::reply_block({}, 0x6F00)};
        return true;
    });
    const Bytes bits(30, 0);
    EXPECT_EQ(MEM_write_bit(s.handle, 300, 30, bits.data()), kSwNoAnswer);
}

TEST(At88Log, CodesAndKeysNeverShowInTheExchangeText) {
    // The virtual reader's log knows no caller's mark: the program shapes alone decide.
    tarniv::emu::LineMask mask;
    for (const Bytes& c : {kHigh.present_code(0xC3, 0x5A), kLow.present_key({0xC3, 0x5A, 0x96, 0xA5})}) {
        const std::string text = tarniv::emu::command_text(c.data(), c.size(), mask);
        EXPECT_EQ(text.find("C3"), std::string::npos) << text;
        EXPECT_EQ(text.find("5A"), std::string::npos) << text;
    }
    const uint8_t reply[3] = {0xC3, 0x5A, 0xFF};
    const Bytes read_code = kHigh.read_code_and_counter();
    tarniv::emu::command_text(read_code.data(), read_code.size(), mask);
    EXPECT_EQ(tarniv::emu::reply_text(reply, 3, mask), "** ** **");
    // Other replies of the family stay readable.
    const Bytes header = kHigh.header();
    tarniv::emu::command_text(header.data(), header.size(), mask);
    EXPECT_EQ(tarniv::emu::reply_text(reply, 2, mask), "C3 5A");

    // A code change writes the new code with byte writes, whose bits are the
    // shapes and the number of their steps: under the caller's mark nothing of
    // them shows, while data writes outside it stay readable.
    const Bytes ab = kHigh.write_byte(0xAB), cd = kHigh.write_byte(0xCD);
    EXPECT_NE(tarniv::emu::command_text(ab.data(), ab.size(), mask), tarniv::emu::command_text(cd.data(), cd.size(), mask));
    mask.secret_operation = true;
    for (const Bytes& c : {ab, cd, Programs::write_bits({1, 0, 0})})
        EXPECT_EQ(tarniv::emu::command_text(c.data(), c.size(), mask), "80 FF 00 00 **");
}

TEST(At88Log, TheReaderLogHidesWhatIsReadOrWrittenOverACode) {
    // The virtual reader's log has no caller's mark: it follows where the card
    // stands. A code change as the library sends it, then a data write and read.
    tarniv::emu::LineMask mask;
    const uint8_t two[2] = {0xAB, 0xCD};
    auto command = [&](const Bytes& c) { return tarniv::emu::command_text(c.data(), c.size(), mask); };
    auto reply = [&](size_t n) { return tarniv::emu::reply_text(two, n, mask); };
    command(kHigh.header());
    EXPECT_EQ(reply(2), "AB CD");
    command(kHigh.advance(64));
    command(kHigh.advance(16));
    command(kHigh.read_bytes(2));  // bytes 10 and 11: the code
    EXPECT_EQ(reply(2), "** **");
    command(kHigh.header());
    command(kHigh.advance(64));
    command(kHigh.advance(16));
    command(kHigh.set_bit(1));
    EXPECT_EQ(command(kHigh.write_byte(0xAB)), "80 FF 00 00 **");
    EXPECT_EQ(command(kHigh.write_byte(0xCD)), "80 FF 00 00 **");
    command(kHigh.header());
    command(kHigh.advance(256));
    command(kHigh.advance(64));
    EXPECT_EQ(command(kHigh.write_byte(0xAB)).substr(0, 23), "80 FF 00 00 40 | 03 04 ");  // byte 40: data
    command(kHigh.header());
    command(kHigh.advance(256));
    command(kHigh.advance(64));
    command(kHigh.read_bytes(2));
    EXPECT_EQ(reply(2), "AB CD");
    // A whole read from bit 0 passes over the code: its reply is hidden.
    command(kHigh.header());
    command(kHigh.read_bytes(80));
    EXPECT_EQ(reply(2), "** **");
}

}  // namespace
