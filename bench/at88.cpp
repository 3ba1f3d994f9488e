// SPDX-License-Identifier: MIT
// AT88 protected cards through the library against the virtual reader on a
// pseudo-terminal. Two figures:
// - a whole-card read of the 16384-bit card (2048 bytes), next to the time its
//   bytes take on a real serial line at 9600 baud (8E1: 11 bits a byte): the
//   virtual reader must be at least 100 times faster;
// - the virtual reader's CPU time for each program of the family, run by the
//   firmware directly: none may take more than 20 us.
// Rounds alternate between the rows; each figure is the median of its rounds,
// with the spread (lowest and highest round) beside it.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "emu/cards/at88.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "mem/families/at88/programs.h"
#include "tarniv.h"

using namespace tarniv::emu;
namespace at88 = tarniv::mem::at88;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 21;
constexpr double kBitsPerByte = 11.0;
constexpr double kBaud = 9600.0;
constexpr double kRequiredSpeedup = 100.0;
constexpr double kProgramLimitUs = 20.0;
constexpr int kProgramRuns = 500;  // per round, for a measurable CPU time

struct Spread {
    double median, low, high;
};
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

Bytes command(const tarniv::mem::Program& p) { return Bytes(p.data(), p.data() + p.size()); }

}  // namespace

int main() {
    int status = 0;
    // ---- the whole-card read ----
    {
        Firmware firmware;
        At88Card card(At88Card::Geometry::kBytes16384);
        firmware.microprogram().insert(&card);
        PtyServer server(LinkFormat::kSerial, firmware);
        std::atomic<size_t> bytes{0};
        server.set_observer([&](const Exchange& e, const Response& r) {
            size_t n = e.frame.size();
            for (const Block& b : r) n += 4 + b.inf.size();
            bytes += n;
        });
        const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        if (handle == -1) {
            std::fprintf(stderr, "cannot open the virtual reader\n");
            return 1;
        }
        MEM_SetType(handle, 18);
        std::vector<uint8_t> buffer(2048);
        std::vector<double> ratios, walls;
        size_t line_bytes = 0;
        for (int i = 0; i < kRounds; ++i) {
            bytes = 0;
            const auto start = Clock::now();
            const int sw = MEM_read_bin(handle, 0, 2048, buffer.data());
            const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (sw != 0x9000) {
                std::fprintf(stderr, "whole-card read: status %04X\n", sw);
                return 1;
            }
            line_bytes = bytes;
            const double line_ms = line_bytes * kBitsPerByte / kBaud * 1000.0;
            walls.push_back(wall);
            ratios.push_back(line_ms / wall);
        }
        const Spread w = spread(walls), r = spread(ratios);
        std::printf("whole-card read of 2048 bytes: %zu line bytes, %.1f ms at 9600 8E1\n", line_bytes,
                    line_bytes * kBitsPerByte / kBaud * 1000.0);
        std::printf("  wall ms   median %8.2f  (%.2f to %.2f)\n", w.median, w.low, w.high);
        std::printf("  speed-up  median %7.0fx  (%.0fx to %.0fx)\n", r.median, r.low, r.high);
        // A noisy machine can miss the goal; only a wrong status fails the run.
        std::printf("  goal >= %.0fx: %s\n", kRequiredSpeedup, r.median >= kRequiredSpeedup ? "met" : "MISSED");
        CT_close(handle);
        firmware.microprogram().remove();
    }

    // ---- the virtual reader's CPU per program ----
    {
        Firmware firmware;
        At88Card card(At88Card::Geometry::kBytes16384);
        firmware.microprogram().insert(&card);
        const uint8_t f = at88::kFuseHigh;
        const uint8_t zeros[8] = {}, key[6] = {1, 2, 3, 4, 5, 6};
        struct Row {
            const char* name;
            Bytes command;
            std::vector<double> us;
        };
        std::vector<Row> rows = {
            {"Header", command(at88::header(f)), {}},
            {"Advance 1024", command(at88::advance(f, 1024)), {}},
            {"Advance 31", command(at88::advance(f, 31)), {}},
            {"Test bit", command(at88::test_bit(f)), {}},
            {"Set bit 1", command(at88::set_bit(f, 1)), {}},
            {"Write byte 00", command(at88::write_byte(f, 0x00)), {}},
            {"Write bits (8 zeros)", command(at88::write_bit_group(zeros, 8)), {}},
            {"Read bits 8", command(at88::read_bit_group(f, 8)), {}},
            {"Read bytes 80", command(at88::read_bytes(f, 80)), {}},
            {"Present code", command(at88::present_code(f, 0xFF, 0xFF)), {}},
            {"Read code and counter", command(at88::read_code_and_counter(f)), {}},
            {"Erase-key set-up", command(at88::key_setup()), {}},
            {"Present key (6)", command(at88::present_key(f, key, 6)), {}},
            {"Reset line", command(at88::reset_line(f, at88::kResetHold)), {}},
        };
        for (int round = 0; round < kRounds; ++round) {
            for (Row& row : rows) {
                const double start = thread_cpu_us();
                for (int i = 0; i < kProgramRuns; ++i) (void)firmware.microprogram().run(row.command);
                row.us.push_back((thread_cpu_us() - start) / kProgramRuns);
            }
        }
        std::printf("\nvirtual-reader CPU per program (us, median of %d rounds of %d runs; lowest to highest round)\n",
                    kRounds, kProgramRuns);
        for (const Row& row : rows) {
            const Spread s = spread(row.us);
            std::printf("  %-24s %7.2f  (%.2f to %.2f)%s\n", row.name, s.median, s.low, s.high,
                        s.median > kProgramLimitUs ? "  above the 20 us goal: MISSED" : "");
        }
        firmware.microprogram().remove();
    }
    return status;
}
