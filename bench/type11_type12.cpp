// SPDX-License-Identifier: MIT
// The 416-bit protected card (type 11) and the 128-bit card (type 12): the
// virtual reader's CPU time for every program of the two families, and
// whole-card reads through the library on a pseudo-terminal next to the time
// their bytes take on a real 9600-baud line (8E1: 11 bits a byte).
//
// Targets: no program above 20 us of CPU; a whole-card read at least 100
// times faster than the line. Figures are medians with their spread (10th to
// 90th percentile) over rounds that alternate between the cases, so that a
// slow phase of the shared machine falls on all of them alike.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "emu/cards/type11.h"
#include "emu/cards/type12.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "mem/families/type11/programs.h"
#include "mem/families/type12/programs.h"
#include "tarniv.h"

using namespace tarniv::emu;
using tarniv::mem::Program;
namespace type11 = tarniv::mem::type11;
namespace type12 = tarniv::mem::type12;

namespace {

constexpr int kRounds = 31;
constexpr int kRunsPerBatch = 200;
constexpr double kProgramLimitNs = 20'000;
constexpr double kBitsPerByte = 11.0, kBaud = 9600.0, kRequiredSpeedup = 100.0;

double cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

struct Spread {
    double median, low, high;
};
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() / 10], v[v.size() * 9 / 10]};
}

struct ProgramCase {
    std::string name;
    Firmware* firmware;
    Program program;
    std::vector<double> ns;
};

}  // namespace

int main() {
    Firmware fw11, fw12;
    Type11Card card11;
    Type12Card card12;
    fw11.microprogram().insert(&card11);
    fw12.microprogram().insert(&card12);
    const uint8_t key[4] = {1, 2, 3, 4};

    std::vector<ProgramCase> programs = {
        {"11 Header", &fw11, type11::header(), {}},
        {"11 Key set-up", &fw11, type11::key_setup(), {}},
        {"11 Advance 512", &fw11, type11::advance(512), {}},
        {"11 Test bit", &fw11, type11::test_bit(), {}},
        {"11 Set bit 0", &fw11, type11::set_bit(0), {}},
        {"11 Present code", &fw11, type11::present_code(0x12, 0x34), {}},
        {"11 Present erase key", &fw11, type11::present_erase_key(key), {}},
        {"11 Read bytes 52", &fw11, type11::read_bytes(52), {}},
        {"11 Read bits 8", &fw11, type11::read_bit_group(8), {}},
        {"11 Write bit 1", &fw11, type11::write_bit_1(), {}},
        {"11 Write bit 0", &fw11, type11::write_bit_0(), {}},
        {"12 Reset", &fw12, type12::reset_to_bit_0(), {}},
        {"12 Position 128", &fw12, type12::position(128), {}},
        {"12 Read 128 bits", &fw12, type12::read_bit_run(128), {}},
        {"12 Write 1", &fw12, type12::write_1(), {}},
        {"12 Write 0", &fw12, type12::write_0(), {}},
        {"12 Erase", &fw12, type12::erase(), {}},
    };
    for (int round = 0; round < kRounds; ++round) {
        for (ProgramCase& c : programs) {
            const std::vector<uint8_t> command(c.program.data(), c.program.data() + c.program.size());
            const double t0 = cpu_ns();
            for (int r = 0; r < kRunsPerBatch; ++r) c.firmware->respond(command);
            c.ns.push_back((cpu_ns() - t0) / kRunsPerBatch);
        }
    }
    int status = 0;
    std::printf("%-24s %4s %12s %22s\n", "program", "Lc", "median ns", "spread ns (p10-p90)");
    for (const ProgramCase& c : programs) {
        const Spread s = spread(c.ns);
        std::printf("%-24s 0x%02X %12.0f %10.0f - %-10.0f%s\n", c.name.c_str(), c.program.lc(), s.median, s.low, s.high,
                    s.median > kProgramLimitNs ? "  above 20 us" : "");
        if (s.median > kProgramLimitNs) status = 1;
    }

    // Whole-card reads through the library.
    struct LineCount {
        std::atomic<size_t> bytes{0};
    };
    struct Reader {
        const char* name;
        Firmware* firmware;
        int type, length;
        LineCount line;
        std::unique_ptr<PtyServer> server;
        int handle = -1;
        std::vector<double> ms;
        size_t bytes = 0;
    };
    Reader readers[2] = {{"type 11, 52 bytes", &fw11, 11, 52, {}, nullptr, -1, {}, 0},
                         {"type 12, 16 bytes", &fw12, 12, 16, {}, nullptr, -1, {}, 0}};
    for (Reader& r : readers) {
        r.server = std::make_unique<PtyServer>(LinkFormat::kSerial, *r.firmware);
        r.server->set_observer([&r](const Exchange& e, const Response& resp) {
            size_t n = e.frame.size();
            for (const Block& b : resp) n += 4 + b.inf.size();
            r.line.bytes += n;
        });
        r.handle = CT_open(r.server->slave_path().c_str(), 9600, 'E');
        if (r.handle == -1) {
            std::fprintf(stderr, "cannot open the virtual reader\n");
            return 1;
        }
        MEM_SetType(r.handle, r.type);
    }
    std::vector<uint8_t> buffer(64);
    for (int round = 0; round < kRounds; ++round) {
        for (Reader& r : readers) {
            r.line.bytes = 0;
            const auto start = std::chrono::steady_clock::now();
            const int sw = MEM_read_bin(r.handle, 0, r.length, buffer.data());
            r.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (sw != 0x9000) {
                std::fprintf(stderr, "%s: status %04X\n", r.name, sw);
                return 1;
            }
            r.bytes = r.line.bytes;
        }
    }
    std::printf("\n%-24s %10s %20s %10s %12s %9s\n", "MEM_read_bin, whole card", "wall ms", "spread (p10-p90)",
                "line bytes", "9600 8E1 ms", "speed-up");
    for (Reader& r : readers) {
        const Spread s = spread(r.ms);
        const double serial_ms = r.bytes * kBitsPerByte / kBaud * 1000.0;
        std::printf("%-24s %10.3f %9.3f - %-9.3f %10zu %12.1f %8.0fx%s\n", r.name, s.median, s.low, s.high, r.bytes,
                    serial_ms, serial_ms / s.median, serial_ms / s.median < kRequiredSpeedup ? "  below 100x" : "");
        if (serial_ms / s.median < kRequiredSpeedup) status = 1;
        CT_close(r.handle);
    }
    fw11.microprogram().remove();
    fw12.microprogram().remove();
    return status;
}
