// SPDX-License-Identifier: MIT
// What the reader's log shows of the 416-bit protected card's secrets: the
// programs' shapes, never a code or erase-key byte or bit, whether presented,
// written or read back.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emu/cards/type11.h"
#include "emu/link/line_text.h"
#include "link/status.h"
#include "support/memory_card_reader.h"

using tarniv::kSwOk;

namespace {

using tarniv::emu::Type11Card;

class Type11Log : public tarniv::test::MemoryCardTest<Type11Card> {
protected:
    void SetUp() override {
        MemoryCardTest::SetUp();
        // The log as the reader keeps it: no caller marks a secret operation.
        server.set_observer([this](const tarniv::emu::Exchange& e, const tarniv::emu::Response& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            Line line{tarniv::emu::command_text(e.command.data(), e.command.size(), mask_), ""};
            for (const auto& b : r) line.reply += tarniv::emu::reply_text(b.inf.data(), b.inf.size(), mask_);
            lines_.push_back(line);
        });
        ASSERT_EQ(MEM_SetType(handle, 11), kSwOk);
    }
    struct Line {
        std::string command, reply;
    };
    std::vector<Line> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(lines_);
    }
    static void expect_none_of(const std::vector<Line>& lines, const std::set<std::string>& secret) {
        for (const Line& l : lines) {
            std::istringstream tokens(l.command + " " + l.reply);
            std::string t;
            while (tokens >> t) EXPECT_EQ(secret.count(t), 0u) << t << " in: " << l.command << " < " << l.reply;
        }
    }

    std::mutex mutex_;
    tarniv::emu::LineMask mask_;
    std::vector<Line> lines_;
};

TEST_F(Type11Log, PresentedCodeAndEraseKeyAreMasked) {
    // Bytes that no program of the card carries on its own; the last bit of
    // each is a 0, which the status of the presentation would show.
    uint8_t code[2] = {0xC3, 0x5A}, key[4] = {0x9C, 0xA7, 0xE1, 0x5E};
    MEM_verify(handle, 2, code);
    MEM_verify(handle, 0x14, key);
    const auto lines = take();
    int presentations = 0;
    for (const Line& l : lines) {
        if (l.command.find("3A 04 50 12 40 **") == std::string::npos &&
            l.command.find("3B 05 50 12 81 40 **") == std::string::npos)
            continue;
        ++presentations;
        EXPECT_EQ(l.reply, "** **") << l.command;
    }
    EXPECT_EQ(presentations, 2);
    expect_none_of(lines, {"C3", "5A", "9C", "A7", "E1", "5E"});
}

TEST_F(Type11Log, AWrittenAndReadCodeShowsNeitherItsBytesNorItsBits) {
    const uint8_t old_code[2] = {0xFF, 0xFF}, new_code[2] = {0xC3, 0x5A};
    ASSERT_EQ(MEM_change_pin(handle, 2, old_code, new_code), kSwOk);
    uint8_t back[12] = {};
    ASSERT_EQ(MEM_read_bin(handle, 0, 12, back), kSwOk);
    ASSERT_EQ(back[8], 0xC3);
    const auto lines = take();
    expect_none_of(lines, {"C3", "5A"});
    // The programs on the code's bits are hidden whole, with their replies:
    // their number and their lengths do not tell which bits are 0.
    int hidden = 0;
    for (const Line& l : lines) {
        if (l.command != "80 FF 00 00 **") continue;
        ++hidden;
        EXPECT_EQ(l.reply.find_first_not_of("* "), std::string::npos) << l.reply;
    }
    EXPECT_GE(hidden, 16 * 2);
    // The last read covers the code: its reply is masked, the command shown.
    EXPECT_NE(lines.back().command.find("FD 06 02 50 40"), std::string::npos);
    EXPECT_EQ(lines.back().reply.find_first_not_of("* "), std::string::npos) << lines.back().reply;
}

}  // namespace
