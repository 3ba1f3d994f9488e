// SPDX-License-Identifier: MIT
// Two-wire EEPROM cards through the exported calls, against the card models
// in the virtual reader on a real pseudo-terminal: detection from a blank
// header, the reset's answer, whole-card writes and reads, writes across the
// chips' own pages, and what the library reports when the chip does not
// answer.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include "emu/cards/two_wire_eeprom.h"
#include "link/handle.h"
#include "link/status.h"
#include "mem/families/eeprom/eeprom.h"
#include "support/failing_reader.h"
#include "support/hooked_reader.h"
#include "support/memory_card_reader.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer;

namespace {

using tarniv::emu::Eeprom24c16Card;
using tarniv::emu::Eeprom24c64Card;
using Bytes = std::vector<uint8_t>;

template <class Card>
struct Kind;
template <>
struct Kind<Eeprom24c64Card> {
    static constexpr int kType = 19, kBytes = 0x2000, kChipPage = 32;
    static constexpr int kNotAcknowledgedOnRead = TARNIV_SW_NOT_ADDRESSED;  // its read address phase refused
};
template <>
struct Kind<Eeprom24c16Card> {
    static constexpr int kType = 8, kBytes = 0x800, kChipPage = 16;
    static constexpr int kNotAcknowledgedOnRead = kSwNoAnswer;
};

template <class Card>
class TwoWireEeprom : public tarniv::test::MemoryCardTest<Card> {
protected:
    using K = Kind<Card>;
    void SetUp() override {
        tarniv::test::MemoryCardTest<Card>::SetUp();
        unsigned char type = 0;
        ASSERT_EQ(MEM_GetType(this->handle, &type), kSwOk);
        ASSERT_EQ(type, K::kType);
    }
    Bytes memory() {
        return this->with_card([](Card& c) { return c.memory(); });
    }
    void fill(const Bytes& bytes) {
        this->with_card([&](Card& c) {
            for (size_t i = 0; i < bytes.size(); ++i) c.set_memory(static_cast<int>(i), bytes[i]);
            return 0;
        });
    }
};
using Kinds = ::testing::Types<Eeprom24c64Card, Eeprom24c16Card>;
TYPED_TEST_SUITE(TwoWireEeprom, Kinds);

TYPED_TEST(TwoWireEeprom, ResetAnswersWithTheFirstFourBytes) {
    this->fill({0x3B, 0x02, 0x14, 0x50});
    unsigned char length = 0, answer[8] = {};
    EXPECT_EQ(MEM_Reset(this->handle, &length, answer), kSwOk);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{0x3B, 0x02, 0x14, 0x50}));
    unsigned char type = 0;
    EXPECT_EQ(MEM_GetType(this->handle, &type), kSwOk);
    EXPECT_EQ(type, TestFixture::K::kType);
}

TYPED_TEST(TwoWireEeprom, WholeCardWrittenAndReadBack) {
    const int n = TestFixture::K::kBytes;
    const Bytes data = tarniv::test::pattern(static_cast<size_t>(n), 7);
    ASSERT_EQ(MEM_write_bin(this->handle, 0, n, data.data()), kSwOk);
    EXPECT_EQ(this->memory(), data);
    Bytes back(static_cast<size_t>(n));
    ASSERT_EQ(MEM_read_bin(this->handle, 0, n, back.data()), kSwOk);
    EXPECT_EQ(back, data);
    // The last byte alone, and a read that ends mid-memory: the next still works.
    uint8_t last = 0;
    EXPECT_EQ(MEM_read_bin(this->handle, n - 1, 1, &last), kSwOk);
    EXPECT_EQ(last, data.back());
    EXPECT_EQ(MEM_read_bin(this->handle, 3, 5, back.data()), kSwOk);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 5), Bytes(data.begin() + 3, data.begin() + 8));
}

