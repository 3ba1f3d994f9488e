// SPDX-License-Identifier: MIT
// The cost of ICC_tsi_api over a pseudo-terminal against the virtual reader,
// next to the floor: the same bytes on the same pseudo-terminal, written by
// plain code in one call and read as they arrive (purge, one write, poll and
// read until the block is complete). Ratios from alternating rounds (see
// measure.h); goal <= 1.3x for a 5-byte and a 255-byte command and a 253-byte
// reply. Every reply is checked; the program fails only on a wrong byte.
// The USB key link is shown beside it (one write per request and one read per
// reply already; no goal): ICC_tsi_api against the same message written and
// read by plain code on the key device's pseudo-terminal. And one handle shared
// by four threads against one thread making the same calls (goal <= 1.3x).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "emu/link/pty_server.h"
#include "tarniv.h"

using namespace tarniv::emu;

namespace {

bool all_right = true;

// One exchange done by hand: the floor.
bool raw_exchange(int fd, const Bytes& command, Bytes* inf) {
    tcflush(fd, TCIOFLUSH);
    Bytes block = {0x12, 0x00, static_cast<uint8_t>(command.size())};
    block.insert(block.end(), command.begin(), command.end());
    uint8_t lrc = 0;
    for (uint8_t b : block) lrc ^= b;
    block.push_back(lrc);
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) return false;
    uint8_t reply[3 + 255 + 1];
    size_t have = 0, want = 3;
    while (have < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) return false;
        const ssize_t n = read(fd, reply + have, want - have);
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
        if (have >= 3) want = 3u + reply[2] + 1u;
    }
    inf->assign(reply + 3, reply + 3 + reply[2]);
    return true;
}

// One USB exchange done by hand: the request message in one write, the reply
// message (three header bytes, the third its data count) read as it arrives.
bool raw_usb_exchange(int fd, const Bytes& command, Bytes* data) {
    Bytes request = {0x12, 0x00, static_cast<uint8_t>(command.size())};
    request.insert(request.end(), command.begin(), command.end());
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
    uint8_t reply[3 + 255];
    size_t have = 0, want = 3;
    while (have < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) return false;
        const ssize_t n = read(fd, reply + have, want - have);
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
        if (have >= 3) want = 3u + reply[2];
    }
    data->assign(reply + 3, reply + have);
    return true;
}

}  // namespace

int main() {
    // The reader answers with as many data bytes as the command's last byte asks for.
    FunctionResponder reader([](const Bytes& command) {
        const size_t n = command.back();
        Bytes data(n);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
        return Response{reply_block(data, 0x9000)};
    });
    PtyServer server(LinkFormat::kSerial, reader);
    struct Case {
        const char* name;
        size_t command_size;
        uint8_t reply_size;
    } cases[] = {
        {"ICC_tsi_api 5-byte command", 5, 0},
        {"ICC_tsi_api 255-byte command", 255, 0},
        {"ICC_tsi_api 253-byte reply", 5, 253},
    };
    std::vector<bench::Figure> figures;
    for (const Case& c : cases) {
        Bytes command(c.command_size, 0x00);
        command[1] = 0xB0;
        command.back() = c.reply_size;
        Bytes expected(c.reply_size);
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 31 + 7);
        expected.push_back(0x90);
        expected.push_back(0x00);

        int h = CT_open(server.slave_path().c_str(), 9600, 'E');
        if (h == -1) {
            std::fprintf(stderr, "cannot open the virtual reader\n");
            return 1;
        }
        // The raw descriptor sits beside the library's (it takes no lock).
        int fd = open(server.slave_path().c_str(), O_RDWR | O_NOCTTY);
        unsigned char len, reply[255];
        auto ours = [&] {
            if (ICC_tsi_api(h, static_cast<int>(command.size()), command.data(), &len, reply) != 0x9000 ||
                len != c.reply_size || std::memcmp(reply, expected.data(), len) != 0)
                all_right = false;
        };
        Bytes inf;
        auto floor = [&] {
            if (!raw_exchange(fd, command, &inf) || inf != expected) all_right = false;
        };
        figures.push_back(bench::compare(c.name, ours, floor, 200, 1.3, bench::Goal::kAtMost, 21));
        close(fd);
        CT_close(h);
    }
    {
        // One handle shared by four threads: the library runs their calls one
        // at a time, so the same 200 calls should take what one thread making
        // them takes (goal <= 1.3x), not a time-out more.
        const int h = CT_open(server.slave_path().c_str(), 9600, 'E');
        if (h == -1) {
            std::fprintf(stderr, "cannot open the virtual reader\n");
            return 1;
        }
        const Bytes command = {0x00, 0xB0, 0x00, 0x00, 0x10};
        constexpr int kCalls = 200, kThreads = 4;
        auto calls = [&](int n) {
            unsigned char len, reply[255];
            for (int i = 0; i < n; ++i)
                if (ICC_tsi_api(h, 5, command.data(), &len, reply) != 0x9000 || len != 0x10) all_right = false;
        };
        auto shared = [&] {
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) threads.emplace_back(calls, kCalls / kThreads);
            for (std::thread& t : threads) t.join();
        };
        auto alone = [&] { calls(kCalls); };
        bench::Figure f = bench::compare("ICC_tsi_api x200, 4 threads on one handle", shared, alone, 1, 1.3,
                                         bench::Goal::kAtMost, 11);
        f.ours_ns /= kCalls;  // per call, as the other figures
        f.theirs_ns /= kCalls;
        figures.push_back(f);
        CT_close(h);
    }
    {
        // USB key 7, shared mode: it never marks the machine-wide table exclusive.
        PtyServer usb(LinkFormat::kUsb, reader);
        char dir_template[] = "/tmp/tarniv-bench-XXXXXX";
        const std::string dir = mkdtemp(dir_template);
        std::filesystem::create_symlink(usb.slave_path(), dir + "/zqkey7");
        setenv("TARNIV_DEVICE_DIR", dir.c_str(), 1);
        const int h = CT_open("usb7", 1, 0);
        const int fd = open(usb.slave_path().c_str(), O_RDWR | O_NOCTTY);
        if (h == -1 || fd < 0) {
            std::fprintf(stderr, "cannot open the virtual USB reader\n");
            return 1;
        }
        for (uint8_t reply_size : {uint8_t{0}, uint8_t{253}}) {
            const Bytes command = {0x00, 0xB0, 0x00, 0x00, reply_size};
            Bytes expected(reply_size);
            for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 31 + 7);
            expected.push_back(0x90);
            expected.push_back(0x00);
            unsigned char len, reply[255];
            auto ours = [&] {
                if (ICC_tsi_api(h, 5, command.data(), &len, reply) != 0x9000 || len != reply_size ||
                    std::memcmp(reply, expected.data(), len) != 0)
                    all_right = false;
            };
            Bytes data;
            auto floor = [&] {
                if (!raw_usb_exchange(fd, command, &data) || data != expected) all_right = false;
            };
            bench::Figure f = bench::compare(reply_size ? "USB ICC_tsi_api 253-byte reply" : "USB ICC_tsi_api 5-byte command",
                                             ours, floor, 200, 0, bench::Goal::kAtMost, 21);
            f.info = true;
            figures.push_back(f);
        }
        close(fd);
        CT_close(h);
        std::filesystem::remove_all(dir);
    }
    bench::print(figures, "ours ns", "floor ns");
    if (!all_right) std::printf("FAILED: a reply came back wrong\n");
    return all_right ? 0 : 1;
}
