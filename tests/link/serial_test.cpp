// SPDX-License-Identifier: MIT
// The serial block link, end to end through a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "link/commands.h"
#include "link/status.h"
#include "platform/posix/termios.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwFailed, tarniv::kSwNoAnswer;

using namespace tarniv::test;
using tarniv::emu::LinkFormat;

namespace {

struct Result {
    int status;
    int length;
    Bytes reply;
};

Result send(int h, const Bytes& command, int length = -1) {
    unsigned char len = 0xEE, reply[255];
    int status = ICC_tsi_api(h, length < 0 ? static_cast<int>(command.size()) : length, command.data(), &len, reply);
    return {status, len, Bytes(reply, reply + (status == kSwFailed ? 0 : len))};
}

const Bytes kReset = {0x00, 0x12, 0x00, 0x00, 0x00};

}  // namespace

TEST(SerialLink, BlockCarriesNadPcbLenCommandAndLrc) {
    Reader reader(LinkFormat::kSerial, [](const Bytes&) { return just({0x3B, 0x02}, kSwOk); });
    int h = reader.open();
    ASSERT_NE(h, -1);
    Result r = send(h, kReset);
    EXPECT_EQ(r.status, kSwOk);
    EXPECT_EQ(r.reply, Bytes({0x3B, 0x02}));
    auto ex = reader.server().exchanges();
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0].frame, Bytes({0x12, 0x00, 0x05, 0x00, 0x12, 0x00, 0x00, 0x00, 0x05}));
    EXPECT_EQ(CT_close(h), 0);
}

// The largest blocks both ways, every byte value among them (line-control
// characters too): the command goes out as it was given, the reply comes in
// as the reader sent it.
TEST(SerialLink, LargestBlocksCarryEveryByteValueUnchanged) {
    Bytes command(255), data(253);
    for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<unsigned char>(i);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(255 - i);
    Reader reader(LinkFormat::kSerial, [&](const Bytes&) { return just(data, kSwOk); });
    int h = reader.open();
    ASSERT_NE(h, -1);
    Result r = send(h, command);
    EXPECT_EQ(r.status, kSwOk);
    EXPECT_EQ(r.length, 253);
    EXPECT_EQ(r.reply, data);
    Bytes frame = {0x12, 0x00, 0xFF};
    frame.insert(frame.end(), command.begin(), command.end());
    unsigned char lrc = 0;
    for (unsigned char b : frame) lrc ^= b;
    frame.push_back(lrc);
    auto ex = reader.server().exchanges();
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0].frame, frame);
    EXPECT_EQ(CT_close(h), 0);
}

TEST(SerialLink, OnlyTheLowEightBitsOfTheLengthCount) {
    Reader reader(LinkFormat::kSerial, [](const Bytes&) { return just({}, kSwOk); });
    int h = reader.open();
    Bytes command(300, 0xA5);
    EXPECT_EQ(send(h, command, 261).status, kSwOk);
    ASSERT_EQ(reader.commands().size(), 1u);
    EXPECT_EQ(reader.commands()[0].size(), 5u);
    CT_close(h);
}

TEST(SerialLink, ShortBlocksGiveThePcbAsStatus) {
    struct Case {
        Block block;
        int status;
    } cases[] = {
        {{{}, 0x00}, 0x0000},
        {{{}, 0x5A}, 0x005A},
        {{{0x77}, 0xC3}, 0x00C3},   // the single data byte is dropped
        {{{0x90, 0x00}, 0x00}, 0x9000},
    };
    for (const Case& c : cases) {
        Reader reader(LinkFormat::kSerial, [&](const Bytes&) { return Response{c.block}; });
        int h = reader.open();
        Result r = send(h, kReset);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.length, 0);
        CT_close(h);
    }
}

