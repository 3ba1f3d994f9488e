// SPDX-License-Identifier: MIT
// The tool reaching tarniv-emu --listen and --listen-rfc2217 over loopback,
// as a user would reach a reader behind a serial server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/run.h"

namespace tarniv::test {
namespace {

// A last line without its newline counts as a line too, and empty text gives an empty list.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Takes the port in host byte order and returns a connected socket that the caller must close, or
// -1 with nothing left open. Nothing is sent on it, so it takes up the emulator's one client place
// without starting an exchange.
int connect_to(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST(NetworkTool, DetectAndVersionThroughBothListenersOneClientAtATime) {
    TempDir dir;
    // Port 0 lets the system pick a free port, so the numbers have to be read back from what the
    // emulator prints.
    EmuProcess emu({"--card", "sle4442", "--card", "processor", "--listen", "0", "--listen-rfc2217", "127.0.0.1:0"},
                   dir / "emu.out", dir / "emu.err");
    ASSERT_TRUE(eventually([&] { return lines_of(slurp(dir / "emu.out")).size() >= 3; })) << slurp(dir / "emu.err");
    const std::vector<std::string> printed = lines_of(slurp(dir / "emu.out"));
    ASSERT_EQ(printed[1].rfind("tcp://127.0.0.1:", 0), 0u) << printed[1];
    ASSERT_EQ(printed[2].rfind("rfc2217://127.0.0.1:", 0), 0u) << printed[2];
    for (const std::string& name : {printed[1], printed[2]}) {
        SCOPED_TRACE(name);
        Outcome r = tarniv({"--port", name, "detect"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("SLE4442"), std::string::npos) << r.out;
        r = tarniv({"--port", name, "version"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    EXPECT_NE(slurp(dir / "emu.err").find("client gone"), std::string::npos);
    // One client at a time: a second connection is told so and closed.
    const uint16_t port = static_cast<uint16_t>(std::stoi(printed[1].substr(printed[1].rfind(':') + 1)));
    // This connection stays open until the second one has been answered; closed earlier, it would
    // free the place and there would be no refusal to see.
    const int first = connect_to(port);
    ASSERT_GE(first, 0);
    const int second = connect_to(port);
    ASSERT_GE(second, 0);
    char said[200] = {};
    // Without a limit, recv would block for good if the emulator neither closed the connection nor
    // filled the buffer.
    timeval limit{5, 0};
    setsockopt(second, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // MSG_WAITALL gathers a message that comes in pieces until the peer closes. Asking for 199 of
    // the 200 zeroed bytes keeps a terminating zero for the string made below.
    const ssize_t n = recv(second, said, sizeof said - 1, MSG_WAITALL);
    EXPECT_GT(n, 0);
    EXPECT_NE(std::string(said).find("one client at a time"), std::string::npos) << said;
    close(second);
    close(first);
    EXPECT_EQ(emu.stop(), 0);
}

// A reader that serves another client: the run is told the reader is in use,
// on the network port (the emulator's busy line) and on its terminal (held
// while a network client is served), and the reader is free again after.
TEST(NetworkTool, ASecondClientIsToldTheReaderIsInUse) {
    TempDir dir;
    const std::string link = dir / "reader";
    EmuProcess emu({"--card", "sle4442", "--link", link, "--listen", "0"}, dir / "emu.out", dir / "emu.err");
    ASSERT_TRUE(eventually([&] { return lines_of(slurp(dir / "emu.out")).size() >= 2; })) << slurp(dir / "emu.err");
    const std::string name = lines_of(slurp(dir / "emu.out"))[1];
    const int first = connect_to(static_cast<uint16_t>(std::stoi(name.substr(name.rfind(':') + 1))));
    ASSERT_GE(first, 0);
    // connect can succeed before the emulator has accepted the client, so its own message is
    // awaited before the tool runs.
    ASSERT_TRUE(eventually([&] { return slurp(dir / "emu.err").find("client connected") != std::string::npos; }));
    for (const std::string& port : {name, link}) {
        SCOPED_TRACE(port);
        const Outcome r = tarniv({"--port", port, "detect"});
        EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
        EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
    }
    close(first);
    // The emulator notices the close in its own time; a detect run before that could still find
    // the terminal held.
    ASSERT_TRUE(eventually([&] { return slurp(dir / "emu.err").find("client gone") != std::string::npos; }));
    const Outcome free = tarniv({"--port", link, "detect"});
    EXPECT_EQ(free.exit_code, 0) << free.err;
    EXPECT_EQ(emu.stop(), 0);
}

// In turn: an empty port, a port above 65535, an address without a port, too many colons, and a
// word that is no number.
TEST(NetworkTool, ListenAddressesThatAreRefused) {
    for (const char* bad : {"host:", "99999", "[::1]", "a:b:c", "x"}) {
        SCOPED_TRACE(bad);
        const Outcome r = run(TARNIV_EMU_PATH, {"--listen", bad});
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.err.find("not [ADDRESS:]PORT"), std::string::npos) << r.err;
    }
    // The address "0" is accepted in the tests above, so here it is the pairing with --usb that is
    // refused.
    const Outcome r = run(TARNIV_EMU_PATH, {"--usb", "--listen", "0"});
    EXPECT_NE(r.exit_code, 0);
}

}  // namespace tarniv::test
