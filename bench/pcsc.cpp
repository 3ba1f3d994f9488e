// SPDX-License-Identifier: MIT
// The PC/SC reader driver's cost: a processor-card command through pcscd and
// the driver against the same command made directly on the library (each on a
// virtual reader of its own, same card), a 256-byte storage-card read through
// pcscd against the time the 9600-baud line would take to carry 256 bytes,
// and how soon a card taken out or put back shows as a PC/SC event.
//
// It starts its own pcscd on a private socket (socket activation), as the
// tests do, and refuses to start beside a running pcscd.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <PCSC/reader.h>
#include <PCSC/winscard.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "tarniv.h"

extern char** environ;

namespace {

std::string g_build;  // the folder with tarniv-emu and libtarniv_ifd.so
std::string g_dir;    // this run's temporary folder

pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool wait_for_path(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

bool pcscd_running() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (dirent* e = ::readdir(proc)) {
        std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
        std::string name;
        if (comm && std::getline(comm, name) && name == "pcscd") found = true;
    }
    ::closedir(proc);
    return found;
}

pid_t emulator(const std::string& name, const std::string& card) {
    const std::string link = g_dir + "/" + name;
    const pid_t pid = spawn({g_build + "/tarniv-emu", "--card", card, "--link", link}, g_dir + "/" + name + ".log");
    if (pid <= 0 || !wait_for_path(link)) {
        std::fprintf(stderr, "bench_pcsc: tarniv-emu did not start\n");
        std::exit(1);
    }
    return pid;
}

struct Card {
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
};

Card connect(SCARDCONTEXT context, const char* reader) {
    Card c;
    for (int i = 0; i < 200; ++i) {
        if (SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &c.handle,
                         &c.protocol) == SCARD_S_SUCCESS)
            return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "bench_pcsc: no card on %s\n", reader);
    std::exit(1);
}

// One command; false when it did not end with 90 00 and `expect` reply bytes.
bool transmit(const Card& c, const std::vector<uint8_t>& apdu, size_t expect) {
    uint8_t reply[300];
    DWORD n = sizeof reply;
    const SCARD_IO_REQUEST* pci = c.protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    if (SCardTransmit(c.handle, pci, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr, reply, &n) !=
        SCARD_S_SUCCESS)
        return false;
    return n == expect + 2 && reply[n - 2] == 0x90 && reply[n - 1] == 0x00;
}

