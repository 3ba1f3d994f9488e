// SPDX-License-Identifier: MIT
// ICC_read_file, ICC_write_file: chunked READ BINARY / WRITE BINARY.
#include "link/status.h"
#include "reader_fixture.h"

using tarniv::kSwOk, tarniv::kSwFailed, tarniv::kSwBadAddress, tarniv::kSwEndOfData;

namespace icctest {
namespace {

using File = ReaderTest;

TEST_F(File, WrittenBytesReadBackWhole) {
    const Bytes data = pattern(1000, 9);
    EXPECT_EQ(ICC_write_file(handle, 0x0123, 1000, data.data()), kSwOk);
    const Bytes image = card->file();
    EXPECT_EQ(Bytes(image.begin() + 0x123, image.begin() + 0x123 + 1000), data);
    EXPECT_EQ(image[0x122], 0x00);
    EXPECT_EQ(image[0x123 + 1000], 0x00);

    Bytes back(1000, 0xEE);
    EXPECT_EQ(ICC_read_file(handle, 0x0123, 1000, back.data()), kSwOk);
    EXPECT_EQ(back, data);
    EXPECT_EQ(sent().size(), 2u * 6u);  // 1000 = 5 x 176 + 120, each way
}

TEST_F(File, ReadCommandsCutTheRangeInto176ByteChunks) {
    struct Case {
        int offset;
        unsigned length;
        std::vector<Bytes> commands;
    };
    const Case cases[] = {
        {0x1234, 400, {{0x00, 0xB0, 0x12, 0x34, 0xB0}, {0x00, 0xB0, 0x12, 0xE4, 0xB0}, {0x00, 0xB0, 0x13, 0x94, 0x30}}},
        {0x12345, 1, {{0x00, 0xB0, 0x23, 0x45, 0x01}}},
        {0x0000, 176, {{0x00, 0xB0, 0x00, 0x00, 0xB0}}},
        {0x00FF, 177, {{0x00, 0xB0, 0x00, 0xFF, 0xB0}, {0x00, 0xB0, 0x01, 0xAF, 0x01}}},
    };
    for (const Case& c : cases) {
        server.clear_exchanges();
        Bytes buffer(c.length);
        EXPECT_EQ(ICC_read_file(handle, c.offset, c.length, buffer.data()), kSwOk);
        std::vector<Bytes> commands;
        for (const auto& ex : sent()) commands.push_back(ex.command);
        EXPECT_EQ(commands, c.commands) << std::hex << c.offset;
    }
}

TEST_F(File, WriteCommandsCarryTheirChunk) {
    const Bytes data = pattern(177);
    EXPECT_EQ(ICC_write_file(handle, 0x0200, 176, data.data()), kSwOk);
    ASSERT_EQ(sent().size(), 1u);
    Bytes one = {0x00, 0xD0, 0x02, 0x00, 0xB0};
    one.insert(one.end(), data.begin(), data.begin() + 176);
    EXPECT_EQ(sent()[0].command, one);
    EXPECT_EQ(sent()[0].command.size(), 181u);

    server.clear_exchanges();
    EXPECT_EQ(ICC_write_file(handle, 0x0200, 177, data.data()), kSwOk);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].command, one);
    EXPECT_EQ(sent()[1].command, (Bytes{0x00, 0xD0, 0x02, 0xB0, 0x01, data[176]}));
}

TEST_F(File, FirstFailingChunkEndsTheCall) {
    // A file of 176 + 100 bytes.
    const Bytes contents = pattern(276, 1);
    card->set_file(contents);

    // Second chunk from 176 on crosses the end: the card's 62 82 comes back
    // with the 100 bytes it had, and nothing more is asked.
    Bytes buffer(528, 0xEE);
    EXPECT_EQ(ICC_read_file(handle, 0, 528, buffer.data()), kSwEndOfData);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 276), contents);
    EXPECT_EQ(buffer[276], 0xEE);
    EXPECT_EQ(sent().size(), 2u);

    // Second chunk starts at the end: 6B 00 after the first 176 bytes were stored.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    server.clear_exchanges();
    EXPECT_EQ(ICC_read_file(handle, 100, 352, buffer.data()), kSwBadAddress);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 176), Bytes(contents.begin() + 100, contents.end()));
    EXPECT_EQ(buffer[176], 0xEE);
    EXPECT_EQ(sent().size(), 2u);

    // A write whose second chunk does not fit: the first stays written.
    const Bytes data = pattern(352, 5);
    server.clear_exchanges();
    EXPECT_EQ(ICC_write_file(handle, 0, 352, data.data()), kSwBadAddress);
    EXPECT_EQ(sent().size(), 2u);
    const Bytes image = card->file();
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 176), Bytes(data.begin(), data.begin() + 176));
    EXPECT_EQ(Bytes(image.begin() + 176, image.end()), Bytes(contents.begin() + 176, contents.end()));
}

TEST_F(File, ShortChunkIsNotSuccess) {
    const Bytes contents = pattern(0x1000, 2);
    card->set_file(contents);
    Bytes buffer(400, 0xEE);
    // The first chunk comes whole, the second 10 bytes short and with 90 00.
    reader.set_hook([&](const Bytes& cmd) -> std::optional<Response> {
        if (cmd == Bytes{0x00, 0xB0, 0x00, 0xB0, 0xB0}) card->shorten_next_read(10);
        return std::nullopt;
    });
    EXPECT_EQ(ICC_read_file(handle, 0, 400, buffer.data()), kSwEndOfData);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 342), Bytes(contents.begin(), contents.begin() + 342));
    EXPECT_EQ(buffer[342], 0xEE);
    EXPECT_EQ(sent().size(), 2u);  // nothing asked after the short chunk
}

TEST_F(File, ZeroLengthSendsNothing) {
    unsigned char byte = 0xEE;
    EXPECT_EQ(ICC_read_file(handle, 0, 0, &byte), kSwOk);
    EXPECT_EQ(ICC_write_file(handle, 0, 0, &byte), kSwOk);
    EXPECT_EQ(byte, 0xEE);
    EXPECT_TRUE(sent().empty());
}

TEST_F(File, BadHandlesAndBuffers) {
    unsigned char buffer[16] = {};
    for (int bad : {0, -1, 0x5555}) {
        EXPECT_EQ(ICC_read_file(bad, 0, 16, buffer), kSwFailed);
        EXPECT_EQ(ICC_write_file(bad, 0, 16, buffer), kSwFailed);
        EXPECT_EQ(ICC_read_file(bad, 0, 0, buffer), kSwFailed);
    }
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace icctest
