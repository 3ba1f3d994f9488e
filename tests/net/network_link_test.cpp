// SPDX-License-Identifier: MIT
// Readers behind a TCP serial server: the virtual reader served on a socket
// (raw and RFC 2217), with a delaying proxy between where the test needs one,
// through the exported calls exactly as on a serial port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "emu/cards/processor_card.h"
#include "emu/cards/sle4442.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "emu/link/socket_relay.h"
#include "net/delay_proxy.h"
#include "net/sessions.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

using namespace tarniv::test;
using tarniv::emu::LinkFormat;
using tarniv::emu::SocketRelay;
using namespace nettest;

namespace {

// The firmware with an SLE4442-kind card and the other with a processor card,
// each on its own pseudo-terminal and socket.
struct ServedCards {
    explicit ServedCards(bool rfc2217)
        : memory_server(LinkFormat::kSerial, memory_firmware),
          processor_server(LinkFormat::kSerial, processor_firmware),
          memory_relay(memory_server.slave_path(), "", 0, rfc2217),
          processor_relay(processor_server.slave_path(), "", 0, rfc2217) {
        card.set_code({0x12, 0x34, 0x56});
        memory_firmware.microprogram().insert(&card);
        processor_firmware.insert_card(std::make_shared<tarniv::emu::ProcessorCard>());
    }
    ~ServedCards() { memory_firmware.microprogram().remove(); }

    tarniv::emu::Sle4442Card card;
    tarniv::emu::Firmware memory_firmware, processor_firmware;
    tarniv::emu::PtyServer memory_server, processor_server;
    SocketRelay memory_relay, processor_relay;
};

}  // namespace

TEST(NetworkLink, CardsThroughARawAndAnRfc2217Socket) {
    for (bool rfc2217 : {false, true}) {
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "raw");
        ServedCards served(rfc2217);
        memory_card_session(name_of(rfc2217, served.memory_relay.port()));
        processor_card_session(name_of(rfc2217, served.processor_relay.port()));
    }
}

// Every operation correct with the network slow each way; past the time-out
// a failure, and the next command gets its own reply.
TEST(NetworkLink, ThroughADelayingProxy) {
    for (bool rfc2217 : {false, true}) {
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "raw");
        ServedCards served(rfc2217);
        for (int delay : {0, 100}) {
            SCOPED_TRACE(testing::Message() << delay << " ms each way");
            nettest::DelayProxy memory(served.memory_relay.port(), delay);
            memory_card_session(name_of(rfc2217, memory.port()));
        }
        // 1.2 s each way (every exchange 2.4 s) through telnet only: the raw
        // socket's timing is the same.
        for (int delay : {0, 100, 1200}) {
            if (delay == 1200 && !rfc2217) continue;
            SCOPED_TRACE(testing::Message() << delay << " ms each way");
            nettest::DelayProxy processor(served.processor_relay.port(), delay);
            processor_card_session(name_of(rfc2217, processor.port()));
        }
        nettest::DelayProxy proxy(served.processor_relay.port(), 0);
        const int h = CT_open(name_of(rfc2217, proxy.port()).c_str(), 9600, 'E');
        ASSERT_NE(h, -1);
        unsigned char length = 0, reply[255];
        proxy.set_delay(1700);  // 3.4 s for the round trip: past the 3 s for a reply's first byte
        EXPECT_EQ(CT_version(h, &length, reply), 0xFFFF);
        proxy.set_delay(0);
        const unsigned char read[5] = {0x00, 0xB0, 0x00, 0x20, 0x02};
        EXPECT_EQ(ICC_reset(h, &length, reply), kOk);
        EXPECT_GT(length, 0);
        EXPECT_EQ(ICC_tsi_api(h, 5, read, &length, reply), kOk);
        EXPECT_EQ(length, 2);
        EXPECT_EQ(CT_close(h), 0);
    }
}