// How long after the card left (or came back) the event shows, in ms. The
// change comes at a random moment of the driver's polling cycle (which
// starts again at every event): what an application meets.
double event_ms(SCARDCONTEXT context, const char* reader, pid_t emu, DWORD wanted, unsigned* seed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(rand_r(seed) % 400));
    SCARD_READERSTATE state{};
    state.szReader = reader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    SCardGetStatusChange(context, 0, &state, 1);
    state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(emu, SIGUSR2);
    while (!(state.dwCurrentState & wanted)) {
        if (SCardGetStatusChange(context, 10000, &state, 1) != SCARD_S_SUCCESS) return -1;
        state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        g_build = argv[1];
    } else {  // beside this program (build/linux)
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        g_build = n > 0 ? std::string(self, static_cast<size_t>(n)) : "./x";
        g_build.erase(g_build.rfind('/'));
    }
    if (pcscd_running()) {
        std::printf("bench_pcsc: a pcscd is running already; skipped (the benchmark starts its own only alone)\n");
        return 0;
    }
    char dir[] = "/tmp/tarniv-bench-pcsc-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 1;
    g_dir = dir;
    const pid_t direct_emu = emulator("direct", "processor");
    const pid_t card_emu = emulator("card", "processor");
    const pid_t memory_emu = emulator("memory", "sle4442");
    {
        std::ofstream conf(g_dir + "/reader.conf");
        for (const char* name : {"card", "memory"})
            conf << "FRIENDLYNAME \"Bench " << name << "\"\nDEVICENAME " << g_dir << "/" << name << "\nLIBPATH "
                 << g_build << "/libtarniv_ifd.so\n\n";
    }
    const std::string socket = g_dir + "/pcscd.comm";
    ::setenv("PCSCLITE_CSOCK_NAME", socket.c_str(), 1);
    const pid_t pcscd = spawn({"systemd-socket-activate", "-l", socket, "pcscd", "-f", "-c", g_dir + "/reader.conf"},
                              g_dir + "/pcscd.log");
    if (pcscd <= 0 || !wait_for_path(socket)) return 1;

    int failures = 0;
    SCARDCONTEXT context = 0;
    for (int i = 0; i < 100 && SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Card card = connect(context, "Bench card 00 00");
    const Card memory = connect(context, "Bench memory 01 00");

    const int direct = CT_open((g_dir + "/direct").c_str(), 9600, 'E');
    unsigned char atr_length = 0, atr[256];
    if (direct == -1 || ICC_reset(direct, &atr_length, atr) != 0x9000) return 1;

    // READ BINARY of 16 bytes: one exchange each way.
    const std::vector<uint8_t> read16 = {0x00, 0xB0, 0x00, 0x00, 0x10};
    std::vector<bench::Figure> figures;
    figures.push_back(bench::compare(
        "APDU, 16-byte reply: pcscd + driver / direct",
        [&] { failures += !transmit(card, read16, 16); },
        [&] {
            int n = 0;
            unsigned char reply[256];
            failures += ICC_tsi_apiT0(direct, static_cast<unsigned>(read16.size()), read16.data(), &n, reply) != 0x9000;
        },
        20, 1.3, bench::Goal::kAtMost));
    // What pcscd itself costs a call: a control code the driver answers at
    // once (no exchange), against the 16-byte command made directly.
    figures.push_back(bench::compare(
        "pcscd round trip, no exchange / direct APDU",
        [&] {
            uint8_t out[64];
            DWORD n = 0;
            failures += SCardControl(card.handle, SCARD_CTL_CODE(3400), nullptr, 0, out, sizeof out, &n) !=
                        SCARD_S_SUCCESS;
        },
        [&] {
            int n = 0;
            unsigned char reply[256];
            failures += ICC_tsi_apiT0(direct, static_cast<unsigned>(read16.size()), read16.data(), &n, reply) != 0x9000;
        },
        20, 0, bench::Goal::kAtMost));
    figures.back().info = true;
    // READ BINARY of 256 bytes: the reply and the two reads of what the reader held.
    const std::vector<uint8_t> read256p = {0x00, 0xB0, 0x00, 0x00, 0x00};
    figures.push_back(bench::compare(
        "APDU, 256-byte reply: pcscd + driver / direct",
        [&] { failures += !transmit(card, read256p, 256); },
        [&] {
            int n = 0;
            unsigned char reply[256];
            failures +=
                ICC_tsi_apiT0(direct, static_cast<unsigned>(read256p.size()), read256p.data(), &n, reply) != 0x9000;
        },
        10, 1.3, bench::Goal::kAtMost));

    // 256 bytes of an SLE4442-kind card against 256 bytes on the 9600-baud line (8E1: 11 bits a byte).
    const std::vector<uint8_t> read256 = {0xFF, 0xB0, 0x00, 0x00, 0x00};
    const double line_ns = 256.0 * 11 / 9600 * 1e9;
    std::vector<double> ratios, times;
    for (int r = 0; r < 31; ++r) {
        const double ns = bench::batch_ns([&] { failures += !transmit(memory, read256, 256); }, 5);
        times.push_back(ns);
        ratios.push_back(line_ns / ns);
    }
    bench::Figure storage;
    storage.name = "256-byte storage read: 9600-baud line / read";
    storage.median = bench::quantile(ratios, 0.5);
    storage.q1 = bench::quantile(ratios, 0.25);
    storage.q3 = bench::quantile(ratios, 0.75);
    storage.ours_ns = bench::quantile(times, 0.5);
    storage.theirs_ns = line_ns;
    storage.goal = 50;
    figures.push_back(storage);
    SCardDisconnect(memory.handle, SCARD_LEAVE_CARD);

    // Card events: out, back in, several times.
    std::vector<double> events;
    unsigned seed = 23;
    for (int r = 0; r < 8; ++r) {
        const double out = event_ms(context, "Bench memory 01 00", memory_emu, SCARD_STATE_EMPTY, &seed);
        const double in = event_ms(context, "Bench memory 01 00", memory_emu, SCARD_STATE_PRESENT, &seed);
        if (out < 0 || in < 0) ++failures;
        events.push_back(out);
        events.push_back(in);
    }
    std::vector<double> within;
    for (double ms : events) within.push_back(1000 / ms);
    bench::Figure event;
    event.name = "card out or in: 1 s / time to the PC/SC event";
    event.median = bench::quantile(within, 0.5);
    event.q1 = bench::quantile(within, 0.25);
    event.q3 = bench::quantile(within, 0.75);
    event.ours_ns = bench::quantile(events, 0.5) * 1e6;
    event.theirs_ns = 1e9;
    event.goal = 1;
    figures.push_back(event);

    bench::print(figures, "pcsc", "yardstick");

    SCardDisconnect(card.handle, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    CT_close(direct);
    stop(pcscd);
    for (pid_t p : {direct_emu, card_emu, memory_emu}) stop(p);
    std::string cleanup = "rm -rf '" + g_dir + "'";
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "bench_pcsc: %s left behind\n", g_dir.c_str());
    if (failures != 0) std::printf("bench_pcsc: %d commands did not end with 90 00\n", failures);
    return failures == 0 ? 0 : 1;
}
