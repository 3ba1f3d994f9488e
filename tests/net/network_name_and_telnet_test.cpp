// SPDX-License-Identifier: MIT
// The network port names, and the telnet layer of rfc2217:// on its own:
// commands parsed wherever a read happens to end.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/net/network_name.h"
#include "platform/net/telnet.h"

namespace net = tarniv::platform::net;
namespace tn = tarniv::platform::telnet;
using Bytes = std::vector<uint8_t>;

// Checks the network name parser and the telnet layer without opening a socket. Names go through a
// table of accepted and refused forms. Telnet bytes go through a Decoder, which appends plain data
// to a vector and reports commands to a listener: Recorder keeps them for comparison, and
// ClientListener turns them into replies and flags. The decoder carries unfinished commands from
// one feed to the next, so one instance has to see a whole stream in order.
TEST(NetworkName, FormsThatOpenAndFormsThatDoNot) {
    struct Case {
        const char* name;
        bool ok;
        bool rfc2217 = false;
        const char* host = "";
        const char* port = "";
        uint32_t timeout = 0, connect = 0;
    };
    // An accepted name without options gets a byte timeout of 0 and a connect time of 3000 ms, and
    // the two options may come in either order. Ports run from 1 to 65535, brackets belong to IPv6
    // hosts and are stripped from the result, and an unknown option or a trailing & refuses the
    // whole name.
    const Case cases[] = {
        {"tcp://127.0.0.1:4000", true, false, "127.0.0.1", "4000", 0, 3000},
        {"TCP://reader.local:23", true, false, "reader.local", "23", 0, 3000},
        {"rfc2217://[::1]:2217", true, true, "::1", "2217", 0, 3000},
        {"rfc2217://host:7?timeout=2500", true, true, "host", "7", 2500, 3000},
        {"tcp://h:65535?connect=800&timeout=5000", true, false, "h", "65535", 5000, 800},
        {"tcp://h:0", false}, {"tcp://h:65536", false}, {"tcp://h:", false}, {"tcp://:80", false},
        {"tcp://h", false}, {"tcp://::1:80", false}, {"tcp://[1.2.3.4]:80", false}, {"tcp://[::1]80", false},
        {"tcp://h:80?timeout=0", false}, {"tcp://h:80?timeout=x", false}, {"tcp://h:80?speed=9600", false},
        {"tcp://h:80?timeout=10&", false}, {"tcp://h:80?timeout=9999999", false}, {"tcp://a/b:80", false},
        {"tcp:/h:80", false}, {"telnet://h:80", false}, {"/dev/ttyS0", false}, {"COM1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::NetworkAddress a;
        ASSERT_EQ(net::parse_network_name(c.name, &a), c.ok);
        // Refused rows end here: nothing is expected of the address after a failed parse.
        if (!c.ok) continue;
        EXPECT_EQ(a.rfc2217, c.rfc2217);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.byte_timeout_ms, c.timeout);
        EXPECT_EQ(a.connect_ms, c.connect);
    }
    // Only the scheme counts here, in any letter case: this name has no port, which
    // parse_network_name would refuse.
    EXPECT_TRUE(net::is_network_name("Rfc2217://x"));
    EXPECT_FALSE(net::is_network_name("usb3"));
}

namespace {

// Flattens each command into one byte string, {verb, option} or {kSb, option, body...}, so a whole
// run compares with a single ==. The body is copied during the callback.
struct Recorder : tn::Decoder::Listener {
    void on_option(uint8_t verb, uint8_t option) override { events.push_back({verb, option}); }
    void on_subnegotiation(uint8_t option, const uint8_t* body, size_t length) override {
        Bytes e = {tn::kSb, option};
        e.insert(e.end(), body, body + length);
        events.push_back(e);
    }
    std::vector<Bytes> events;
};

}  // namespace

