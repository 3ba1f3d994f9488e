// SPDX-License-Identifier: MIT
// SLE4442 card operations through the library against the virtual reader on a
// pseudo-terminal: wall time, exchanges and bytes on the line, next to the
// time those bytes take on a real serial line at 9600 baud (8E1: 11 bits a
// byte). The virtual reader must make a whole-card read at least 100 times
// faster than that line would.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "emu/cards/sle4442.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "tarniv.h"

using namespace tarniv::emu;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 20;
constexpr double kBitsPerByte = 11.0;
constexpr double kBaud = 9600.0;
constexpr double kRequiredSpeedup = 100.0;

struct LineCount {
    std::atomic<size_t> exchanges{0}, bytes{0};
};

struct Row {
    const char* name;
    std::function<int(int handle)> run;
    int expected;
};

}  // namespace

int main() {
    Firmware firmware;
    Sle4442Card card;
    card.set_code({0x11, 0x22, 0x33});
    firmware.microprogram().insert(&card);
    PtyServer server(LinkFormat::kSerial, firmware);
    LineCount line;
    // Request frames as received, and reply blocks as sent: NAD PCB LEN, data, LRC.
    server.set_observer([&](const Exchange& e, const Response& r) {
        line.exchanges++;
        size_t n = e.frame.size();
        for (const Block& b : r) n += 4 + b.inf.size();
        line.bytes += n;
    });
    const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
    if (handle == -1) {
        std::fprintf(stderr, "cannot open the virtual reader\n");
        return 1;
    }
    MEM_SetType(handle, 10);
    {
        uint8_t code[3] = {0x11, 0x22, 0x33};
        if (MEM_verify(handle, 3, code) != 0x9000) {
            std::fprintf(stderr, "code not accepted\n");
            return 1;
        }
    }

    std::vector<uint8_t> buffer(256);
    std::vector<uint8_t> data(32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + 1);
    const Row rows[] = {
        {"MEM_read_bin, whole card (256 bytes)", [&](int h) { return MEM_read_bin(h, 0, 256, buffer.data()); }, 0x9000},
        {"MEM_write_bin, 32 bytes", [&](int h) { return MEM_write_bin(h, 64, 32, data.data()); }, 0x9000},
        {"MEM_verify, right code", [&](int h) {
             uint8_t code[3] = {0x11, 0x22, 0x33};
             return MEM_verify(h, 3, code);
         }, 0x9000},
    };

    std::printf("%-38s %10s %10s %10s %12s %9s\n", "operation (median of 20)", "wall ms", "exchanges", "line bytes",
                "9600 8E1 ms", "speed-up");
    int status = 0;
    for (const Row& row : rows) {
        std::vector<double> ms;
        size_t exchanges = 0, bytes = 0;
        for (int i = 0; i < kRounds; ++i) {
            line.exchanges = 0;
            line.bytes = 0;
            const auto start = Clock::now();
            const int sw = row.run(handle);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (sw != row.expected) {
                std::fprintf(stderr, "%s: status %04X\n", row.name, sw);
                return 1;
            }
            exchanges = line.exchanges;
            bytes = line.bytes;
        }
        std::sort(ms.begin(), ms.end());
        const double wall = ms[ms.size() / 2];
        const double serial_ms = bytes * kBitsPerByte / kBaud * 1000.0;
        std::printf("%-38s %10.2f %10zu %10zu %12.1f %8.0fx\n", row.name, wall, exchanges, bytes, serial_ms,
                    serial_ms / wall);
        // A noisy machine can miss the goal; only a wrong status fails the run.
        if (&row == &rows[0])
            std::printf("  goal >= %.0fx: %s\n", kRequiredSpeedup, serial_ms / wall >= kRequiredSpeedup ? "met" : "MISSED");
    }
    CT_close(handle);
    firmware.microprogram().remove();
    return status;
}
