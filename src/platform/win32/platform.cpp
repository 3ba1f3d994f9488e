// SPDX-License-Identifier: MIT
// Win32 implementation of the OS layer (TARNIV.dll).
// Winsock first: <windows.h> alone would bring in the old socket header.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/net/network_name.h"
#include "platform/net/stream.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace tarniv::platform {

// A Port is the OS handle itself.
static HANDLE os(Port* port) { return reinterpret_cast<HANDLE>(port); }

namespace {

// The settings a port had before it was opened here, put back when it is
// closed, so that a port given to the library is left as it was found. Kept
// beside the handle (a Port is the handle itself); one entry per open port.
struct SavedSettings {
    HANDLE handle;
    bool has_state;
    DCB state;
    COMMTIMEOUTS timeouts;
};
constexpr int kSavedPorts = 64;
SavedSettings g_saved[kSavedPorts];
SRWLOCK g_saved_lock = SRWLOCK_INIT;

void remember(HANDLE h, const DCB* state, const COMMTIMEOUTS& timeouts) {
    AcquireSRWLockExclusive(&g_saved_lock);
    for (SavedSettings& s : g_saved)
        if (s.handle == nullptr) {
            s.handle = h;
            s.has_state = state != nullptr;
            if (state != nullptr) s.state = *state;
            s.timeouts = timeouts;
            break;
        }
    ReleaseSRWLockExclusive(&g_saved_lock);
}

void restore(HANDLE h) {
    SavedSettings found{};
    AcquireSRWLockExclusive(&g_saved_lock);
    for (SavedSettings& s : g_saved)
        if (s.handle == h) {
            found = s;
            s.handle = nullptr;
            break;
        }
    ReleaseSRWLockExclusive(&g_saved_lock);
    if (found.handle == nullptr) return;
    if (found.has_state) SetCommState(h, &found.state);
    SetCommTimeouts(h, &found.timeouts);
}

// COM10 and up exist only under their device names (\\.\COM10): the plain
// name is a DOS device the system defines for COM1 to COM9 alone, and USB
// serial adapters are often given numbers from 10 on. So every "COMn" (any
// case, digits only after it) is opened as \\.\COMn, COM1 to COM9 as well,
// so that all ports open the same way; a name that already carries the prefix,
// or any other name, is opened as it is. A name too long for `out` is no
// port number anyone has and is opened as it is too.
const char* device_name(const char* name, char (&out)[32]) {
    const auto is = [&](int i, char upper) { return name[i] == upper || name[i] == upper - 'A' + 'a'; };
    if (!is(0, 'C') || !is(1, 'O') || !is(2, 'M') || name[3] == '\0') return name;
    for (const char* c = name + 3; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return name;
    const int n = std::snprintf(out, sizeof out, "\\\\.\\%s", name);
    return n > 0 && n < static_cast<int>(sizeof out) ? out : name;
}

}  // namespace

// ---- network ports (Winsock) -------------------------------------------------
//
// A Port is a serial or key handle, or one of these: the few live network
// ports are kept in a table, so that every call can tell them apart.
namespace {

// Waits up to `ms` for `s` to become readable (or writable); 0 waits not at all.
bool wait_socket(SOCKET s, uint32_t ms, bool write) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(s, &errors);
    timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    const int r = select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &limit);
    return r > 0 && FD_ISSET(s, &set);
}