TEST(SerialLink, WrongCheckByteIsALinkFailure) {
    Reader reader(LinkFormat::kSerial, [](const Bytes&) {
        Block b = answer({0x01, 0x02}, kSwOk);
        b.corrupt_lrc = true;
        return Response{b};
    });
    int h = reader.open();
    Result r = send(h, kReset);
    EXPECT_EQ(r.status, kSwFailed);
    EXPECT_EQ(r.length, 0);
    CT_close(h);
}

TEST(SerialLink, BlockThatStopsShortIsALinkFailure) {
    for (size_t cut : {1u, 2u, 4u}) {  // no LRC, a data byte missing, only NAD PCB
        Reader reader(LinkFormat::kSerial, [&](const Bytes&) {
            Block b = answer({0x01, 0x02}, kSwOk);
            b.cut = cut;
            return Response{b};
        });
        int h = reader.open();
        Result r = send(h, kReset);
        EXPECT_EQ(r.status, kSwFailed) << cut;
        EXPECT_EQ(r.length, 0);
        CT_close(h);
    }
}

TEST(SerialLink, Instruction0EIsRepeatedWhileTheReaderAnswers6FF0) {
    Reader reader(LinkFormat::kSerial, [](const Bytes&) { return just({}, kSwNoAnswer); });
    int h = reader.open();
    for (const Bytes& command : {Bytes{0x00, 0x0E, 0x00, 0x00, 0x00}, Bytes{0xA4, 0x0E, 0x01, 0x02}}) {
        reader.server().clear_exchanges();
        EXPECT_EQ(send(h, command).status, kSwNoAnswer);
        EXPECT_EQ(reader.commands().size(), 3u);
        // The count starts again with every call.
        EXPECT_EQ(send(h, command).status, kSwNoAnswer);
        EXPECT_EQ(reader.commands().size(), 6u);
    }
    // Any other instruction is sent once.
    reader.server().clear_exchanges();
    EXPECT_EQ(send(h, {0x00, 0x0F, 0x00, 0x00, 0x00}).status, kSwNoAnswer);
    EXPECT_EQ(reader.commands().size(), 1u);
    CT_close(h);
}

TEST(SerialLink, RepeatStopsAtTheFirstOtherAnswer) {
    std::atomic<int> calls{0};  // shared with the reader's thread
    Reader reader(LinkFormat::kSerial, [&](const Bytes&) { return ++calls < 2 ? just({}, kSwNoAnswer) : just({0x42}, kSwOk); });
    int h = reader.open();
    Result r = send(h, {0x00, 0x0E, 0x00, 0x00, 0x01});
    EXPECT_EQ(r.status, kSwOk);
    EXPECT_EQ(r.reply, Bytes{0x42});
    EXPECT_EQ(calls, 2);
    CT_close(h);
}

TEST(SerialLink, IdentificationTextReplacesASuccessfulReply) {
    std::atomic<uint16_t> status{kSwOk};  // shared with the reader's thread
    Reader reader(LinkFormat::kSerial, [&](const Bytes&) { return just({'x', 'y'}, status.load()); });
    int h = reader.open();
    unsigned char len = 0, reply[255];
    EXPECT_EQ(CT_version(h, &len, reply), kSwOk);
    ASSERT_EQ(len, 34);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), len), tarniv::reader::kIdentificationText);
    // Any command starting 80 19 is identification.
    EXPECT_EQ(send(h, {0x80, 0x19, 0x01, 0x02}).length, 34);

    status = 0x6A82;
    EXPECT_EQ(CT_version(h, &len, reply), 0x6A82);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(Bytes(reply, reply + 2), Bytes({'x', 'y'}));
    CT_close(h);
}

TEST(SerialLink, WaitingCommandReadsEmptyBlocksUntilTheAnswer) {
    Reader reader(LinkFormat::kSerial, [](const Bytes& c) {
        if (c.size() >= 2 && c[0] == 0x80 && c[1] == 0xCE) {
            Response r;
            for (int i = 0; i < 4; ++i) r.push_back({{}, 0x00, false, 100});
            r.push_back(answer({0xAB}, kSwOk));
            return r;
        }
        return just({}, kSwOk);
    });
    int h = reader.open();
    EXPECT_EQ(send(h, {0x80, 0x17, 0x56, 0x00, 0x01, 0x02}).status, kSwOk);
    Result r = send(h, {0x80, 0xCE, 0x00, 0x00, 0x01});
    EXPECT_EQ(r.status, kSwOk);
    EXPECT_EQ(r.reply, Bytes{0xAB});
    CT_close(h);
}

