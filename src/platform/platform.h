// SPDX-License-Identifier: MIT
// The OS layer. Nothing above this header touches the operating system: the
// link code opens, reads, writes and closes ports through these calls, and the
// exports run their risky parts through run_guarded().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include "platform/win32/guard.h"
#else
#include "platform/posix/guard.h"
#endif

namespace tarniv::platform {

// An open serial port or key device. Opaque above this layer.
struct Port;

struct SerialSettings {
    uint32_t baud;
    uint8_t data_bits;
    uint8_t parity_char;           // 'E' even, 'O' odd, anything else none
    uint8_t stop_bits;             // 2 = two stop bits, anything else one
    uint8_t read_interval_ms;      // 0 = no interval time-out
    uint8_t read_tenths_per_byte;  // total read time-out per byte, in 100 ms
};

// Opens and configures a serial port exclusively; nullptr on any failure
// (the port is closed again when configuration fails).
Port* serial_open(const char* name, const SerialSettings& settings);

// Discards whatever the port's transmit and receive buffers hold.
bool serial_purge(Port* port);

// Opens key device number `key` (0-9), shared with other openers or exclusive.
Port* key_open(int key, bool shared);

// One read call: up to `capacity` bytes; false when the call failed or timed
// out with nothing. A key device returns one whole reply message per call.
bool port_read(Port* port, uint8_t* buffer, size_t capacity, size_t* got);

// One read call that takes what has arrived: up to `capacity` bytes that are
// already there, or, when none is, a wait of one byte's read time-out that
// ends as soon as a byte comes. Never more than `capacity` bytes are taken, so
// whatever follows stays in the port. False when the call failed or nothing
// came in time.
bool port_read_arrived(Port* port, uint8_t* buffer, size_t capacity, size_t* got);

// One write call; false when the call failed.
bool port_write(Port* port, const uint8_t* data, size_t length, size_t* written);

// Closes the port and frees it; false when the OS reported a failure (the
// Port is released in either case).
bool port_close(Port* port);

// Discards whatever input a key device holds unread (bytes left over from an
// earlier, oversized or late reply), so that it cannot pass for the reply to
// the next request.
void key_discard_input(Port* port);

// Reads and throws away whatever the port brings until nothing has come for
// `quiet_ms` (0: for one byte's read time-out of the port), so that a reply
// still on its way when its request was given up cannot pass for the next
// one. False when the port never fell quiet within `limit_ms`.
bool port_settle(Port* port, uint32_t quiet_ms, uint32_t limit_ms);

// Milliseconds from an arbitrary start, wrapping modulo 2^32.
uint32_t tick_ms();

// Sleeps the calling thread for about `ms` milliseconds.
void sleep_ms(uint32_t ms);

// The open mode of each key number 0-9, one copy shared by every process that
// uses the library; every entry starts at 1.
volatile int32_t* usb_open_mode_table();

// Who set each entry of the open-mode table, shared like the table: a process
// and the moment it started (so that a later process given the same number is
// not taken for it). pid 0: nobody, the entry is as every process left it.
struct TableHolder {
    int32_t pid;
    int32_t started;
};
volatile TableHolder* usb_open_mode_holders();
TableHolder this_process();
// False once the process has ended (or its number went to another process).
bool process_alive(const TableHolder& holder);

// A lock for the library's own bookkeeping (the handle registry), held for a
// few instructions at a time.
class SpinLock {
public:
    void lock();
    void unlock();

private:
    std::atomic<bool> held_{false};
};

// A lock held for the whole of one call on a handle, which can last seconds
// against a slow reader: a thread waiting for it sleeps in the system. The
// thread holding it must not take it again.
class CallLock {
public:
    CallLock();
    ~CallLock();
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

    void lock();
    void unlock();

private:
    // The system's lock object, built in place (its header stays out of here).
    alignas(void*) unsigned char state_[64];
};

}  // namespace tarniv::platform
