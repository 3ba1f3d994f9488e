// SPDX-License-Identifier: MIT
// The serial link of TARNIV.dll under Wine, against the Linux-side virtual
// reader behind a COM port, next to the floor: the same bytes on a port of
// its own, written by plain code in one WriteFile and read as they arrive
// (ReadFile returning whatever is there). Ratios from alternating rounds, as
// on Linux (../measure.h); goal <= 1.3x. Every reply is checked; the program
// fails only on a wrong byte. run-under-wine.sh starts the reader.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/measure.h"

namespace {

typedef int(__stdcall* OpenFn)(const char*, int, int);
typedef int(__stdcall* CloseFn)(int);
typedef int(__stdcall* ApiFn)(int, int, const unsigned char*, unsigned char*, unsigned char*);
typedef int(__stdcall* ResetFn)(int, unsigned char*, unsigned char*);

bool all_right = true;

template <class Fn>
Fn export_of(HMODULE dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

HANDLE open_floor_port(const char* name) {
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(h, &dcb);
    // Return at once with what is there, or with the first bytes that come.
    COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 1000, 0, 0};
    SetCommTimeouts(h, &t);
    return h;
}

bool floor_exchange(HANDLE h, const std::vector<unsigned char>& command, std::vector<unsigned char>* inf) {
    PurgeComm(h, PURGE_TXCLEAR | PURGE_RXCLEAR);
    std::vector<unsigned char> block = {0x12, 0x00, static_cast<unsigned char>(command.size())};
    block.insert(block.end(), command.begin(), command.end());
    unsigned char lrc = 0;
    for (unsigned char b : block) lrc ^= b;
    block.push_back(lrc);
    DWORD n = 0;
    if (!WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &n, nullptr) || n != block.size()) return false;
    unsigned char reply[3 + 255 + 1];
    DWORD have = 0, want = 3;
    while (have < want) {
        if (!ReadFile(h, reply + have, want - have, &n, nullptr) || n == 0) return false;
        have += n;
        if (have >= 3) want = 3u + reply[2] + 1u;
    }
    inf->assign(reply + 3, reply + 3 + reply[2]);
    return true;
}

}  // namespace

int main() {
    const char* port = std::getenv("TARNIV_BENCH_COM");
    if (port == nullptr) port = "COM5";
    HMODULE dll = LoadLibraryA("TARNIV.dll");
    if (dll == nullptr) {
        std::printf("cannot load TARNIV.dll\n");
        return 1;
    }
    auto open = export_of<OpenFn>(dll, "CT_open");
    auto close = export_of<CloseFn>(dll, "CT_close");
    auto api = export_of<ApiFn>(dll, "ICC_tsi_api");
    auto reset = export_of<ResetFn>(dll, "ICC_reset");

    int h = open(port, 9600, 'E');
    if (h == -1) {
        std::printf("cannot open the virtual reader on %s\n", port);
        return 1;
    }
    unsigned char len = 0, reply[255];
    if (reset(h, &len, reply) != 0x9000) {
        std::printf("the card does not answer its reset\n");
        return 1;
    }
    // The first file bytes as the card holds them, for the long reply's check.
    const unsigned char read253[] = {0x00, 0xB0, 0x00, 0x00, 0xFD};
    std::vector<unsigned char> file;
    if (api(h, 5, read253, &len, reply) == 0x9000 && len == 253) file.assign(reply, reply + 253);
    if (file.empty()) {
        std::printf("the card does not answer READ BINARY\n");
        return 1;
    }
    // Both ports stay open for the whole run (Wine lets a pty-backed port be
    // opened twice), so the card stays powered from its one reset.
    struct Case {
        const char* name;
        std::vector<unsigned char> command;
        std::vector<unsigned char> inf;  // the expected reply block's INF
    };
    std::vector<unsigned char> write255 = {0x00, 0xD0, 0x00, 0x00, 0xFA};
    write255.insert(write255.end(), file.begin(), file.begin() + 250);  // writes back what is there
    std::vector<unsigned char> long_reply = file;
    long_reply.push_back(0x90);
    long_reply.push_back(0x00);
    const std::vector<unsigned char> read0 = {0x00, 0xB0, 0x00, 0x00, 0x01};
    std::vector<unsigned char> short_reply = {file[0], 0x90, 0x00};
    std::vector<Case> cases = {
        {"ICC_tsi_api 5-byte command (Wine)", read0, short_reply},
        {"ICC_tsi_api 255-byte command (Wine)", write255, {0x90, 0x00}},
        {"ICC_tsi_api 253-byte reply (Wine)", std::vector<unsigned char>(read253, read253 + 5), long_reply},
    };
    HANDLE raw = open_floor_port(port);
    if (raw == INVALID_HANDLE_VALUE) {
        std::printf("cannot open %s a second time\n", port);
        return 1;
    }
    std::vector<bench::Figure> figures;
    for (const Case& c : cases) {
        auto ours = [&] {
            const int sw = api(h, static_cast<int>(c.command.size()), c.command.data(), &len, reply);
            const size_t n = c.inf.size() - 2;
            if (sw != 0x9000 || len != n || std::memcmp(reply, c.inf.data(), n) != 0) all_right = false;
        };
        std::vector<unsigned char> inf;
        auto floor = [&] {
            if (!floor_exchange(raw, c.command, &inf) || inf != c.inf) all_right = false;
        };
        figures.push_back(bench::compare(c.name, ours, floor, 50, 1.3, bench::Goal::kAtMost, 15));
    }
    CloseHandle(raw);
    close(h);
    bench::print(figures, "ours ns", "floor ns");
    if (!all_right) std::printf("FAILED: a reply came back wrong\n");
    return all_right ? 0 : 1;
}