TEST(SerialLink, WaitingCommandGivesUpAtTheLimit) {
    // The reader keeps sending empty blocks with PCB 0x42 for longer than the limit.
    Reader reader(LinkFormat::kSerial, [](const Bytes& c) {
        if (c.size() >= 2 && c[0] == 0x80 && c[1] == 0xCE) {
            Response r;
            for (int i = 0; i < 40; ++i) r.push_back({{}, 0x42, false, 100});
            return r;
        }
        return just({}, kSwOk);
    });
    int h = reader.open();
    send(h, {0x80, 0x17, 0x56, 0x00, 0x01, 0x01});
    auto start = std::chrono::steady_clock::now();
    Result r = send(h, {0x80, 0xCE, 0x00, 0x00, 0x01});
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0x0042);  // the last empty block's PCB
    EXPECT_EQ(r.length, 0);
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    CT_close(h);
}

TEST(SerialLink, WaitingLoopStopsAtTheFirstReceiveThatStoredALength) {
    // Each case: what the reader sends for 80 CE, with a good answer behind it.
    Block empty_bad_lrc{{}, 0x00, true, 0, 0};
    Block empty_no_len{{}, 0x00, false, 0, 2};  // NAD PCB only
    Block data_bad_lrc = answer({0x01, 0x02}, kSwOk);
    data_bad_lrc.corrupt_lrc = true;
    Block data_short = answer({0x01, 0x02}, kSwOk);
    data_short.cut = 2;  // LRC and SW2 missing
    struct Case {
        Block first;
        int status;
    } cases[] = {
        {empty_bad_lrc, kSwOk},  // no length stored: wait on
        {empty_no_len, kSwOk},
        {data_bad_lrc, kSwFailed},   // a length stored: the failed receive ends the wait
        {data_short, kSwFailed},
    };
    for (const Case& c : cases) {
        Reader reader(LinkFormat::kSerial, [&](const Bytes& command) {
            if (command[0] == 0x80 && command[1] == 0xCE) {
                // Late enough that a byte missing from the first block is missed
                // (one read time-out), not taken from this one.
                Block late = answer({0xAB}, kSwOk);
                late.delay_ms = 1200;
                return Response{c.first, late};
            }
            return just({}, kSwOk);
        });
        int h = reader.open();
        send(h, {0x80, 0x17, 0x56, 0x00, 0x01, 0x05});
        Result r = send(h, {0x80, 0xCE, 0x00, 0x00, 0x01});
        EXPECT_EQ(r.status, c.status) << c.first.cut << c.first.corrupt_lrc << c.first.inf.size();
        if (c.status == kSwOk) {
            EXPECT_EQ(r.reply, Bytes{0xAB});
        } else {
            EXPECT_EQ(r.length, 0);  // a failed exchange reports no data
        }
        CT_close(h);
    }
}