TYPED_TEST(TwoWireEeprom, UnalignedWritesAcrossChipPagesLeaveTheirNeighbours) {
    const int page = TestFixture::K::kChipPage;
    const Bytes before = tarniv::test::pattern(static_cast<size_t>(TestFixture::K::kBytes), 1);
    this->fill(before);
    struct Write {
        int address, length;
    };
    // Across one and two chip pages, from odd places, and across a 256-byte block.
    for (const Write w : {Write{page - 3, 7}, Write{page + 5, 2 * page + 1}, Write{0xFD, 6}, Write{0x1F9, 20}}) {
        SCOPED_TRACE(w.address);
        const Bytes data(static_cast<size_t>(w.length), static_cast<uint8_t>(0xC0 + w.length));
        ASSERT_EQ(MEM_write_bin(this->handle, w.address, w.length, data.data()), kSwOk);
        const Bytes now = this->memory();
        for (int i = 0; i < static_cast<int>(now.size()); ++i) {
            const bool inside = i >= w.address && i < w.address + w.length;
            const uint8_t want = inside ? data[0] : before[static_cast<size_t>(i)];
            if (now[static_cast<size_t>(i)] != want) {
                ADD_FAILURE() << "byte " << i << " is " << int(now[static_cast<size_t>(i)]) << ", not " << int(want);
                break;
            }
        }
        this->fill(before);
    }
}

// The library sends its read-back at once after the stop that starts the
// chip's write cycle. At 9600 baud that command alone takes far longer than
// the cycle; on a link that carries it faster, or with a chip slower than the
// line, the read-back meets a chip that does not acknowledge: the write is
// reported as failed (never as success), though the chip completes it.
TYPED_TEST(TwoWireEeprom, ReadBackDuringTheWriteCycleIsAFailure) {
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Setting {
        const char* name;
        tarniv::emu::VirtualTime line_byte, write_cycle;
    };
    for (const Setting s : {Setting{"fast link", 0, TypeParam::kWriteCycle},
                            Setting{"slow chip", tarniv::emu::timing::kByteAt9600, 500'000'000}}) {
        SCOPED_TRACE(s.name);
        this->firmware.microprogram().set_line_time_per_byte(s.line_byte);
        this->with_card([&](TypeParam& c) {
            c.set_write_cycle(s.write_cycle);
            return 0;
        });
        EXPECT_EQ(MEM_write_bin(this->handle, 0x40, 8, data.data()), TestFixture::K::kNotAcknowledgedOnRead);
        // Once the cycle is over, the bytes are there.
        this->firmware.microprogram().set_line_time_per_byte(tarniv::emu::timing::kByteAt9600);
        this->with_card([&](TypeParam& c) {
            c.set_write_cycle(TypeParam::kWriteCycle);
            return 0;
        });
        uint8_t wait[] = {0x80, 0xFF, 0x00, 0x00, 0x06, 0x00, 0x01, 0xE3, 0x78, 0x01, 0x02}, length = 0, reply[8];
        for (int i = 0; i < 13; ++i) ICC_tsi_api(this->handle, sizeof wait, wait, &length, reply);
        Bytes back(8);
        EXPECT_EQ(MEM_read_bin(this->handle, 0x40, 8, back.data()), kSwOk);
        EXPECT_EQ(back, data);
    }
}

TYPED_TEST(TwoWireEeprom, ACardGoneMidWriteIsAFailure) {
    // Programs stop bringing samples: each step of the write in turn.
    for (int allowed : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE(allowed);
        tarniv::emu::Firmware firmware;
        TypeParam card;
        firmware.microprogram().insert(&card);
        tarniv::test::FailingReader reader(firmware);
        tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
        const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
        ASSERT_EQ(MEM_SetType(handle, TestFixture::K::kType), kSwOk);
        reader.fail_after(allowed);
        const Bytes data(12, 0x5A);
        const int status = MEM_write_bin(handle, 4, 12, data.data());
        EXPECT_NE(status, kSwOk);
        EXPECT_TRUE(status == kSwNoAnswer || status == TARNIV_SW_READ_FAILED) << std::hex << status;
        EXPECT_EQ(CT_close(handle), 0);
        firmware.microprogram().remove();
    }
}

// ---- the resets' reader-setting reads ----

struct SettingScript {
    std::optional<tarniv::test::Response> read_answer;  // the answer to 80 17 52 00 01
    std::vector<Bytes> writes;                          // the setting writes the reset sent
    size_t later = 0;                                   // commands of any kind after the read
    std::optional<tarniv::test::Response> write_answer = std::nullopt;  // the answer to the write
};