// Data with 0xFF doubled, options and a subnegotiation whose value holds an
// escaped 0xFF, cut into two and into three reads at every position: the data
// and the commands come out the same each time.
TEST(Telnet, CommandsSplitAcrossReadsAreStillParsed) {
    Bytes stream = {0x12, tn::kIac, tn::kIac, 0x00};
    tn::negotiate(stream, tn::kDo, tn::kOptComPort);
    // The NOP must vanish: it is neither data nor an event, and only 0x90 and 0x00 around it
    // remain.
    stream.insert(stream.end(), {0x90, tn::kIac, 241 /* NOP */, 0x00});
    // 0x000025FF, most significant byte first, is 9727; the low byte 0xFF is chosen because it has
    // to be escaped inside the subnegotiation.
    const uint8_t rate[4] = {0x00, 0x00, 0x25, 0xFF};
    tn::com_port(stream, tn::kSetBaudRate + tn::kServerOffset, rate, 4);
    stream.insert(stream.end(), {tn::kIac, tn::kIac, 0x01});
    const Bytes want_data = {0x12, 0xFF, 0x00, 0x90, 0x00, 0xFF, 0x01};
    const std::vector<Bytes> want_events = {{tn::kDo, tn::kOptComPort},
                                            {tn::kSb, tn::kOptComPort, 101, 0x00, 0x00, 0x25, 0xFF}};
    // Both bounds are inclusive and j starts at i, so empty reads are covered too: i = j = 0 gives
    // two empty feeds and then the whole stream.
    for (size_t i = 0; i <= stream.size(); ++i) {
        for (size_t j = i; j <= stream.size(); ++j) {
            SCOPED_TRACE(testing::Message() << "cut at " << i << " and " << j);
            // A fresh decoder for each pair of cuts, but one for all three feeds, since a command
            // may begin in one and end in another.
            tn::Decoder decoder;
            Recorder recorder;
            Bytes data;
            decoder.feed(stream.data(), i, data, recorder);
            decoder.feed(stream.data() + i, j - i, data, recorder);
            decoder.feed(stream.data() + j, stream.size() - j, data, recorder);
            ASSERT_EQ(data, want_data);
            ASSERT_EQ(recorder.events, want_events);
        }
    }
}

TEST(Telnet, TheClientOpeningAndItsAnswers) {
    const Bytes opening = tn::client_opening(9600, 8, tn::kParityEven, tn::kStopOne);
    // Three-byte offers and requests come first, then five subnegotiations of option 44. Command 1
    // carries the rate in four bytes: 37 * 256 + 128 = 9600. Commands 2 to 4 carry 8, 3 and 1 from
    // the arguments; command 5 is sent without an argument of its own.
    const Bytes want = {255, 251, 0,  255, 253, 0,  255, 251, 3,  255, 253, 3,  255, 251, 44,
                        255, 250, 44, 1,   0,   0,  37,  128, 255, 240, 255, 250, 44, 2,  8,
                        255, 240, 255, 250, 44, 3,  3,  255, 240, 255, 250, 44, 4,  1,  255,
                        240, 255, 250, 44, 5,  1,  255, 240};
    EXPECT_EQ(opening, want);
    // Every option the client did not ask for is refused once; the line
    // settings count as taken when the server has answered all four.
    tn::ClientListener client;
    tn::Decoder decoder;
    // DO 1 (253) is answered WONT 1 (252) and WILL 24 (251) is answered DONT 24 (254). DO 44
    // accepts what the opening offered, so it sets com_port_accepted and adds no reply.
    Bytes data, answers = {255, 253, 1, 255, 251, 24, 255, 253, 44};
    // A server answers with the command number plus 100. The value 0 is not what was asked for,
    // and the answers are still expected to count.
    for (uint8_t command : {101, 102, 103}) answers.insert(answers.end(), {255, 250, 44, command, 0, 255, 240});
    decoder.feed(answers.data(), answers.size(), data, client);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(client.replies, (Bytes{255, 252, 1, 255, 254, 24}));
    EXPECT_TRUE(client.com_port_accepted);
    EXPECT_FALSE(client.settings_acknowledged());
    // The fourth answer, 104, goes to the same client, which remembers the three before it.
    const Bytes stop = {255, 250, 44, 104, 1, 255, 240};
    decoder.feed(stop.data(), stop.size(), data, client);
    EXPECT_TRUE(client.settings_acknowledged());
}

// Three 0xFF become six and the 0x00 stays single, so four bytes come out as seven.
TEST(Telnet, EscapeDoublesEveryFF) {
    const Bytes in = {0xFF, 0x00, 0xFF, 0xFF};
    Bytes out;
    tn::escape(out, in.data(), in.size());
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
}
