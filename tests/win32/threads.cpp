// SPDX-License-Identifier: MIT
// One handle shared by several threads through the DLL, against the virtual
// reader behind COM5 (a processor card in its slot): the calls run one at a
// time, each whole, so every thread reads back what it wrote; a CT_close from
// another thread lets the call in progress finish and fails the rest.
#include <cstring>
#include <vector>

#include "harness.h"
#include "tarniv.h"

namespace {

using OpenFn = int(__stdcall*)(const char*, int, int);
using CloseFn = int(__stdcall*)(int);
using VersionFn = int(__cdecl*)(int, unsigned char*, unsigned char*);
using ApiFn = int(__stdcall*)(int, int, const unsigned char*, unsigned char*, unsigned char*);
using T0Fn = int(__stdcall*)(int, unsigned int, const unsigned char*, int*, unsigned char*);
using FileFn = int(__stdcall*)(int, int, unsigned int, unsigned char*);

template <class F>
F fn(const char* name) {
    return reinterpret_cast<F>(wintest::by_name(name));
}

constexpr int kThreads = 4;
constexpr int kCalls = 60;
constexpr int kRegionBase = 0x2000;  // clear of the other tests' parts of the file
constexpr int kRegion = 0x400;
constexpr int kFileCall = 400;

struct Worker {
    int handle = -1;
    int index = 0;
    volatile LONG* closing = nullptr;
    int wrong = 0;   // calls that failed or brought someone else's bytes
    int closed = 0;  // calls that found the handle closed
    unsigned char file[kRegion] = {};  // what this thread's part holds

    int base() const { return kRegionBase + index * kRegion; }

    void judge(int status, bool data_right) {
        if (status == TARNIV_SW_OK && data_right) return;
        if (status == TARNIV_SW_FAILED && closing != nullptr && *closing != 0)
            ++closed;
        else
            ++wrong;
    }

    void call(int i) {
        const unsigned char mark = static_cast<unsigned char>(index << 6 ^ i);
        switch ((i + index) % 5) {
            case 0: {  // a short write
                const int at = (i * 7) % (kRegion - 16);
                unsigned char apdu[5 + 16] = {0x00, 0xD0, static_cast<unsigned char>((base() + at) >> 8),
                                              static_cast<unsigned char>(base() + at), 16};
                for (int k = 0; k < 16; ++k) apdu[5 + k] = static_cast<unsigned char>(mark + k);
                unsigned char len = 0, reply[256];
                const int s = fn<ApiFn>("ICC_tsi_api")(handle, sizeof apdu, apdu, &len, reply);
                if (s == TARNIV_SW_OK) std::memcpy(file + at, apdu + 5, 16);
                judge(s, true);
                break;
            }
            case 1: {  // a short read
                const int at = (i * 13) % (kRegion - 64);
                const unsigned char apdu[5] = {0x00, 0xB0, static_cast<unsigned char>((base() + at) >> 8),
                                               static_cast<unsigned char>(base() + at), 64};
                unsigned char len = 0, reply[256];
                const int s = fn<ApiFn>("ICC_tsi_api")(handle, 5, apdu, &len, reply);
                judge(s, len == 64 && std::memcmp(reply, file + at, 64) == 0);
                break;
            }
            case 2: {  // 256 bytes, completed from the reader's held bytes
                const int at = (i * 5) % (kRegion - 256);
                const unsigned char apdu[5] = {0x00, 0xB0, static_cast<unsigned char>((base() + at) >> 8),
                                               static_cast<unsigned char>(base() + at), 0x00};
                int len = 0;
                unsigned char reply[260];
                const int s = fn<T0Fn>("ICC_tsi_apiT0")(handle, 5, apdu, &len, reply);
                judge(s, len == 256 && std::memcmp(reply, file + at, 256) == 0);
                break;
            }
            case 3: {  // three chunks out
                const int at = (i * 3) % (kRegion - kFileCall);
                unsigned char data[kFileCall];
                for (int k = 0; k < kFileCall; ++k) data[k] = static_cast<unsigned char>(mark ^ k);
                const int s = fn<FileFn>("ICC_write_file")(handle, base() + at, kFileCall, data);
                if (s == TARNIV_SW_OK) std::memcpy(file + at, data, kFileCall);
                judge(s, true);
                break;
            }
            default: {  // three chunks in, then the identification
                const int at = (i * 17) % (kRegion - kFileCall);
                unsigned char data[kFileCall];
                int s = fn<FileFn>("ICC_read_file")(handle, base() + at, kFileCall, data);
                const bool right = std::memcmp(data, file + at, kFileCall) == 0;
                unsigned char len = 0, reply[256];
                if (s == TARNIV_SW_OK && right) s = fn<VersionFn>("CT_version")(handle, &len, reply);
                judge(s, right && (s != TARNIV_SW_OK || len == 34));
                break;
            }
        }
    }
};

volatile LONG calls_made = 0;

DWORD WINAPI run_worker(void* arg) {
    auto* w = static_cast<Worker*>(arg);
    for (int i = 0; i < kCalls; ++i) {
        w->call(i);
        InterlockedIncrement(&calls_made);
    }
    return 0;
}

// Starts the workers on `handle` from a fresh part of the file each, runs
// `meanwhile` and waits for them.
template <class F>
void run_workers(Worker (&workers)[kThreads], int handle, volatile LONG* closing, F meanwhile) {
    HANDLE threads[kThreads];
    calls_made = 0;
    for (int t = 0; t < kThreads; ++t) {
        Worker& w = workers[t];
        w.handle = handle;
        w.index = t;
        w.closing = closing;
        // The part starts known: zeros, written before the threads start.
        CHECK_EQ(fn<FileFn>("ICC_write_file")(handle, w.base(), kRegion, w.file), TARNIV_SW_OK);
    }
    for (int t = 0; t < kThreads; ++t) threads[t] = CreateThread(nullptr, 0, run_worker, &workers[t], 0, nullptr);
    meanwhile();
    WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
    for (HANDLE t : threads) CloseHandle(t);
}

int open_reader() {
    const int h = fn<OpenFn>("CT_open")(wintest::serial_port(), 9600, 'E');
    CHECK(h != -1);
    return h;
}

}  // namespace

WIN_TEST(threads_share_one_handle_and_each_reads_back_its_own_data) {
    const int h = open_reader();
    if (h == -1) return;
    Worker workers[kThreads];
    run_workers(workers, h, nullptr, [] {});
    for (const Worker& w : workers) CHECK_EQ(w.wrong, 0);
    CHECK_EQ(fn<CloseFn>("CT_close")(h), 0);
}

WIN_TEST(threads_sharing_a_handle_see_a_close_from_another_thread_as_a_closed_handle) {
    const int h = open_reader();
    if (h == -1) return;
    Worker workers[kThreads];
    volatile LONG closing = 0;
    int closed = -1;
    run_workers(workers, h, &closing, [&] {
        while (calls_made < kThreads * kCalls / 4) Sleep(1);
        InterlockedExchange(&closing, 1);
        closed = fn<CloseFn>("CT_close")(h);
    });
    CHECK_EQ(closed, 0);
    int refused = 0;
    for (const Worker& w : workers) {
        CHECK_EQ(w.wrong, 0);
        refused += w.closed;
    }
    CHECK(refused >= kThreads * kCalls / 2);
    CHECK_EQ(fn<CloseFn>("CT_close")(h), -1);
}
