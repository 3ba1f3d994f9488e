// SPDX-License-Identifier: MIT
// Serial DataFlash cards through the exported calls, against the card model
// in the virtual reader on a real pseudo-terminal: detection, the reset's
// answer, the whole card written and read back, writes that keep the bytes
// around them, and writes that do not take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/cards/dataflash.h"
#include "link/status.h"
#include "support/failing_reader.h"
#include "support/memory_card_reader.h"

using tarniv::kSwOk, tarniv::kSwNoAnswer, tarniv::kSwWriteFailed;

namespace {

using tarniv::emu::DataFlashCard;
using Bytes = std::vector<uint8_t>;

constexpr int kBytes = DataFlashCard::kBytes, kPage = DataFlashCard::kPageBytes;

class DataFlash : public tarniv::test::MemoryCardTest<DataFlashCard> {
protected:
    void SetUp() override {
        MemoryCardTest::SetUp();
        unsigned char type = 0;
        ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
        ASSERT_EQ(type, 20);
    }
    Bytes memory() {
        return with_card([](DataFlashCard& c) { return c.memory(); });
    }
    void fill(const Bytes& bytes) {
        with_card([&](DataFlashCard& c) {
            for (size_t i = 0; i < bytes.size(); ++i) c.set_memory(static_cast<int>(i), bytes[i]);
            return 0;
        });
    }
};

TEST_F(DataFlash, ResetAnswersWithTheFirstFourBytesOfPageZero) {
    fill({0x01, 0x23, 0x45, 0x67});
    unsigned char length = 0, answer[8] = {};
    EXPECT_EQ(MEM_Reset(handle, &length, answer), kSwOk);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{0x01, 0x23, 0x45, 0x67}));
}

TEST_F(DataFlash, WholeCardWritten) {
    const Bytes data = tarniv::test::pattern(kBytes, 11);
    ASSERT_EQ(MEM_write_bin(handle, 0, kBytes, data.data()), kSwOk);
    EXPECT_EQ(memory(), data);
}

TEST_F(DataFlash, WholeCardRead) {
    Bytes data = tarniv::test::pattern(kBytes, 5);
    data.back() = 0xA5;
    fill(data);
    Bytes back(kBytes);
    ASSERT_EQ(MEM_read_bin(handle, 0, kBytes, back.data()), kSwOk);
    EXPECT_EQ(back, data);
}

TEST_F(DataFlash, WritesKeepTheBytesAroundThemInTheirPages) {
    const Bytes before = tarniv::test::pattern(8 * kPage, 2);
    fill(before);
    struct Write {
        int address, length;
    };
    // Inside one page, up to a page end, across one border, and over a whole page with parts of its neighbours.
    for (const Write w : {Write{kPage + 100, 7}, Write{3 * kPage - 5, 5}, Write{2 * kPage - 2, 4},
                          Write{4 * kPage - 50, kPage + 100}}) {
        SCOPED_TRACE(w.address);
        const Bytes data(static_cast<size_t>(w.length), 0x3C);
        ASSERT_EQ(MEM_write_bin(handle, w.address, w.length, data.data()), kSwOk);
        const Bytes now = memory();
        for (int i = 0; i < 8 * kPage; ++i) {
            const bool inside = i >= w.address && i < w.address + w.length;
            const uint8_t want = inside ? 0x3C : before[static_cast<size_t>(i)];
            if (now[static_cast<size_t>(i)] != want) {
                ADD_FAILURE() << "byte " << i << " is " << int(now[static_cast<size_t>(i)]) << ", not " << int(want);
                break;
            }
        }
        fill(before);
    }
}

// The write waits a fixed time after the program command. A chip slower than
// that wait and the line together is still busy for the read-back, which it
// ignores (ones): the write then waits for the ready flag and reads back
// again, so it neither fails over a program that takes nor returns with one
// under way.
TEST_F(DataFlash, AChipSlowerThanTheWaitIsWaitedFor) {
    with_card([](DataFlashCard& c) {
        c.set_program_time(400'000'000);
        return 0;
    });
    const Bytes data(10, 0x77);
    EXPECT_EQ(MEM_write_bin(handle, 50, 10, data.data()), kSwOk);
    Bytes back(10);
    EXPECT_EQ(MEM_read_bin(handle, 50, 10, back.data()), kSwOk);
    EXPECT_EQ(back, data);
}

// One program brings no samples. The answers of the page transfers, the
// program command and the data programs are not judged, but each of those
// failures still ends as a failed write (no answer, or a read-back that
// differs); a read fails wherever its data or the status read fails.
TEST(DataFlashLink, AProgramWithoutAnswerFailsTheOperation) {
    // A write of 40 bytes at 250: status (0); page 0: transfers (1, 2), program
    // command (3), data (4), read-back (5, 6); page 1: 7 to 13.
    // A read of 300 bytes at 0: status (0), then read commands and data in turn.
    struct Case {
        bool write;
        int failing;
    };
    const Case cases[] = {{true, 0}, {true, 2}, {true, 3}, {true, 4}, {true, 6}, {true, 8}, {true, 9}, {true, 13},
                          {false, 0}, {false, 2}, {false, 4}, {false, 6}, {false, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.write ? "write, " : "read, ") + std::to_string(c.failing));
        tarniv::emu::Firmware firmware;
        DataFlashCard card;
        firmware.microprogram().insert(&card);
        tarniv::test::FailingReader reader(firmware);
        tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
        const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
        unsigned char type = 0;
        ASSERT_EQ(MEM_GetType(handle, &type), kSwOk);
        reader.fail_after(c.failing);
        const Bytes data(40, 0x5A);
        Bytes back(300);
        const int status = c.write ? MEM_write_bin(handle, 250, 40, data.data()) : MEM_read_bin(handle, 0, 300, back.data());
        EXPECT_TRUE(status == kSwNoAnswer || status == kSwWriteFailed) << std::hex << status;
        EXPECT_EQ(CT_close(handle), 0);
        firmware.microprogram().remove();
    }
}

}  // namespace