// Runs the family reset `reset` on a card of kind `Card` with the reader's
// answer to the read of setting 52 00 scripted, and records the setting
// writes that follow.
template <class Card>
int reset_with(int (*reset)(tarniv::ReaderHandle*, uint8_t*, uint8_t*), SettingScript& script, unsigned char* length) {
    tarniv::test::MemoryCardRig<Card> rig;
    const int handle = rig.open();
    if (handle == -1) return -1;
    const Bytes read = {0x80, 0x17, 0x52, 0x00, 0x01};
    // The hook runs on the server thread: the script is shared under a lock.
    std::mutex mutex;
    rig.reader.set_hook([&, read](const Bytes& c) -> std::optional<tarniv::test::Response> {
        std::lock_guard<std::mutex> lock(mutex);
        if (c == read) return script.read_answer;
        ++script.later;
        if (c.size() == 6 && Bytes(c.begin(), c.begin() + 5) == read) {
            script.writes.push_back(c);
            return script.write_answer;
        }
        return std::nullopt;
    });
    unsigned char answer[8] = {};
    const int status = reset(tarniv::registry::find(handle), length, answer);
    { std::lock_guard<std::mutex> lock(mutex); }  // what the hook wrote is ours to read from here on
    rig.close();
    return status;
}

TEST(TwoWireEepromReset, Type19WritesTheSettingBackOnlyWhenItsReadBroughtOneByte) {
    struct Case {
        const char* name;
        tarniv::test::Response answer;
        std::vector<Bytes> writes;
    };
    const Case cases[] = {
        {"one byte", tarniv::test::just({0xF6}, kSwOk), {{0x80, 0x17, 0x52, 0x00, 0x01, 0x75}}},
        {"no byte", tarniv::test::just({}, 0x6F00), {}},
        {"two bytes", tarniv::test::just({0xF6, 0x00}, kSwOk), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingScript script{c.answer, {}};
        unsigned char length = 0;
        // The statuses are not the reset's to judge: it goes on and succeeds.
        EXPECT_EQ(reset_with<Eeprom24c64Card>(&tarniv::mem::eeprom::two_byte::reset, script, &length), kSwOk);
        EXPECT_EQ(length, 4);
        EXPECT_EQ(script.writes, c.writes);
    }
}

TEST(TwoWireEepromReset, Type8JudgesTheSettingReadsStatusAndLength) {
    struct Case {
        const char* name;
        tarniv::test::Response answer;
        int status;
        size_t writes;
        size_t later;  // setting write, line 1 low, address probe, 4-byte read
        std::optional<tarniv::test::Response> write_answer = std::nullopt;
    };
    const Case cases[] = {
        {"one byte", tarniv::test::just({0x87}, kSwOk), kSwOk, 1, 4},  // written back as 0x87 & 0xFD
        // A failed read ends the reset: nothing else is sent.
        {"a failed read", tarniv::test::just({0x87}, 0x6A82), 0x6A82, 0, 0},
        {"no byte", tarniv::test::just({}, kSwOk), kSwNoAnswer, 0, 0},
        {"two bytes", tarniv::test::just({0x87, 0x00}, kSwOk), kSwNoAnswer, 0, 0},
        // A failed write back ends it too, with the write's status.
        {"a failed write", tarniv::test::just({0x87}, kSwOk), 0x6A81, 1, 1, tarniv::test::just({}, 0x6A81)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingScript script{c.answer, {}, 0, c.write_answer};
        unsigned char length = 0;
        EXPECT_EQ(reset_with<Eeprom24c16Card>(&tarniv::mem::eeprom::one_byte::reset, script, &length), c.status);
        ASSERT_EQ(script.writes.size(), c.writes);
        EXPECT_EQ(script.later, c.later);
        if (c.writes == 1) {
            EXPECT_EQ(script.writes[0], (Bytes{0x80, 0x17, 0x52, 0x00, 0x01, 0x85}));
        }
    }
}

}  // namespace
