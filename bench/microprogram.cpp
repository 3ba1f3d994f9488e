// SPDX-License-Identifier: MIT
// CPU cost of the virtual reader running the card families' largest programs
// against an inserted card (the probe card, shifting data out on the clock).
// Measured as thread CPU time over many runs of the firmware's 80 FF command.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "emu/cards/probe_card.h"
#include "emu/firmware/firmware.h"
#include "mem/microprogram/program.h"

using tarniv::mem::Program;
using tarniv::mem::reverse_bits;

namespace {

double cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

struct Case {
    const char* name;
    Program program;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    {  // SLE4442 read chunk: 96 bytes, 64 samples per step.
        Program p;
        p.release_data();
        for (int i = 0; i < 12; ++i) p.step(32, {0x02, 0x50, 0x40, 0x02, 0x50, 0x40});
        p.status_trailer();
        c.push_back({"read 96 bytes (12 x FD 06 ...)", p});
    }
    {  // one step per byte: many short steps.
        Program p;
        p.release_data();
        for (int i = 0; i < 30; ++i) p.read_byte_sample_before_clock();
        p.status_trailer();
        c.push_back({"read 30 bytes (30 x 3A 03 02 50 40)", p});
    }
    {  // AT1608 R8: 8 bytes with a master acknowledge after each.
        Program p;
        for (int i = 0; i < 8; ++i) p.read_byte_sample_before_clock().step(1, {0x72, 0x42, 0x50, 0x40, 0x62});
        p.status_trailer();
        c.push_back({"8-byte bus read with acks (R8)", p});
    }
    {  // AT1608 WP(8): 8 data bytes sent, acknowledges clocked, stop and programming wait.
        Program p;
        for (int i = 0; i < 7; ++i) p.send_byte(reverse_bits(static_cast<uint8_t>(i))).step(1, {0x62, 0x50, 0x40, 0x72});
        p.send_byte(0x55).step(1, {0x62, 0x50}).step(24, {0x02}).step(1, {0x40, 0x72, 0x42, 0x50, 0x52, 0xE3, 0x40});
        c.push_back({"8-byte bus write (WP(8))", p});
    }
    {  // SLE4442 Burst(8): 1024 clock pulses.
        Program p;
        for (int i = 0; i < 8; ++i) p.clock_burst();
        p.status_trailer();
        c.push_back({"1024 clock pulses (Burst(8))", p});
    }
    return c;
}

}  // namespace

int main() {
    tarniv::emu::Firmware fw;
    tarniv::emu::ProbeCard card;
    fw.microprogram().insert(&card);
    std::vector<uint8_t> data(500 * 100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);

    std::printf("%-34s %4s %6s %10s %10s %10s\n", "program", "Lc", "reply", "operations", "best ns", "median ns");
    double worst = 0;
    for (const Case& c : cases()) {
        const std::vector<uint8_t> command(c.program.data(), c.program.data() + c.program.size());
        // CPU time per program: the best of 50 batches of 500 runs (the least
        // disturbed by other work on the machine), and the median batch.
        std::vector<double> batches;
        size_t reply = 0;
        for (int batch = 0; batch < 50; ++batch) {
            card.drive_bytes(data);  // enough bits for the whole batch: the card keeps talking
            const int runs = 500;
            const double t0 = cpu_ns();
            for (int r = 0; r < runs; ++r) reply = fw.respond(command)[0].inf.size();
            batches.push_back((cpu_ns() - t0) / runs);
        }
        std::sort(batches.begin(), batches.end());
        const double best = batches.front(), median = batches[batches.size() / 2];
        // Operations executed per program, counted from the steps.
        long ops = 0;
        const uint8_t* b = c.program.body();
        for (int i = 0; i < c.program.lc(); i += 2 + b[i + 1]) ops += ((b[i] >> 3) + 1) * ((b[i] & 7) + 1);
        if (median > worst) worst = median;
        std::printf("%-34s 0x%02X %6zu %10ld %10.0f %10.0f\n", c.name, c.program.lc(), reply, ops, best, median);
    }
    // A noisy machine can miss the goal; a miss is reported, not failed.
    std::printf("\nworst case (median): %.1f us of CPU per program (goal: under 20 us): %s\n", worst / 1000,
                worst < 20000 ? "met" : "MISSED");
    return 0;
}
