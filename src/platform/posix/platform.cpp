// SPDX-License-Identifier: MIT
// POSIX implementation of the OS layer (libtarniv.so).
#include "platform/platform.h"
#include "platform/net/network_name.h"
#include "platform/net/stream.h"
#include "platform/posix/termios.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace tarniv::platform {

// A connected TCP socket, as a network stream uses it.
struct Socket {
    int fd = -1;
    // MSG_NOSIGNAL: a closed connection is a failed write, not the end of the application.
    int send_some(const uint8_t* data, size_t length) {
        ssize_t n;
        do {
            n = send(fd, data, length, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return static_cast<int>(n);
    }
    int receive(uint8_t* buffer, size_t capacity, uint32_t wait_ms) {
        pollfd pfd{fd, POLLIN, 0};
        int r;
        do {
            r = poll(&pfd, 1, static_cast<int>(wait_ms));
        } while (r < 0 && errno == EINTR);
        if (r <= 0) return 0;
        ssize_t n;
        do {
            n = recv(fd, buffer, capacity, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return n <= 0 ? -1 : static_cast<int>(n);
    }
    uint32_t now_ms() const { return tick_ms(); }
};

struct Port {
    int fd;
    int read_timeout_ms;  // per byte asked for; 0 = return at once
    bool serial;
    // The terminal settings the port had before it was opened here, put back
    // on close: a terminal given as the port must not stay raw at 9600 baud.
    bool restore = false;
    termios saved{};
    // A reader behind a TCP serial server (platform/net): the socket is fd.
    bool network = false;
    net::Stream<Socket> stream{};
};

namespace {

// Windows names its serial ports COM1, COM2, ...; here they mean /dev/ttyS0,
// /dev/ttyS1, ... (the mapping Wine uses). Anything else is a device path.
std::string serial_device_path(const char* name) {
    if ((name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm') && name[3] >= '1' && name[3] <= '9') {
        char* end = nullptr;
        long n = std::strtol(name + 3, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 256) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return name;
}

bool baud_constant(uint32_t baud, speed_t* out) {
    static const struct {
        uint32_t rate;
        speed_t code;
    } rates[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
                 {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
                 {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                 {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
                 {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
    for (const auto& r : rates) {
        if (r.rate == baud) {
            *out = r.code;
            return true;
        }
    }
    return false;
}

Port* wrap(int fd, int timeout_ms, bool serial, const termios* saved = nullptr) {
    Port* port = new (std::nothrow) Port{fd, timeout_ms, serial};
    if (port == nullptr) {
        if (saved != nullptr) ioctl(fd, TCSETS, saved);
        close(fd);
        return nullptr;
    }
    if (saved != nullptr) {
        port->restore = true;
        port->saved = *saved;
    }
    return port;
}

}  // namespace

bool make_termios(const SerialSettings& s, termios& tio, bool* custom_speed) {
    // The speed is passed on as given, as the Windows port settings take it;
    // only a speed of 0 (hang up) is no speed at all.
    if (s.baud == 0) return false;
    speed_t speed = B0;
    const bool standard = baud_constant(s.baud, &speed);
    if (custom_speed != nullptr) *custom_speed = !standard;
    // Raw bytes both ways: no line editing, echo, translation or software flow control.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    tio.c_cflag |= CREAD | CLOCAL;
    switch (s.data_bits) {
        case 5: tio.c_cflag |= CS5; break;
        case 6: tio.c_cflag |= CS6; break;
        case 7: tio.c_cflag |= CS7; break;
        default: tio.c_cflag |= CS8; break;
    }
    if (s.parity_char == 'E') {
        tio.c_cflag |= PARENB;
    } else if (s.parity_char == 'O') {
        tio.c_cflag |= PARENB | PARODD;
    }
    if (s.stop_bits == 2) tio.c_cflag |= CSTOPB;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (standard) {
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
    }
    return true;
}

namespace {

bool apply_serial_settings(int fd, const SerialSettings& s) {
    termios tio{};
    bool custom_speed = false;
    if (tcgetattr(fd, &tio) != 0 || !make_termios(s, tio, &custom_speed)) return false;
    // TCSETS directly rather than tcsetattr(): the C library fails the call when
    // the device quietly keeps its own parity (a pseudo-terminal does), where the
    // Windows port settings simply take what the device does.
    if (ioctl(fd, TCSETS, &tio) != 0) return false;
    return !custom_speed || set_custom_speed(fd, s.baud);
}

}  // namespace

// ---- network ports -------------------------------------------------------

namespace {

int connect_within(const addrinfo* ai, uint32_t timeout_ms) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) return -1;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            close(fd);
            return -1;
        }
        pollfd pfd{fd, POLLOUT, 0};
        int r;
        const uint32_t start = tick_ms();
        do {
            const uint32_t spent = tick_ms() - start;
            r = spent >= timeout_ms ? 0 : poll(&pfd, 1, static_cast<int>(timeout_ms - spent));
        } while (r < 0 && errno == EINTR);
        int error = 0;
        socklen_t size = sizeof error;
        if (r <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            close(fd);
            return -1;
        }
    }
    // Blocking from here: every read waits in poll(), and a send that the
    // server does not take ends after the connect time-out.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A server that vanishes without a word (cable, power) is noticed.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    const int idle = 10, interval = 5, count = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    timeval send_limit{static_cast<time_t>(timeout_ms / 1000), static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    return fd;
}

Port* network_open(const char* name, const SerialSettings& settings) {
    net::NetworkAddress address;
    if (!net::parse_network_name(name, &address) || settings.baud == 0) return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0) return nullptr;
    int fd = -1;
    const uint32_t start = tick_ms();
    for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        const uint32_t spent = tick_ms() - start;
        if (spent >= address.connect_ms) break;
        fd = connect_within(ai, address.connect_ms - spent);
    }
    freeaddrinfo(found);
    if (fd < 0) return nullptr;
    const int byte_ms = address.byte_timeout_ms != 0 ? static_cast<int>(address.byte_timeout_ms)
                                                      : settings.read_tenths_per_byte * 100;
    Port* port = new (std::nothrow) Port{fd, byte_ms, true};
    if (port == nullptr) {
        close(fd);
        return nullptr;
    }
    port->network = true;
    port->stream.socket.fd = fd;
    port->stream.read_timeout_ms = byte_ms;
    port->stream.telnet = address.rfc2217;
    const uint32_t spent = tick_ms() - start;
    if (port->stream.telnet &&
        (spent >= address.connect_ms || !port->stream.negotiate(settings, address.connect_ms - spent))) {
        close(fd);
        delete port;
        return nullptr;
    }
    return port;
}

}  // namespace

Port* serial_open(const char* name, const SerialSettings& settings) {
    if (name == nullptr) return nullptr;
    if (net::is_network_name(name)) return network_open(name, settings);
    int fd = open(serial_device_path(name).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Windows opens a COM port with share mode 0: one opener at a time.
    termios saved{};
    const bool have_saved = flock(fd, LOCK_EX | LOCK_NB) == 0 && tcgetattr(fd, &saved) == 0;
    if (!have_saved || !apply_serial_settings(fd, settings)) {
        if (have_saved) ioctl(fd, TCSETS, &saved);
        close(fd);
        return nullptr;
    }
    return wrap(fd, settings.read_tenths_per_byte * 100, true, &saved);
}

bool serial_purge(Port* port) {
    if (port->network) return port->stream.purge();
    return tcflush(port->fd, TCIOFLUSH) == 0;
}

Port* key_open(int key, bool shared) {
    const char* dir = std::getenv("TARNIV_DEVICE_DIR");
    std::string path = (dir != nullptr && *dir != '\0') ? dir : "/dev";
    path += "/zqkey" + std::to_string(key);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    // A key device behind a terminal (the virtual reader's) must pass bytes untouched.
    termios tio{}, saved{};
    const bool terminal = tcgetattr(fd, &tio) == 0;
    if (terminal) {
        saved = tio;
        cfmakeraw(&tio);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &tio);
    }
    // The driver's read returns when the reply is there; bound each attempt so a
    // silent device ends the call after the link's attempts.
    return wrap(fd, 100, false, terminal ? &saved : nullptr);
}

bool port_read(Port* port, uint8_t* buffer, size_t capacity, size_t* got) {
    if (port->network) return port->stream.read_arrived(buffer, capacity, got);
    *got = 0;
    int timeout = port->serial ? port->read_timeout_ms * static_cast<int>(capacity) : port->read_timeout_ms;
    pollfd pfd{port->fd, POLLIN, 0};
    int r;
    do {
        r = poll(&pfd, 1, timeout);
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || !(pfd.revents & POLLIN)) return false;
    ssize_t n;
    do {
        n = read(port->fd, buffer, capacity);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    *got = static_cast<size_t>(n);
    return true;
}

bool port_read_arrived(Port* port, uint8_t* buffer, size_t capacity, size_t* got) {
    if (port->network) return port->stream.read_arrived(buffer, capacity, got);
    *got = 0;
    // The wait is that of a one-byte read; read() then takes whatever is there
    // (the port has no minimum count), up to capacity.
    pollfd pfd{port->fd, POLLIN, 0};
    int r;
    do {
        r = poll(&pfd, 1, port->read_timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || !(pfd.revents & POLLIN)) return false;
    ssize_t n;
    do {
        n = read(port->fd, buffer, capacity);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    *got = static_cast<size_t>(n);
    return true;
}

bool port_write(Port* port, const uint8_t* data, size_t length, size_t* written) {
    if (port->network) return port->stream.write(data, length, written);
    *written = 0;
    ssize_t n;
    do {
        n = write(port->fd, data, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    *written = static_cast<size_t>(n);
    return true;
}

bool port_close(Port* port) {
    // Directly, as the settings were made: the C library's call would refuse a
    // pseudo-terminal that keeps its own parity. Bytes still going out are
    // dropped rather than waited for: a dead line must not hold the close.
    if (port->restore) ioctl(port->fd, TCSETS, &port->saved);
    bool ok = close(port->fd) == 0;
    delete port;
    return ok;
}

uint32_t tick_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// The open-mode table: a small shared-memory object, created and set to 1 by
// the first process that needs it. Creation is serialised with flock so that no
// process ever sees a half-initialised table. The holders of the entries follow
// the ten entries in the same object (an object made by an older library with
// the entries alone grows to take them, zero-filled: nobody holds anything).
namespace {

struct SharedTable {
    volatile int32_t* entries;
    volatile TableHolder* holders;
};

// Whoever may write the table can mark every key exclusive, so it is open to
// exactly the users who may open the key devices: the owner and the group of
// the key devices (the first zqkeyN found in the device directory; with none
// there, the group of the process that made the table), never anyone else.
// Those users share it as before. The owner puts this right each time it opens
// the table, which also closes a table left world-writable by an older build.
constexpr mode_t kTableMode = 0660;

gid_t key_device_group(bool* found) {
    const char* dir = std::getenv("TARNIV_DEVICE_DIR");
    const std::string base = std::string(dir != nullptr && *dir != '\0' ? dir : "/dev") + "/zqkey";
    for (int key = 0; key <= 9; ++key) {
        struct stat st{};
        if (stat((base + std::to_string(key)).c_str(), &st) == 0) {
            *found = true;
            return st.st_gid;
        }
    }
    *found = false;
    return 0;
}

void limit_table_access(int fd) {
    struct stat st{};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) return;  // not ours to change
    bool found = false;
    const gid_t group = key_device_group(&found);
    if (found && st.st_gid != group && fchown(fd, static_cast<uid_t>(-1), group) != 0) {
        // Not a member of the key devices' group: the table keeps ours.
    }
    if ((st.st_mode & 07777) != kTableMode) fchmod(fd, kTableMode);
}

const SharedTable& shared_table() {
    static const SharedTable table = [] {
        static int32_t fallback[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        static TableHolder fallback_holders[10] = {};
        const SharedTable local{fallback, fallback_holders};
        const size_t entries_size = 10 * sizeof(int32_t);
        const size_t size = entries_size + 10 * sizeof(TableHolder);
        int fd = shm_open("/tarniv-usb-open-modes", O_RDWR | O_CREAT | O_CLOEXEC, kTableMode);
        if (fd < 0) return local;
        limit_table_access(fd);
        flock(fd, LOCK_EX);
        struct stat st{};
        if (fstat(fd, &st) != 0) {
            close(fd);
            return local;
        }
        const bool fresh = st.st_size == 0;
        if (static_cast<size_t>(st.st_size) < size && ftruncate(fd, size) != 0) {
            close(fd);
            return local;
        }
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            close(fd);
            return local;
        }
        auto* entries = static_cast<volatile int32_t*>(p);
        if (fresh)
            for (int i = 0; i < 10; ++i) entries[i] = 1;
        flock(fd, LOCK_UN);
        close(fd);
        return SharedTable{entries, reinterpret_cast<volatile TableHolder*>(static_cast<char*>(p) + entries_size)};
    }();
    return table;
}

// The moment a process started, in clock ticks since boot (field 22 of
// /proc/PID/stat), low 32 bits; -1 when it cannot be read.
int32_t start_stamp(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buffer[1024];
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return -1;
    buffer[n] = '\0';
    // The command name (field 2) may hold spaces and parentheses: count from the last ')'.
    const char* p = std::strrchr(buffer, ')');
    if (p == nullptr) return -1;
    int field = 2;
    while (*p != '\0' && field < 22) {
        if (*p == ' ') ++field;
        ++p;
    }
    if (field != 22) return -1;
    return static_cast<int32_t>(std::strtoull(p, nullptr, 10));
}

}  // namespace

volatile int32_t* usb_open_mode_table() { return shared_table().entries; }

volatile TableHolder* usb_open_mode_holders() { return shared_table().holders; }

TableHolder this_process() {
    static const TableHolder me{static_cast<int32_t>(getpid()), start_stamp(getpid())};
    // After fork the child is another process.
    if (me.pid != getpid()) return TableHolder{static_cast<int32_t>(getpid()), start_stamp(getpid())};
    return me;
}

bool process_alive(const TableHolder& holder) {
    if (holder.pid <= 0) return false;
    if (kill(holder.pid, 0) != 0 && errno == ESRCH) return false;
    // Without /proc the number alone has to do.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(holder.pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return true;
    buffer[n] = '\0';
    const char* p = std::strrchr(buffer, ')');
    // A zombie keeps its number until it is reaped, but it holds nothing.
    if (p != nullptr && p[1] == ' ' && (p[2] == 'Z' || p[2] == 'X')) return false;
    // Another process that was given the same number since.
    const int32_t started = start_stamp(holder.pid);
    return started == -1 || holder.started == -1 || started == holder.started;
}

void key_discard_input(Port* port) {
    // A key device behind a terminal drops its queue at once; a driver that
    // is no terminal gives up what it holds without waiting.
    if (tcflush(port->fd, TCIFLUSH) == 0) return;
    uint8_t scratch[512];
    for (int i = 0; i < 64; ++i) {
        pollfd pfd{port->fd, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) return;
        if (read(port->fd, scratch, sizeof scratch) <= 0) return;
    }
}

void sleep_ms(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void SpinLock::lock() {
    while (held_.exchange(true, std::memory_order_acquire)) sched_yield();
}

void SpinLock::unlock() { held_.store(false, std::memory_order_release); }

static_assert(sizeof(std::mutex) <= sizeof(unsigned char[64]) && alignof(std::mutex) <= alignof(void*),
              "CallLock has no room for the system's lock");

namespace {
std::mutex& system_lock(unsigned char* state) { return *std::launder(reinterpret_cast<std::mutex*>(state)); }
}  // namespace

CallLock::CallLock() { new (state_) std::mutex(); }
CallLock::~CallLock() { system_lock(state_).~mutex(); }
void CallLock::lock() { system_lock(state_).lock(); }
void CallLock::unlock() { system_lock(state_).unlock(); }

// ---- fault guard -------------------------------------------------------

namespace {

struct sigaction previous_segv;
struct sigaction previous_bus;

void pass_on(int sig, siginfo_t* info, void* context) {
    const struct sigaction& prev = sig == SIGSEGV ? previous_segv : previous_bus;
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction != nullptr) {
            prev.sa_sigaction(sig, info, context);
            return;
        }
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    }
    // Default action: restore it and let the fault happen again.
    signal(sig, SIG_DFL);
}

void on_fault(int sig, siginfo_t* info, void* context) {
    GuardFrame* frame = current_guard();
    if (frame != nullptr) siglongjmp(frame->env, 1);
    pass_on(sig, info, context);
}

}  // namespace

GuardFrame*& current_guard() {
    thread_local GuardFrame* frame = nullptr;
    return frame;
}

void install_fault_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa{};
        sa.sa_sigaction = on_fault;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &previous_segv);
        sigaction(SIGBUS, &sa, &previous_bus);
    });
}

}  // namespace tarniv::platform
