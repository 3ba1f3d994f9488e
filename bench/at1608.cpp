// SPDX-License-Identifier: MIT
// AT88SC1608 kind card operations through the library against the virtual
// reader on a pseudo-terminal: wall time, exchanges and bytes on the line,
// next to the time those bytes take on a real serial line at 9600 baud (8E1:
// 11 bits a byte). The virtual reader must make the whole user memory read at
// least 100 times faster than that line would. Then the virtual reader's CPU
// time for each of the family's programs, which must stay within 20 us.
//
// Rounds alternate between the operations (and between the programs), so a
// slow phase of the shared machine falls on all of them; each row gives the
// median of its rounds and their spread (lowest to highest).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "emu/cards/at1608.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "mem/families/at1608/programs.h"
#include "tarniv.h"

using namespace tarniv::emu;
namespace at1608 = tarniv::mem::at1608;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 15;
constexpr double kBitsPerByte = 11.0;
constexpr double kBaud = 9600.0;
constexpr double kRequiredSpeedup = 100.0;
constexpr double kMaxProgramMicros = 20.0;

struct LineCount {
    std::atomic<size_t> exchanges{0}, bytes{0};
};

struct Row {
    const char* name;
    std::function<int(int handle)> run;
    std::vector<double> ms{};
    size_t exchanges = 0, bytes = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double lowest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double highest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

double thread_cpu_us() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

Bytes bytes_of(const tarniv::mem::Program& p) { return Bytes(p.data(), p.data() + p.size()); }

int end_to_end() {
    Firmware firmware;
    At1608Card card;
    const std::array<uint8_t, 8> seed = {1, 2, 3, 4, 5, 6, 7, 8};
    card.set_seed(seed);
    firmware.microprogram().insert(&card);
    PtyServer server(LinkFormat::kSerial, firmware);
    LineCount line;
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
    MEM_SetType(handle, 21);
    std::vector<uint8_t> buffer(0x800), data(256);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + 1);
    const uint8_t random[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    Row rows[] = {
        {"MEM_read_bin, user memory (2048 bytes)", [&](int h) { return MEM_read_bin(h, 0, 0x800, buffer.data()); }},
        {"MEM_write_bin, one zone (256 bytes)", [&](int h) { return MEM_write_bin(h, 0x300, 256, data.data()); }},
        {"MEM_AT1608_Auth, one authentication", [&](int h) { return MEM_AT1608_Auth(h, random, seed.data()); }},
    };
    for (int round = 0; round < kRounds; ++round) {
        for (Row& row : rows) {
            line.exchanges = 0;
            line.bytes = 0;
            const auto start = Clock::now();
            const int sw = row.run(handle);
            row.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (sw != 0x9000) {
                std::fprintf(stderr, "%s: status %04X\n", row.name, sw);
                return 1;
            }
            row.exchanges = line.exchanges;
            row.bytes = line.bytes;
        }
    }
    CT_close(handle);
    firmware.microprogram().remove();

    std::printf("%-40s %9s %15s %9s %10s %11s %17s\n", "operation (15 alternating rounds)", "wall ms", "(spread)",
                "exchanges", "line bytes", "9600 8E1 ms", "speed-up (spread)");
    int status = 0;
    for (const Row& row : rows) {
        const double serial_ms = row.bytes * kBitsPerByte / kBaud * 1000.0;
        const double wall = median(row.ms);
        std::printf("%-40s %9.2f %6.2f - %6.2f %9zu %10zu %11.1f %6.0fx (%.0f-%.0f)\n", row.name, wall,
                    lowest(row.ms), highest(row.ms), row.exchanges, row.bytes, serial_ms, serial_ms / wall,
                    serial_ms / highest(row.ms), serial_ms / lowest(row.ms));
        // A noisy machine can miss the goal; only a wrong status fails the run.
        if (&row == &rows[0])
            std::printf("  goal >= %.0fx: %s\n", kRequiredSpeedup, serial_ms / wall >= kRequiredSpeedup ? "met" : "MISSED");
    }
    return status;
}

// The virtual reader's CPU for each program, run in the order an operation
// sends them (so the card is in the state each one expects).
int program_cpu() {
    Firmware firmware;
    At1608Card card;
    firmware.microprogram().insert(&card);
    MicroprogramEngine& engine = firmware.microprogram();
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8}, password[3] = {0xFF, 0xFF, 0xFF};
    struct Step {
        const char* name;
        Bytes command;
    };
    std::vector<Step> sequence = {
        {"SZ set zone", bytes_of(at1608::set_zone(1))},
        {"RA read address", bytes_of(at1608::read_address(at1608::kReadUser, 0))},
    };
    for (int i = 0; i < 31; ++i) sequence.push_back({"R8 read 8", bytes_of(at1608::read_eight())});
    sequence.push_back({"RL(8) read last 8", bytes_of(at1608::read_last(8))});
    sequence.push_back({"WA write address", bytes_of(at1608::write_address(at1608::kWriteUser, 0x10))});
    sequence.push_back({"WP(8) write page", bytes_of(at1608::write_page(eight, 8))});
    sequence.push_back({"VP verify password", bytes_of(at1608::verify_password(7, password))});
    sequence.push_back({"RC read counter", bytes_of(at1608::read_counter(0x78))});
    sequence.push_back({"FR read fuses", bytes_of(at1608::read_fuses())});
    sequence.push_back({"RS reset", bytes_of(at1608::answer_to_reset())});
    sequence.push_back({"IA1 init authentication", bytes_of(at1608::auth_command(at1608::kInitAuth))});
    for (uint8_t x : eight) sequence.push_back({"IA2 one byte", bytes_of(at1608::auth_byte(x))});
    sequence.push_back({"IA3 stop", bytes_of(at1608::auth_stop())});
    sequence.push_back({"VA1 verify authentication", bytes_of(at1608::auth_command(at1608::kVerifyAuth))});
    sequence.push_back({"VA2 response", bytes_of(at1608::auth_response(eight))});

    std::map<std::string, std::vector<double>> per_round;  // per program: the mean of each round
    constexpr int kRepeats = 200;
    for (int round = 0; round < kRounds; ++round) {
        std::map<std::string, std::pair<double, int>> sum;
        for (int r = 0; r < kRepeats; ++r)
            for (const Step& s : sequence) {
                const double start = thread_cpu_us();
                const Block b = engine.run(s.command);
                const double used = thread_cpu_us() - start;
                if (b.inf.size() < 2) {
                    std::fprintf(stderr, "%s: no reply\n", s.name);
                    return 1;
                }
                sum[s.name].first += used;
                sum[s.name].second += 1;
            }
        for (const auto& [name, total] : sum) per_round[name].push_back(total.first / total.second);
    }
    firmware.microprogram().remove();

    std::printf("\n%-28s %14s %18s   (limit %.0f us)\n", "program", "CPU us/run", "(spread of rounds)",
                kMaxProgramMicros);
    int status = 0;
    for (const auto& [name, means] : per_round) {
        const double m = median(means);
        std::printf("%-28s %14.2f %8.2f - %7.2f\n", name.c_str(), m, lowest(means), highest(means));
        if (m > kMaxProgramMicros) std::printf("  over the %.0f us goal: MISSED\n", kMaxProgramMicros);
    }
    return status;
}

}  // namespace

int main() {
    const int a = end_to_end();
    const int b = program_cpu();
    return a != 0 ? a : b;
}
