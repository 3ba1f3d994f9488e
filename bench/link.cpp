// The cost of ICC_tsi_api over a pseudo-terminal against the virtual reader,
// next to the floor: the same blocks written and read directly on the same
// pseudo-terminal with the same system calls (purge, one write per byte, one
// poll and read per byte).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "emu/link/pty_server.h"
#include "tarniv.h"

using namespace tarniv::emu;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 15;
constexpr int kExchanges = 200;

bool read1(int fd, uint8_t* b) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 1000) == 1 && read(fd, b, 1) == 1;
}

// One exchange done by hand: the floor.
bool raw_exchange(int fd, const Bytes& command) {
    tcflush(fd, TCIOFLUSH);
    Bytes block = {0x12, 0x00, static_cast<uint8_t>(command.size())};
    block.insert(block.end(), command.begin(), command.end());
    uint8_t lrc = 0;
    for (uint8_t b : block) lrc ^= b;
    block.push_back(lrc);
    for (uint8_t b : block) (void)!write(fd, &b, 1);
    uint8_t head[3], b;
    for (auto& h : head)
        if (!read1(fd, &h)) return false;
    for (int i = 0; i <= head[2]; ++i)
        if (!read1(fd, &b)) return false;
    return true;
}

double batch_us(const std::function<void()>& one) {
    auto start = Clock::now();
    for (int i = 0; i < kExchanges; ++i) one();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kExchanges;
}

}  // namespace

int main() {
    FunctionResponder ok([](const Bytes&) { return Response{reply_block({}, 0x9000)}; });
    PtyServer server(LinkFormat::kSerial, ok);
    std::printf("%-22s %14s %14s %8s\n", "command", "ICC_tsi_api us", "floor us", "ratio");
    double ratios[2];
    int row = 0;
    for (size_t size : {5u, 255u}) {
        Bytes command(size, 0x00);
        command[1] = 0xB0;
        int h = CT_open(server.slave_path().c_str(), 9600, 'E');
        if (h == -1) {
            std::fprintf(stderr, "cannot open the virtual reader\n");
            return 1;
        }
        unsigned char len, reply[255];
        // The raw descriptor sits beside the library's (it takes no lock);
        // batches alternate so both see the same machine load. Best batch wins.
        int fd = open(server.slave_path().c_str(), O_RDWR | O_NOCTTY);
        double lib = 1e30, floor = 1e30;
        for (int r = 0; r < kRounds; ++r) {
            lib = std::min(lib, batch_us([&] { ICC_tsi_api(h, static_cast<int>(size), command.data(), &len, reply); }));
            floor = std::min(floor, batch_us([&] { raw_exchange(fd, command); }));
        }
        close(fd);
        CT_close(h);
        ratios[row++] = lib / floor;
        std::printf("%3zu-byte command       %14.1f %14.1f %8.3f\n", size, lib, floor, lib / floor);
    }
    std::printf("ratios (target <= 1.05): 5-byte %.3f, 255-byte %.3f\n", ratios[0], ratios[1]);
    return 0;
}