TEST(SerialLink, WaitingModeNeedsANonZeroWaitTime) {
    // 80 CE answered by an empty block and, 100 ms later, the answer: without
    // waiting mode the empty block is the answer.
    Reader reader(LinkFormat::kSerial, [](const Bytes& c) {
        if (c[0] == 0x80 && c[1] == 0xCE) {
            Block late = answer({0x01}, kSwOk);
            late.delay_ms = 100;
            return Response{{{}, 0x00, false, 0}, late};
        }
        return just({}, kSwOk);
    });
    // Lets the late answer of a call that did not wait arrive, so that the next
    // call's purge discards it.
    auto not_waiting = [](int status) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return status;
    };
    int h = reader.open();
    EXPECT_EQ(not_waiting(send(h, {0x80, 0xCE, 0x00, 0x00, 0x01}).status), 0x0000);
    // A five-byte read of the setting does not change the wait time.
    send(h, {0x80, 0x17, 0x56, 0x00, 0x01});
    EXPECT_EQ(not_waiting(send(h, {0x80, 0xCE, 0x00, 0x00, 0x01}).status), 0x0000);
    send(h, {0x80, 0x17, 0x56, 0x00, 0x01, 0x05});
    EXPECT_EQ(send(h, {0x80, 0xCE, 0x00, 0x00, 0x01}).status, kSwOk);
    // A wait time of 0 turns waiting off again.
    send(h, {0x80, 0x17, 0x56, 0x00, 0x01, 0x00});
    EXPECT_EQ(not_waiting(send(h, {0x80, 0xCE, 0x00, 0x00, 0x01}).status), 0x0000);
    CT_close(h);
}

TEST(SerialLink, SilentReaderFailsWithinTheReadTimeOuts) {
    Reader reader(LinkFormat::kSerial, [](const Bytes&) { return Response{}; });
    int h = reader.open();
    auto start = std::chrono::steady_clock::now();
    Result r = send(h, kReset);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, kSwFailed);
    EXPECT_EQ(r.length, 0);
    // Three attempts of 1000 ms each for the first byte.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(8000));
    CT_close(h);
}

TEST(SerialLink, ParityCharacterSetsThePortFlags) {
    // A pseudo-terminal keeps no parity of its own, so the flags are checked as
    // the port layer builds them; the speed and raw mode also on the live port.
    struct Case {
        int parity;
        bool enabled;
        bool odd;
    } cases[] = {{'E', true, false}, {'O', true, true}, {'e', false, false},
                 {'o', false, false}, {'N', false, false}, {0x145, true, false} /* low byte 'E' */};
    for (const Case& c : cases) {
        termios tio{};
        tio.c_cflag = PARENB | PARODD | CSTOPB | CS7;
        tio.c_lflag = ICANON | ECHO;
        ASSERT_TRUE(tarniv::platform::make_termios({19200, 8, static_cast<uint8_t>(c.parity), 1, 0, 10}, tio));
        EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.enabled) << c.parity;
        EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.odd) << c.parity;
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);

        Reader reader;
        int h = CT_open(reader.path().c_str(), 19200, c.parity);
        ASSERT_NE(h, -1);
        int fd = ::open(reader.path().c_str(), O_RDWR | O_NOCTTY);
        termios live{};
        ASSERT_EQ(tcgetattr(fd, &live), 0);
        ::close(fd);
        EXPECT_EQ(cfgetospeed(&live), static_cast<speed_t>(B19200));
        EXPECT_EQ(live.c_lflag & (ICANON | ECHO), 0u);
        CT_close(h);
    }
    termios tio{};
    EXPECT_TRUE(tarniv::platform::make_termios({9600, 8, 'E', 2, 0, 10}, tio));
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
}

TEST(SerialLink, PortsThatCannotBeOpenedOrConfigured) {
    EXPECT_EQ(CT_open("/nonexistent/tty", 9600, 'E'), -1);
    EXPECT_EQ(CT_open("COM256", 9600, 'E'), -1);  // /dev/ttyS255 is not there
    Reader reader;
    EXPECT_EQ(CT_open(reader.path().c_str(), 0, 'E'), -1);  // no speed at all
    // A speed without a constant of its own is set as given.
    int odd = CT_open(reader.path().c_str(), 12345, 'E');
    EXPECT_NE(odd, -1);
    CT_close(odd);
    // A port is opened exclusively.
    int h = reader.open();
    ASSERT_NE(h, -1);
    EXPECT_EQ(CT_open(reader.path().c_str(), 9600, 'E'), -1);
    CT_close(h);
    h = reader.open();
    EXPECT_NE(h, -1);
    CT_close(h);
}
