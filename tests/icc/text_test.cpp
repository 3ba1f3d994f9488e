// SPDX-License-Identifier: MIT
// ICC_tsi_apiVB, ICC_tsi_apiT0VB, ICC_resetVB: the reader calls in hexadecimal text.
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "link/status.h"
#include "reader_fixture.h"

using tarniv::kSwOk, tarniv::kSwFailed, tarniv::kSwWrongLength;

namespace icctest {
namespace {

class Text : public ReaderTest {
protected:
    // Calls one of the two command twins; the reply text gets a large, pre-soiled buffer.
    int call(bool t0, const std::string& command, std::string* reply_text, int* reply_length) {
        char out[1024];
        std::memset(out, 'Z', sizeof out);
        *reply_length = 1234;
        const int status = t0 ? ICC_tsi_apiT0VB(handle, 0x55, command.c_str(), reply_length, out)
                              : ICC_tsi_apiVB(handle, 0x55, command.c_str(), reply_length, out);
        *reply_text = std::string(out, strnlen(out, sizeof out));
        return status;
    }
};

std::string hex(const Bytes& b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

TEST_F(Text, ResetCommandAsText) {
    reader.set_hook([](const Bytes& c) -> std::optional<Response> {
        if (c == Bytes{0x00, 0x12, 0x00, 0x00, 0x00}) return Response{tarniv::emu::reply_block({0x00, 0x11, 0x22}, kSwOk)};
        return std::nullopt;
    });
    for (bool t0 : {false, true}) {
        server.clear_exchanges();
        std::string text;
        int length = 0;
        EXPECT_EQ(call(t0, "0012000000", &text, &length), kSwOk);
        EXPECT_EQ(text, "001122");
        EXPECT_EQ(length, 6);
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0].command, (Bytes{0x00, 0x12, 0x00, 0x00, 0x00}));
    }
}

TEST_F(Text, ConversionOfTheCommandText) {
    // Lower case, an odd last half byte that is not sent, characters that are not digits.
    struct Case {
        std::string text;
        Bytes sent;
    };
    const Case cases[] = {
        {"00b0000010", {0x00, 0xB0, 0x00, 0x00, 0x10}},
        {"00B0000010F", {0x00, 0xB0, 0x00, 0x00, 0x10}},
        {"0Gb0 90010", {0x00, 0xB0, 0x99, 0x00, 0x10}},
    };
    for (bool t0 : {false, true}) {
        for (const Case& c : cases) {
            server.clear_exchanges();
            std::string text;
            int length = 0;
            call(t0, c.text, &text, &length);
            ASSERT_EQ(sent().size(), 1u) << c.text;
            EXPECT_EQ(sent()[0].command, c.sent) << c.text;
        }
    }
}

TEST_F(Text, LongReplyThroughTheT0Twin) {
    const Bytes contents = pattern(0x400, 4);
    card->set_file(contents);
    std::string text;
    int length = 0;
    EXPECT_EQ(call(true, "00B0000000", &text, &length), kSwOk);
    EXPECT_EQ(length, 512);
    EXPECT_EQ(text, hex(Bytes(contents.begin(), contents.begin() + 256)));
}

TEST_F(Text, LimitsOfTheWorkBuffers) {
    // At the limit the command goes out (the T=0 twin's 500 bytes as a long command).
    const Bytes write255 = [] {
        Bytes c = {0x00, 0xD0, 0x00, 0x00, 0xFA};
        Bytes d = pattern(250);
        c.insert(c.end(), d.begin(), d.end());
        return c;
    }();
    std::string text;
    int length = 0;
    EXPECT_EQ(call(false, hex(write255), &text, &length), kSwOk);
    EXPECT_EQ(sent().back().command, write255);

    Bytes write500 = {0x00, 0xD0, 0x00, 0x00, 0x00, 0x01, 0xED};
    const Bytes d = pattern(493);
    write500.insert(write500.end(), d.begin(), d.end());
    server.clear_exchanges();
    EXPECT_EQ(call(true, hex(write500), &text, &length), kSwOk);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(card->last_command(), write500);

    // Beyond it: refused, nothing sent, empty reply.
    server.clear_exchanges();
    for (const auto& [t0, size] : {std::pair{false, 511}, {false, 4000}, {true, 1001}, {true, 1002}}) {
        EXPECT_EQ(call(t0, std::string(size, '0'), &text, &length), kSwWrongLength) << size;
        EXPECT_EQ(text, "");
        EXPECT_EQ(length, 0);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(Text, ResetTwin) {
    char out[600];
    int length = 0;
    EXPECT_EQ(ICC_resetVB(handle, &length, out), kSwOk);
    EXPECT_EQ(std::string(out), hex(tarniv::emu::ProcessorCard::default_atr()));
    EXPECT_EQ(length, 12);

    firmware.remove_card();
    length = 1234;
    std::strcpy(out, "stale");
    EXPECT_EQ(ICC_resetVB(handle, &length, out), tarniv::emu::Firmware::kSwNoCard);
    EXPECT_EQ(std::string(out), "");
    EXPECT_EQ(length, 0);
}

TEST_F(Text, UnwritableReplyTextIsAFailure) {
    // The card answers 90 00, but its reply cannot be handed over: the call
    // fails rather than report the card's success.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    char* dead = static_cast<char*>(page);
    int length = 1234;
    EXPECT_EQ(ICC_tsi_apiVB(handle, 0, "0012000000", &length, dead), kSwFailed);
    EXPECT_EQ(ICC_tsi_apiT0VB(handle, 0, "0012000000", &length, dead), kSwFailed);
    EXPECT_EQ(ICC_resetVB(handle, &length, dead), kSwFailed);
    char out[600];
    EXPECT_EQ(ICC_resetVB(handle, reinterpret_cast<int*>(dead), out), kSwFailed);
    munmap(page, 4096);
    EXPECT_EQ(sent().size(), 4u);  // each command did reach the card
}

TEST_F(Text, BadHandlesGiveEmptyText) {
    for (int bad : {-1, 0, 0x7777}) {
        char out[600];
        int length = 1234;
        std::strcpy(out, "stale");
        EXPECT_EQ(ICC_tsi_apiVB(bad, 0, "0012000000", &length, out), kSwFailed);
        EXPECT_EQ(std::string(out), "");
        EXPECT_EQ(length, 0);
        length = 1234;
        std::strcpy(out, "stale");
        EXPECT_EQ(ICC_tsi_apiT0VB(bad, 0, "0012000000", &length, out), kSwFailed);
        EXPECT_EQ(std::string(out), "");
        EXPECT_EQ(length, 0);
        length = 1234;
        std::strcpy(out, "stale");
        EXPECT_EQ(ICC_resetVB(bad, &length, out), kSwFailed);
        EXPECT_EQ(std::string(out), "");
        EXPECT_EQ(length, 0);
    }
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace icctest