// A connected Winsock socket, as a network stream uses it.
struct Socket {
    SOCKET s = INVALID_SOCKET;
    int send_some(const uint8_t* data, size_t length) {
        return send(s, reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
    }
    int receive(uint8_t* buffer, size_t capacity, uint32_t wait_ms) {
        if (!wait_socket(s, wait_ms, false)) return 0;
        const int got = recv(s, reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
        return got <= 0 ? -1 : got;
    }
    uint32_t now_ms() const { return GetTickCount(); }
};

using NetPort = net::Stream<Socket>;

constexpr int kNetPorts = 64;
NetPort* g_net[kNetPorts];
SRWLOCK g_net_lock = SRWLOCK_INIT;

NetPort* as_net(Port* port) {
    NetPort* found = nullptr;
    AcquireSRWLockShared(&g_net_lock);
    for (NetPort* n : g_net)
        if (n != nullptr && reinterpret_cast<Port*>(n) == port) found = n;
    ReleaseSRWLockShared(&g_net_lock);
    return found;
}

bool enter_net(NetPort* n) {
    bool entered = false;
    AcquireSRWLockExclusive(&g_net_lock);
    for (NetPort*& slot : g_net)
        if (slot == nullptr) {
            slot = n;
            entered = true;
            break;
        }
    ReleaseSRWLockExclusive(&g_net_lock);
    return entered;
}

void leave_net(NetPort* n) {
    AcquireSRWLockExclusive(&g_net_lock);
    for (NetPort*& slot : g_net)
        if (slot == n) slot = nullptr;
    ReleaseSRWLockExclusive(&g_net_lock);
}

bool winsock_ready() {
    static volatile LONG state = 0;  // 0 not yet, 1 starting, 2 ready, 3 failed
    if (InterlockedCompareExchange(&state, 1, 0) == 0) {
        WSADATA data;
        InterlockedExchange(&state, WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 2 : 3);
    }
    while (state == 1) Sleep(0);
    return state == 2;
}

SOCKET connect_within(const addrinfo* ai, uint32_t timeout_ms) {
    SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) return s;
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    bool ok = connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0;
    if (!ok && WSAGetLastError() == WSAEWOULDBLOCK && wait_socket(s, timeout_ms, true)) {
        int error = 0;
        int size = sizeof error;
        ok = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
    }
    if (!ok) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    nonblocking = 0;
    ioctlsocket(s, FIONBIO, &nonblocking);
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
    tcp_keepalive keepalive{1, 10000, 5000};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned, nullptr, nullptr);
    const DWORD send_limit = timeout_ms;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_limit), sizeof send_limit);
    return s;
}

void net_free(NetPort* n) {
    if (n->socket.s != INVALID_SOCKET) closesocket(n->socket.s);
    delete n;
}

Port* network_open(const char* name, const SerialSettings& settings) {
    net::NetworkAddress address;
    if (!net::parse_network_name(name, &address) || settings.baud == 0 || !winsock_ready()) return nullptr;
    addrinfo hints;
    ZeroMemory(&hints, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0) return nullptr;
    SOCKET s = INVALID_SOCKET;
    const DWORD start = GetTickCount();
    for (const addrinfo* ai = found; ai != nullptr && s == INVALID_SOCKET; ai = ai->ai_next) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= address.connect_ms) break;
        s = connect_within(ai, address.connect_ms - spent);
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET) return nullptr;
    NetPort* n = new (std::nothrow) NetPort;
    if (n == nullptr) {
        closesocket(s);
        return nullptr;
    }
    n->socket.s = s;
    n->read_timeout_ms = address.byte_timeout_ms != 0 ? static_cast<int>(address.byte_timeout_ms)
                                                      : settings.read_tenths_per_byte * 100;
    n->telnet = address.rfc2217;
    const DWORD spent = GetTickCount() - start;
    if ((n->telnet && (spent >= address.connect_ms || !n->negotiate(settings, address.connect_ms - spent))) ||
        !enter_net(n)) {
        net_free(n);
        return nullptr;
    }
    return reinterpret_cast<Port*>(n);
}

}  // namespace

