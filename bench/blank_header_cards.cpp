// SPDX-License-Identifier: MIT
// The two-wire EEPROM cards and the serial DataFlash card through the library
// against the virtual reader on a pseudo-terminal: wall time of whole-card
// reads and of 4 KiB writes (2 KiB, the whole card, for the 24C16 kind), next
// to the time the same bytes take on a serial line at 9600 baud (8E1: 11 bits
// a byte); every whole-card read must run at least 100 times faster than that
// line. Then saving and loading a whole DataFlash card image (540,672 bytes),
// which must take under 50 ms each, in alternating rounds with a yardstick:
// writing (with fsync) and reading the same number of bytes as a plain file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emu/cards/card_image.h"
#include "emu/cards/image_file.h"
#include "emu/cards/dataflash.h"
#include "emu/cards/two_wire_eeprom.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "tarniv.h"

using namespace tarniv::emu;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kBitsPerByte = 11.0;
constexpr double kBaud = 9600.0;
constexpr double kRequiredSpeedup = 100.0;
constexpr double kImageLimitMs = 50.0;

struct Spread {
    double median, low, high;
};
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Row {
    const char* name;
    std::function<int(int handle)> run;
    int rounds;
    bool whole_read;  // held to the required speed-up
};

// One card in its own reader; the rows run against it in turn.
int bench_card(ContactCard& card, int type, const std::vector<Row>& rows) {
    Firmware firmware;
    firmware.microprogram().insert(&card);
    PtyServer server(LinkFormat::kSerial, firmware);
    std::atomic<size_t> exchanges{0}, bytes{0};
    server.set_observer([&](const Exchange& e, const Response& r) {
        exchanges++;
        size_t n = e.frame.size();
        for (const Block& b : r) n += 4 + b.inf.size();
        bytes += n;
    });
    const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
    if (handle == -1) {
        std::fprintf(stderr, "cannot open the virtual reader\n");
        return 1;
    }
    unsigned char detected = 0;
    if (MEM_GetType(handle, &detected) != 0x9000 || detected != type) {
        std::fprintf(stderr, "type %d not detected\n", type);
        return 1;
    }
    int status = 0;
    for (const Row& row : rows) {
        std::vector<double> ms;
        size_t n_exchanges = 0, n_bytes = 0;
        for (int i = 0; i < row.rounds; ++i) {
            exchanges = 0;
            bytes = 0;
            const auto start = Clock::now();
            const int sw = row.run(handle);
            ms.push_back(ms_since(start));
            if (sw != 0x9000) {
                std::fprintf(stderr, "%s: status %04X\n", row.name, sw);
                return 1;
            }
            n_exchanges = exchanges;
            n_bytes = bytes;
        }
        const Spread s = spread(ms);
        const double line_ms = n_bytes * kBitsPerByte / kBaud * 1000.0;
        std::printf("%-40s %9.1f %7.1f-%-7.1f %9zu %10zu %11.0f %8.0fx\n", row.name, s.median, s.low, s.high, n_exchanges,
                    n_bytes, line_ms, line_ms / s.median);
        if (row.whole_read && line_ms / s.median < kRequiredSpeedup) {
            std::printf("  below the required %.0fx\n", kRequiredSpeedup);
            status = 1;
        }
    }
    CT_close(handle);
    firmware.microprogram().remove();
    return status;
}

void write_plain(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
}
std::string read_plain(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

int bench_image() {
    DataFlashCard card;
    for (int i = 0; i < DataFlashCard::kBytes; ++i) card.set_memory(i, static_cast<uint8_t>(i * 13 + (i >> 8)));
    char dir_template[] = "/tmp/tarniv-bench.XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string image_path = dir + "/card.txt", plain_path = dir + "/plain.txt";
    const std::string text = format_card_image(card.to_image());
    constexpr int kRounds = 15;
    std::vector<double> save, load, plain_write, plain_read;
    for (int i = 0; i < kRounds; ++i) {
        auto t = Clock::now();
        save_card_image(image_path, card.to_image());
        save.push_back(ms_since(t));
        t = Clock::now();
        write_plain(plain_path, text);
        plain_write.push_back(ms_since(t));
        t = Clock::now();
        const DataFlashCard loaded(load_card_image(image_path));
        load.push_back(ms_since(t));
        if (loaded.memory() != card.memory()) {
            std::fprintf(stderr, "image did not load back\n");
            return 1;
        }
        t = Clock::now();
        const std::string back = read_plain(plain_path);
        plain_read.push_back(ms_since(t));
        if (back.size() != text.size()) return 1;
    }
    ::unlink(image_path.c_str());
    ::unlink(plain_path.c_str());
    ::rmdir(dir.c_str());
    const Spread s = spread(save), l = spread(load), pw = spread(plain_write), pr = spread(plain_read);
    std::printf("\nDataFlash card image, %zu bytes of text (median of %d, alternating with the yardstick)\n",
                text.size(), kRounds);
    std::printf("  save   %6.1f ms (%.1f-%.1f); plain write+fsync of the same bytes %6.1f ms (%.1f-%.1f): %.1fx\n",
                s.median, s.low, s.high, pw.median, pw.low, pw.high, s.median / pw.median);
    std::printf("  load   %6.1f ms (%.1f-%.1f); plain read of the same bytes        %6.1f ms (%.1f-%.1f): %.1fx\n",
                l.median, l.low, l.high, pr.median, pr.low, pr.high, l.median / pr.median);
    int status = 0;
    if (s.median >= kImageLimitMs || l.median >= kImageLimitMs) {
        std::printf("  over the %.0f ms limit\n", kImageLimitMs);
        status = 1;
    }
    return status;
}

}  // namespace

int main() {
    std::printf("%-40s %9s %15s %9s %10s %11s %9s\n", "operation", "wall ms", "(min-max)", "exchanges", "line bytes",
                "9600 8E1 ms", "speed-up");
    std::vector<uint8_t> buffer(DataFlashCard::kBytes), data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + 1);
    int status = 0;
    {
        Eeprom24c16Card card;
        status |= bench_card(card, 8,
                             {{"24C16: MEM_read_bin, whole card (2 KiB)",
                               [&](int h) { return MEM_read_bin(h, 0, 0x800, buffer.data()); }, 21, true},
                              {"24C16: MEM_write_bin, 2 KiB (whole card)",
                               [&](int h) { return MEM_write_bin(h, 0, 0x800, data.data()); }, 11, false}});
    }
    {
        Eeprom24c64Card card;
        status |= bench_card(card, 19,
                             {{"24C64: MEM_read_bin, whole card (8 KiB)",
                               [&](int h) { return MEM_read_bin(h, 0, 0x2000, buffer.data()); }, 11, true},
                              {"24C64: MEM_write_bin, 4 KiB",
                               [&](int h) { return MEM_write_bin(h, 0x100, 4096, data.data()); }, 11, false}});
    }
    {
        DataFlashCard card;
        status |= bench_card(card, 20,
                             {{"DataFlash: MEM_read_bin, whole card", [&](int h) {
                                   return MEM_read_bin(h, 0, DataFlashCard::kBytes, buffer.data());
                               }, 5, true},
                              {"DataFlash: MEM_write_bin, 4 KiB",
                               [&](int h) { return MEM_write_bin(h, 1000, 4096, data.data()); }, 11, false}});
    }
    status |= bench_image();
    return status;
}