// The reply to a READ comes after its time-out: the WRITE after it gets its own.
TEST(NetworkLink, ALateReplyIsNeverTheNextCommands) {
    const Bytes read = {0x00, 0xB0, 0x00, 0x00, 0x04}, write = {0x00, 0xD6, 0x7F, 0x00, 0x01, 0x55};
    Reader reader(LinkFormat::kSerial, [&](const Bytes& command) {
        if (command == read) {
            Response r = just({0xAA, 0xBB, 0xCC, 0xDD}, 0x9000);
            r[0].delay_ms = 3500;
            return r;
        }
        return just({}, 0x6B00);
    });
    for (bool rfc2217 : {false, true}) {
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "raw");
        SocketRelay relay(reader.path(), "", 0, rfc2217);
        const int h = CT_open(name_of(rfc2217, relay.port()).c_str(), 9600, 'E');
        ASSERT_NE(h, -1);
        unsigned char length = 0, reply[255];
        EXPECT_EQ(ICC_tsi_api(h, static_cast<int>(read.size()), read.data(), &length, reply), 0xFFFF);
        EXPECT_EQ(ICC_tsi_api(h, static_cast<int>(write.size()), write.data(), &length, reply), 0x6B00);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(CT_close(h), 0);
    }
}

// A connection cut after any number of bytes of a write never gives 0x9000,
// and the card holds either the old bytes or the new ones at each address.
TEST(NetworkLink, AConnectionCutMidWriteIsAFailure) {
    ServedCards served(false);
    const std::array<uint8_t, 8> data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (size_t cut : {30u, 64u, 100u, 160u, 240u, 400u, 700u}) {
        SCOPED_TRACE(testing::Message() << "cut after " << cut << " bytes");
        std::array<uint8_t, 8> before{};
        {
            auto lock = served.memory_firmware.microprogram().hold();
            for (size_t i = 0; i < data.size(); ++i) before[i] = served.card.memory()[64 + i];
        }
        nettest::DelayProxy proxy(served.memory_relay.port(), 0);
        const int h = CT_open(name_of(false, proxy.port()).c_str(), 9600, 'E');
        ASSERT_NE(h, -1);
        unsigned char type = 0;
        ASSERT_EQ(MEM_GetType(h, &type), kOk);
        std::array<uint8_t, 3> right = {0x12, 0x34, 0x56};
        ASSERT_EQ(MEM_verify(h, 3, right.data()), kOk);
        proxy.cut_after(cut);
        const int status = MEM_write_bin(h, 64, static_cast<int>(data.size()), data.data());
        EXPECT_NE(status, kOk);
        CT_close(h);
        auto lock = served.memory_firmware.microprogram().hold();
        for (size_t i = 0; i < data.size(); ++i) {
            const uint8_t now = served.card.memory()[64 + i];
            EXPECT_TRUE(now == before[i] || now == data[i]) << "address " << 64 + i;
        }
    }
}

// A server that refuses, or that takes the connection and never speaks
// telnet: the open fails within its connect time-out.
TEST(NetworkLink, OpenFailsOnARefusingOrSilentServer) {
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), size), 0);
    ASSERT_EQ(listen(silent, 4), 0);  // connections wait in the backlog, never accepted
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &size);
    const uint16_t port = ntohs(a.sin_port);
    EXPECT_EQ(CT_open(name_of(true, port, "?connect=300").c_str(), 9600, 'E'), -1);
    close(silent);
    // The port is closed now: refused at once, raw and telnet alike.
    EXPECT_EQ(CT_open(name_of(false, port).c_str(), 9600, 'E'), -1);
    EXPECT_EQ(CT_open(name_of(true, port).c_str(), 9600, 'E'), -1);
    EXPECT_EQ(CT_open("tcp://127.0.0.1:1?timeout=zero", 9600, 'E'), -1);
    EXPECT_EQ(CT_open("tcp://no-such-host.invalid:4000", 9600, 'E'), -1);
}

// A host name and an IPv6 address in brackets reach the reader as well.
TEST(NetworkLink, HostNamesAndIpv6Addresses) {
    ServedCards served(true);
    processor_card_session("rfc2217://localhost:" + std::to_string(served.processor_relay.port()));
    std::unique_ptr<SocketRelay> six;
    try {
        six = std::make_unique<SocketRelay>(served.processor_server.slave_path(), "::1", 0, false);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    processor_card_session("tcp://[::1]:" + std::to_string(six->port()));
}
