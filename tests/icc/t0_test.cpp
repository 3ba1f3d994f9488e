// SPDX-License-Identifier: MIT
// ICC_tsi_apiT0: long replies completed from the reader's held bytes, long
// commands carried as a stored tail plus the first 255 bytes.
#include <sys/mman.h>

#include <cstring>

#include "link/status.h"
#include "reader_fixture.h"

using tarniv::kSwOk, tarniv::kSwFailed, tarniv::kSwWrongLength;

namespace icctest {
namespace {

const Bytes kHeldCount = {0x80, 0x17, 0x48, 0x00, 0x01};

class T0 : public ReaderTest {
protected:
    void SetUp() override {
        ReaderTest::SetUp();
        file = pattern(0x4000, 3);
        card->set_file(file);
    }
    Bytes file;
};

TEST_F(T0, RepliesOfEveryLengthArriveWhole) {
    struct Case {
        uint8_t p3;
        int length;
        size_t exchanges;  // the card command, plus 48 00 and D9 80 when the reader held bytes
    };
    const Case cases[] = {{0x10, 16, 1}, {0xFD, 253, 1}, {0xFE, 254, 3}, {0xFF, 255, 3}, {0x00, 256, 3}};
    for (const Case& c : cases) {
        for (int nad : {18, 19}) {
            ICC_set_NAD(handle, nad);
            server.clear_exchanges();
            const unsigned char command[] = {0x00, 0xB0, 0x01, 0x02, c.p3};
            unsigned char reply[256 + 16];
            std::fill(std::begin(reply), std::end(reply), 0xEE);
            int length = -1;
            EXPECT_EQ(ICC_tsi_apiT0(handle, 5, command, &length, reply), kSwOk) << c.length;
            ASSERT_EQ(length, c.length);
            EXPECT_EQ(Bytes(reply, reply + length), Bytes(file.begin() + 0x102, file.begin() + 0x102 + c.length));
            EXPECT_EQ(reply[256], 0xEE);
            const auto ex = sent();
            ASSERT_EQ(ex.size(), c.exchanges) << c.length;
            EXPECT_EQ(ex[0].nad, nad);
            if (c.exchanges == 3) {
                EXPECT_EQ(ex[1].command, kHeldCount);
                EXPECT_EQ(ex[2].command, (Bytes{0x80, 0x17, 0xD9, 0x80, static_cast<uint8_t>(c.length - 253)}));
                EXPECT_EQ(ex[1].nad, 0x12);
                EXPECT_EQ(ex[2].nad, 0x12);
            }
            EXPECT_EQ(nad_in_use(), nad);
        }
    }
}

TEST_F(T0, ScriptedHeldBytes) {
    // The three forms of the completion, with distinct bytes to see which goes where.
    struct Case {
        uint8_t p3;
        Bytes held;
        int length;
        Bytes tail;  // reply[253..]
        int status;
    };
    const uint8_t U = 0xA1, V = 0xA2;
    const Case cases[] = {
        {0x00, {0xA3, 0x90, 0x00}, 256, {U, V, 0xA3}, 0x9000},
        {0xFF, {0x63, 0xC1}, 255, {U, V}, 0x63C1},
        {0xFE, {0x42}, 254, {U}, V << 8 | 0x42},
    };
    for (const Case& c : cases) {
        Bytes first = pattern(253);
        first.push_back(U);
        first.push_back(V);
        // The hook runs on the reader's thread: it gets copies, not references
        // to this loop's variables.
        reader.set_hook([first, c](const Bytes& cmd) -> std::optional<Response> {
            if (cmd == kHeldCount) return Response{tarniv::emu::reply_block({uint8_t(c.held.size())}, kSwOk)};
            if (starts(cmd, 4) == Bytes{0x80, 0x17, 0xD9, 0x80}) return Response{tarniv::emu::reply_block(c.held, kSwOk)};
            if (cmd.size() == 5 && cmd[1] == 0xB0) return Response{Block{first}};
            return std::nullopt;
        });
        const unsigned char command[] = {0x00, 0xB0, 0x00, 0x00, c.p3};
        unsigned char reply[256];
        int length = 0;
        EXPECT_EQ(ICC_tsi_apiT0(handle, 5, command, &length, reply), c.status);
        ASSERT_EQ(length, c.length);
        EXPECT_EQ(Bytes(reply, reply + 253), pattern(253));
        EXPECT_EQ(Bytes(reply + 253, reply + length), c.tail);
    }
}

TEST_F(T0, CompletionTakesTheWorkBufferAsItStands) {
    // The count is not compared with what P3 implies: the held bytes are read
    // into the buffer that holds the count's reply, and the completion takes
    // its places as they are. A held-bytes read with no data leaves the count
    // itself as h1; a count reply with extra bytes supplies h2 and h3.
    struct Case {
        uint8_t p3;
        Bytes count_reply, held;
        int length;
        Bytes tail;
        int status;
    };
    const uint8_t U = 0xA1, V = 0xA2;
    const Case cases[] = {
        {0xFE, {0x01}, {}, 254, {U}, V << 8 | 0x01},
        {0xFF, {0x02}, {}, 255, {U, V}, 0x0200},
        {0x00, {0x01, 0xB2, 0xB3}, {0x5A}, 256, {U, V, 0x5A}, 0xB2B3},
    };
    for (const Case& c : cases) {
        Bytes first = pattern(253);
        first.push_back(U);
        first.push_back(V);
        reader.set_hook([first, c](const Bytes& cmd) -> std::optional<Response> {
            if (cmd == kHeldCount) return Response{tarniv::emu::reply_block(c.count_reply, kSwOk)};
            if (starts(cmd, 4) == Bytes{0x80, 0x17, 0xD9, 0x80}) return Response{tarniv::emu::reply_block(c.held, kSwOk)};
            if (cmd.size() == 5 && cmd[1] == 0xB0) return Response{Block{first}};
            return std::nullopt;
        });
        server.clear_exchanges();
        const unsigned char command[] = {0x00, 0xB0, 0x00, 0x00, c.p3};
        unsigned char reply[256];
        int length = 0;
        EXPECT_EQ(ICC_tsi_apiT0(handle, 5, command, &length, reply), c.status) << int(c.p3);
        ASSERT_EQ(length, c.length);
        EXPECT_EQ(Bytes(reply + 253, reply + length), c.tail);
        const auto ex = sent();
        ASSERT_EQ(ex.size(), 3u);
        EXPECT_EQ(ex[2].command, (Bytes{0x80, 0x17, 0xD9, 0x80, c.count_reply[0]}));
    }
}

TEST_F(T0, NothingHeldLeavesTheFirst253Bytes) {
    reader.set_hook([](const Bytes& cmd) -> std::optional<Response> {
        if (cmd == kHeldCount) return Response{tarniv::emu::reply_block({0x00}, kSwOk)};
        if (cmd[1] == 0xB0) return Response{tarniv::emu::reply_block(pattern(253), 0x6A00)};
        return std::nullopt;
    });
    const unsigned char command[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
    unsigned char reply[256];
    int length = 0;
    EXPECT_EQ(ICC_tsi_apiT0(handle, 5, command, &length, reply), 0x6A00);
    EXPECT_EQ(length, 253);
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(T0, NoFollowUpUnlessTheCardMayHaveSentMore) {
    // 253 bytes but P3 between 1 and 253, or a command shorter than five bytes.
    reader.set_hook([](const Bytes&) -> std::optional<Response> {
        return Response{tarniv::emu::reply_block(pattern(253), kSwOk)};
    });
    const Bytes commands[] = {{0x00, 0xB0, 0x00, 0x00, 0x80}, {0x00, 0xB0, 0x00, 0x00}, {0x00, 0xB0, 0x00, 0x00, 0x01}};
    for (const Bytes& command : commands) {
        server.clear_exchanges();
        unsigned char reply[256];
        int length = 0;
        EXPECT_EQ(ICC_tsi_apiT0(handle, static_cast<unsigned>(command.size()), command.data(), &length, reply),
                  kSwOk);
        EXPECT_EQ(length, 253);
        EXPECT_EQ(sent().size(), 1u);
    }
}

TEST_F(T0, FailingFollowUpReadsReturnTheirStatus) {
    for (const Bytes& failing : {kHeldCount, Bytes{0x80, 0x17, 0xD9, 0x80}}) {
        reader.set_hook([failing](const Bytes& cmd) -> std::optional<Response> {
            if (starts(cmd, failing.size()) == failing) return Response{tarniv::emu::reply_block({}, 0x6A88)};
            return std::nullopt;
        });
        const unsigned char command[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
        unsigned char reply[256];
        int length = 1234;
        EXPECT_EQ(ICC_tsi_apiT0(handle, 5, command, &length, reply), 0x6A88);
        EXPECT_EQ(length, 1234);
    }
}

TEST_F(T0, NeverWritesPastTheCallersBuffer) {
    // A reader that claims to hold far more than one exchange could ever need.
    reader.set_hook([](const Bytes& cmd) -> std::optional<Response> {
        if (cmd == kHeldCount) return Response{tarniv::emu::reply_block({0xFF}, kSwOk)};
        if (starts(cmd, 4) == Bytes{0x80, 0x17, 0xD9, 0x80}) return Response{tarniv::emu::reply_block(pattern(253), kSwOk)};
        return Response{tarniv::emu::reply_block(pattern(253), kSwOk)};
    });
    for (uint8_t p3 : {0x00, 0xFE, 0xFF}) {
        const unsigned char command[] = {0x00, 0xB0, 0x00, 0x00, p3};
        unsigned char reply[512];
        std::fill(std::begin(reply), std::end(reply), 0xEE);
        int length = 0;
        ICC_tsi_apiT0(handle, 5, command, &length, reply);
        EXPECT_LE(length, 256);
        for (size_t i = 256; i < sizeof reply; ++i) ASSERT_EQ(reply[i], 0xEE) << i;
    }
}

// 00 D0 with an extended Lc: a write longer than one exchange can carry.
Bytes long_write(uint16_t offset, const Bytes& data) {
    Bytes c = {0x00, 0xD0, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), 0x00,
               static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

TEST_F(T0, LongCommandReachesTheCardWhole) {
    for (int nad : {18, 19}) {
        ICC_set_NAD(handle, nad);
        server.clear_exchanges();
        const Bytes data = pattern(293, static_cast<uint8_t>(nad));
        const Bytes command = long_write(0x0010, data);
        ASSERT_EQ(command.size(), 300u);
        unsigned char reply[256];
        int length = -1;
        EXPECT_EQ(ICC_tsi_apiT0(handle, 300, command.data(), &length, reply), kSwOk);
        EXPECT_EQ(length, 0);

        const auto ex = sent();
        ASSERT_EQ(ex.size(), 2u);
        Bytes store = {0x80, 0x17, 0xFE, 0x70, 0x2D};
        store.insert(store.end(), command.begin() + 255, command.end());
        EXPECT_EQ(ex[0].command, store);
        EXPECT_EQ(ex[0].frame[2], 50);
        EXPECT_EQ(ex[0].nad, 0x12);
        EXPECT_EQ(ex[1].command, Bytes(command.begin(), command.begin() + 255));
        EXPECT_EQ(ex[1].nad, nad);
        EXPECT_EQ(card->last_command(), command);
        const Bytes now = card->file();
        EXPECT_EQ(Bytes(now.begin() + 0x10, now.begin() + 0x10 + 293), data);
        EXPECT_EQ(nad_in_use(), nad);
    }
}

TEST_F(T0, LongestCommand) {
    const Bytes command = long_write(0x0100, pattern(498));
    ASSERT_EQ(command.size(), 505u);
    unsigned char reply[256];
    int length = -1;
    EXPECT_EQ(ICC_tsi_apiT0(handle, 505, command.data(), &length, reply), kSwOk);
    EXPECT_EQ(card->last_command(), command);
    EXPECT_EQ(sent()[0].command[4], 250);
}

TEST_F(T0, FailingTailStoreStopsBeforeTheCardCommand) {
    reader.set_hook([](const Bytes& cmd) -> std::optional<Response> {
        if (starts(cmd, 4) == Bytes{0x80, 0x17, 0xFE, 0x70}) return Response{tarniv::emu::reply_block({}, 0x6A84)};
        return std::nullopt;
    });
    const Bytes command = long_write(0, pattern(293));
    unsigned char reply[256];
    int length = 1234;
    EXPECT_EQ(ICC_tsi_apiT0(handle, 300, command.data(), &length, reply), 0x6A84);
    EXPECT_EQ(length, 1234);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_TRUE(card->last_command().empty());
}

// The reader commands on the way go out on 0x12, and the handle's own node
// address is back afterwards however the call ended: each reader command
// answered, refused or silent, and a caller's buffer that faults once the
// reader commands are done (reply) or before any is sent (command).
TEST_F(T0, CallersNodeAddressSurvivesEveryEnding) {
    const Bytes kHeldBytes = {0x80, 0x17, 0xD9, 0x80};
    const Bytes kTailStore = {0x80, 0x17, 0xFE, 0x70};
    enum Step { kNone, kRefused, kSilent };
    enum Buffer { kWhole, kReplyFaultsAt253, kCommandFaultsAt255 };
    struct Case {
        const char* name;
        bool long_command;
        Bytes step;  // the reader command that misbehaves
        Step how;
        Buffer buffer;
        int status;
        size_t exchanges;
    };
    const Case cases[] = {
        {"completed", false, {}, kNone, kWhole, kSwOk, 3},
        {"count refused", false, kHeldCount, kRefused, kWhole, 0x6A88, 2},
        {"count silent", false, kHeldCount, kSilent, kWhole, kSwFailed, 2},
        {"held bytes refused", false, kHeldBytes, kRefused, kWhole, 0x6A88, 3},
        {"held bytes silent", false, kHeldBytes, kSilent, kWhole, kSwFailed, 3},
        {"reply faults after the reader commands", false, {}, kNone, kReplyFaultsAt253, kSwFailed, 3},
        {"long, stored", true, {}, kNone, kWhole, kSwOk, 2},
        {"tail refused", true, kTailStore, kRefused, kWhole, 0x6A88, 1},
        {"tail silent", true, kTailStore, kSilent, kWhole, kSwFailed, 1},
        {"command faults before the tail store", true, {}, kNone, kCommandFaultsAt255, kSwFailed, 0},
    };
    // Two pages, the second one dead: a buffer placed before the border faults part way.
    void* pages = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(pages) + 4096, 4096, PROT_NONE), 0);
    unsigned char* border = static_cast<unsigned char*>(pages) + 4096;
    for (const Case& c : cases) {
        reader.set_hook([c](const Bytes& cmd) -> std::optional<Response> {
            if (c.how == kNone || starts(cmd, c.step.size()) != c.step) return std::nullopt;
            if (c.how == kSilent) return Response{};
            return Response{tarniv::emu::reply_block({}, 0x6A88)};
        });
        ICC_set_NAD(handle, 19);
        server.clear_exchanges();
        const Bytes command = c.long_command ? long_write(0, pattern(293)) : Bytes{0x00, 0xB0, 0x00, 0x00, 0x00};
        unsigned char whole_reply[256];
        unsigned char* reply = c.buffer == kReplyFaultsAt253 ? border - 253 : whole_reply;
        const unsigned char* sent_command = command.data();
        if (c.buffer == kCommandFaultsAt255) {
            std::memcpy(border - 255, command.data(), 255);
            sent_command = border - 255;
        }
        int length = 0;
        EXPECT_EQ(ICC_tsi_apiT0(handle, static_cast<unsigned>(command.size()), sent_command, &length, reply), c.status)
            << c.name;
        const auto ex = sent();
        ASSERT_EQ(ex.size(), c.exchanges) << c.name;
        for (size_t i = 0; i < ex.size(); ++i) {
            const bool card_command = c.long_command ? i == 1 : i == 0;
            EXPECT_EQ(ex[i].nad, card_command ? 0x13 : 0x12) << c.name << " exchange " << i;
        }
        EXPECT_EQ(nad_in_use(), 0x13) << c.name;
    }
    reader.set_hook(nullptr);
    munmap(pages, 8192);
}

TEST_F(T0, RefusesWhatNoExchangeCanCarry) {
    const Bytes command = long_write(0, pattern(499));
    unsigned char reply[256];
    for (unsigned length : {506u, 1000u, 0x80000000u, 0xFFFFFFFFu}) {
        int reply_length = 1234;
        EXPECT_EQ(ICC_tsi_apiT0(handle, length, command.data(), &reply_length, reply), kSwWrongLength);
        EXPECT_EQ(reply_length, 1234);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(T0, BadHandles) {
    const unsigned char command[] = {0x00, 0xB0, 0x00, 0x00, 0x10};
    unsigned char reply[256];
    for (int bad : {0, -1, 0x4321}) {
        int length = 1234;
        EXPECT_EQ(ICC_tsi_apiT0(bad, 5, command, &length, reply), kSwFailed);
        EXPECT_EQ(length, 1234);
    }
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace icctest