Port* serial_open(const char* name, const SerialSettings& s) {
    if (name == nullptr) return nullptr;
    if (net::is_network_name(name)) return network_open(name, s);
    char prefixed[32];
    HANDLE h = CreateFileA(device_name(name, prefixed), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts, original_timeouts;
    bool ok = GetCommState(h, &dcb) != 0;
    const DCB original = dcb;
    if (ok) {
        dcb.BaudRate = s.baud;
        dcb.ByteSize = s.data_bits;
        if (s.parity_char == 'E') {
            dcb.Parity = EVENPARITY;
            dcb.fParity = 1;
        } else if (s.parity_char == 'O') {
            dcb.Parity = ODDPARITY;
            dcb.fParity = 1;
        } else {
            dcb.Parity = NOPARITY;
            dcb.fParity = 0;
        }
        dcb.StopBits = s.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        dcb.fNull = 0;
        ok = SetCommState(h, &dcb) != 0;
        if (!ok && dcb.fParity) {
            // Some ports refuse to set the parity they believe they already
            // have (a pseudo-terminal under Wine keeps none and reports none);
            // going through no parity first lets the setting take.
            DCB plain = dcb;
            plain.Parity = NOPARITY;
            plain.fParity = 0;
            ok = SetCommState(h, &plain) != 0 && SetCommState(h, &dcb) != 0;
        }
    }
    ok = ok && GetCommTimeouts(h, &timeouts) != 0;
    original_timeouts = timeouts;
    if (ok) {
        timeouts.ReadIntervalTimeout = s.read_interval_ms;
        timeouts.ReadTotalTimeoutMultiplier = static_cast<DWORD>(s.read_tenths_per_byte) * 100;
        ok = SetCommTimeouts(h, &timeouts) != 0;
    }
    if (!ok) {
        CloseHandle(h);
        return nullptr;
    }
    remember(h, &original, original_timeouts);
    return reinterpret_cast<Port*>(h);
}

bool serial_purge(Port* port) {
    if (NetPort* n = as_net(port)) return n->purge();
    return PurgeComm(os(port), PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
}

Port* key_open(int key, bool shared) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\zqkey%d", key);
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // The key driver returns one reply message per read. Where the device behind
    // the name is a terminal-like port instead (the virtual reader's), make a read
    // return whatever message has arrived, waiting at most 100 ms per attempt.
    COMMTIMEOUTS timeouts;
    if (GetCommTimeouts(h, &timeouts)) {
        remember(h, nullptr, timeouts);
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = 100;
        SetCommTimeouts(h, &timeouts);
    }
    return reinterpret_cast<Port*>(h);
}

bool port_read(Port* port, uint8_t* buffer, size_t capacity, size_t* got) {
    if (NetPort* n = as_net(port)) return n->read_arrived(buffer, capacity, got);
    DWORD n = 0;
    BOOL ok = ReadFile(os(port), buffer, static_cast<DWORD>(capacity), &n, nullptr);
    *got = n;
    return ok && n > 0;
}

bool port_read_arrived(Port* port, uint8_t* buffer, size_t capacity, size_t* got) {
    if (NetPort* n = as_net(port)) return n->read_arrived(buffer, capacity, got);
    // Bytes already queued are read at once; with none there, a one-byte read
    // waits exactly the per-byte time-out the port was opened with.
    DWORD errors = 0;
    COMSTAT stat;
    ZeroMemory(&stat, sizeof stat);
    DWORD want = 1;
    if (ClearCommError(os(port), &errors, &stat) && stat.cbInQue > 0)
        want = stat.cbInQue < capacity ? stat.cbInQue : static_cast<DWORD>(capacity);
    DWORD n = 0;
    BOOL ok = ReadFile(os(port), buffer, want, &n, nullptr);
    *got = n;
    return ok && n > 0;
}

bool port_write(Port* port, const uint8_t* data, size_t length, size_t* written) {
    if (NetPort* n = as_net(port)) return n->write(data, length, written);
    DWORD n = 0;
    BOOL ok = WriteFile(os(port), data, static_cast<DWORD>(length), &n, nullptr);
    *written = n;
    return ok != 0;
}

bool port_close(Port* port) {
    if (NetPort* n = as_net(port)) {
        leave_net(n);
        const bool ok = closesocket(n->socket.s) == 0;
        n->socket.s = INVALID_SOCKET;
        net_free(n);
        return ok;
    }
    restore(os(port));
    return CloseHandle(os(port)) != 0;
}

uint32_t tick_ms() { return GetTickCount(); }

// One copy for every process that loads the DLL.
__attribute__((section(".shared"), shared)) int32_t g_usb_open_mode_table[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

volatile int32_t* usb_open_mode_table() { return g_usb_open_mode_table; }

// Who set each entry, in the same shared section. The section keeps its
// initial contents only for data it carries, so the holders are written out
// (pid 0: nobody).
__attribute__((section(".shared"), shared)) TableHolder g_usb_open_mode_holders[10] = {
    {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}};

volatile TableHolder* usb_open_mode_holders() { return g_usb_open_mode_holders; }

namespace {

// A process's creation time, in 100 ns units, low 32 bits; -1 when unknown.
int32_t start_stamp(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    return static_cast<int32_t>(created.dwLowDateTime);
}

}  // namespace

TableHolder this_process() {
    return TableHolder{static_cast<int32_t>(GetCurrentProcessId()), start_stamp(GetCurrentProcess())};
}

bool process_alive(const TableHolder& holder) {
    if (holder.pid <= 0) return false;
    constexpr DWORD kQueryLimited = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
    HANDLE h = OpenProcess(kQueryLimited | SYNCHRONIZE, FALSE, static_cast<DWORD>(holder.pid));
    if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to look at
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    if (alive && holder.started != -1) {
        const int32_t started = start_stamp(h);
        if (started != -1 && started != holder.started) alive = false;
    }
    CloseHandle(h);
    return alive;
}

void key_discard_input(Port* port) { PurgeComm(os(port), PURGE_RXCLEAR); }

void sleep_ms(uint32_t ms) { Sleep(ms); }

void SpinLock::lock() {
    while (held_.exchange(true, std::memory_order_acquire)) Sleep(0);
}

void SpinLock::unlock() { held_.store(false, std::memory_order_release); }

// A critical section: there on every Windows version, and its waiters sleep.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(unsigned char[64]) && alignof(CRITICAL_SECTION) <= alignof(void*),
              "CallLock has no room for the system's lock");

namespace {
CRITICAL_SECTION* system_lock(unsigned char* state) { return std::launder(reinterpret_cast<CRITICAL_SECTION*>(state)); }
}  // namespace

CallLock::CallLock() { InitializeCriticalSection(system_lock(state_)); }
CallLock::~CallLock() { DeleteCriticalSection(system_lock(state_)); }
void CallLock::lock() { EnterCriticalSection(system_lock(state_)); }
void CallLock::unlock() { LeaveCriticalSection(system_lock(state_)); }

// ---- fault guard -------------------------------------------------------

GuardFrame*& current_guard() {
    thread_local GuardFrame* frame = nullptr;
    return frame;
}

namespace {

[[noreturn]] void resume_at_guard() { __builtin_longjmp(current_guard()->env, 1); }

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
    DWORD code = info->ExceptionRecord->ExceptionCode;
    // Only processor faults and other errors; debug and C++ notifications pass.
    if ((code & 0xC0000000u) != 0xC0000000u || code == EXCEPTION_STACK_OVERFLOW || current_guard() == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT* ctx = info->ContextRecord;
#if defined(_WIN64)
    ctx->Rsp = (ctx->Rsp & ~static_cast<DWORD64>(15)) - 8;
    ctx->Rip = reinterpret_cast<DWORD64>(&resume_at_guard);
#else
    ctx->Esp -= 4;
    ctx->Eip = reinterpret_cast<DWORD>(&resume_at_guard);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void install_fault_handler() {
    static volatile LONG state = 0;  // 0 none, 1 installing, 2 installed
    if (state == 2) return;
    if (InterlockedCompareExchange(&state, 1, 0) == 0) {
        AddVectoredExceptionHandler(1, on_exception);
        InterlockedExchange(&state, 2);
    } else {
        while (state != 2) Sleep(0);
    }
}

}  // namespace tarniv::platform
