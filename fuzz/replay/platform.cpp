// SPDX-License-Identifier: MIT
// The platform layer of the fuzzing builds: ports that replay the script of
// replay.h, a virtual millisecond clock, an in-process open-mode table, and a
// fault guard that lets every fault through (a fault in the library is a
// finding, not a result).
#include "fuzz/replay/replay.h"
#include "platform/platform.h"

#include <sched.h>

#include <mutex>
#include <new>

namespace tarniv::platform {

struct Port {
    bool serial;
};

}  // namespace tarniv::platform

namespace tarniv::replay {

namespace {

struct State {
    const uint8_t* script = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool usb = false;
    bool silent = false;
    std::vector<uint8_t> pending;  // USB: the rest of a message a read could not take
    bool pending_before_write = false;
    bool last_stale = false;
    std::vector<std::vector<uint8_t>> writes;
    // The busy answer (busy_at): armed for write number busy_k counted from
    // busy_base; its frame, what of it is still to be read, and its fate.
    size_t busy_k = 0;
    size_t busy_base = 0;
    long busy_index = -1;
    std::vector<uint8_t> busy_frame;
    bool busy_program = false;
    bool busy_repeated = false;
};

State state;
uint32_t clock_ms = 0;

}  // namespace

void start(const uint8_t* script, size_t size, bool usb) {
    state.script = script;
    state.size = size;
    state.pos = 0;
    state.usb = usb;
    state.silent = false;
    state.pending.clear();
    state.pending_before_write = false;
    state.last_stale = false;
    state.writes.clear();
    state.busy_k = 0;
    state.busy_base = 0;
    state.busy_index = -1;
    state.busy_frame.clear();
    state.busy_program = false;
    state.busy_repeated = false;
}

void busy_at(unsigned k) {
    state.busy_k = k;
    state.busy_base = state.writes.size();
}
long busy_write_index() { return state.busy_index; }
bool busy_program_not_run() { return state.busy_index >= 0 && state.busy_program && !state.busy_repeated; }

size_t position() { return state.pos; }
bool went_silent() { return state.silent; }
const std::vector<std::vector<uint8_t>>& writes() { return state.writes; }
bool last_reply_was_stale() { return state.last_stale; }

}  // namespace tarniv::replay

namespace tarniv::platform {

using replay::state;

namespace {
Port serial_port{true};
Port key_port{false};
}  // namespace

Port* serial_open(const char* name, const SerialSettings&) { return name != nullptr ? &serial_port : nullptr; }
bool serial_purge(Port*) { return true; }
Port* key_open(int, bool) { return &key_port; }

namespace {

// The busy answer in the link's format, on the node address of `request`.
void make_busy_frame(const std::vector<uint8_t>& request) {
    const uint8_t nad = request.empty() ? 0x12 : request[0];
    state.busy_frame = {nad, 0x00, 0x02, 0x6F, 0xF0};
    if (!state.usb) state.busy_frame.push_back(static_cast<uint8_t>(nad ^ 0x02 ^ 0x6F ^ 0xF0));
}

// Whether a request carries a reader program: NAD PCB LEN, then 80 FF 00 00.
bool carries_program(const std::vector<uint8_t>& request) {
    return request.size() >= 7 && request[3] == 0x80 && request[4] == 0xFF && request[5] == 0x00 &&
           request[6] == 0x00;
}

// Passes over the script's next reply: one block by its length byte (serial),
// one message (USB). A reply cut short by the script's end ends the script.
void skip_reply() {
    if (state.usb) {
        state.pending.clear();
        if (state.pos >= state.size) return;
        size_t length = state.script[state.pos++];
        if (length == 0xFF && state.pos < state.size) length += state.script[state.pos++];
        state.pos += length < state.size - state.pos ? length : state.size - state.pos;
        return;
    }
    if (state.size - state.pos < 3) {
        state.pos = state.size;
        return;
    }
    const size_t block = 4u + state.script[state.pos + 2];
    state.pos += block < state.size - state.pos ? block : state.size - state.pos;
}

// The busy answer's part of a write: the armed write gets it; the one after
// takes the script's reply meant for the busy one only when it repeats it.
void busy_on_write(const std::vector<uint8_t>& request) {
    if (state.busy_k == 0) return;
    const size_t n = state.writes.size() - state.busy_base;  // this write's number, from 1
    if (n == state.busy_k) {
        state.busy_index = static_cast<long>(state.writes.size()) - 1;
        state.busy_program = carries_program(request);
        make_busy_frame(request);
    } else if (n == state.busy_k + 1) {
        state.busy_frame.clear();
        state.busy_repeated = request == state.writes[static_cast<size_t>(state.busy_index)];
        if (!state.busy_repeated) skip_reply();
    }
}

}  // namespace

bool port_read(Port* port, uint8_t* buffer, size_t capacity, size_t* got) {
    *got = 0;
    replay::clock_ms += 100;  // a read that waits takes time
    if (!state.busy_frame.empty()) {
        // The busy answer: a serial read takes what it asks for, a key read the whole message.
        const size_t n = capacity < state.busy_frame.size() ? capacity : state.busy_frame.size();
        std::memcpy(buffer, state.busy_frame.data(), n);
        state.busy_frame.erase(state.busy_frame.begin(), state.busy_frame.begin() + static_cast<long>(n));
        if (!port->serial) state.busy_frame.clear();
        state.last_stale = false;
        *got = n;
        return true;
    }
    if (port->serial) {
        if (state.pos >= state.size) {
            state.silent = true;
            return false;
        }
        size_t n = capacity < state.size - state.pos ? capacity : state.size - state.pos;
        std::memcpy(buffer, state.script + state.pos, n);
        state.pos += n;
        *got = n;
        return true;
    }
    std::vector<uint8_t> message;
    bool stale = false;
    if (!state.pending.empty()) {
        message.swap(state.pending);
        stale = state.pending_before_write;
    } else {
        if (state.pos >= state.size) {
            state.silent = true;
            return false;
        }
        size_t length = state.script[state.pos++];
        if (length == 0) return false;
        if (length == 0xFF && state.pos < state.size) length += state.script[state.pos++];
        if (length > state.size - state.pos) length = state.size - state.pos;
        message.assign(state.script + state.pos, state.script + state.pos + length);
        state.pos += length;
        if (message.empty()) return false;
    }
    const size_t n = message.size() < capacity ? message.size() : capacity;
    std::memcpy(buffer, message.data(), n);
    if (n < message.size()) {
        state.pending.assign(message.begin() + static_cast<long>(n), message.end());
        state.pending_before_write = false;
    }
    state.last_stale = stale;
    *got = n;
    return true;
}

// What has arrived is whatever the script still holds, up to `capacity`.
bool port_read_arrived(Port* port, uint8_t* buffer, size_t capacity, size_t* got) {
    return port_read(port, buffer, capacity, got);
}

// A script is what the reader sends, in order: nothing of it comes late, so
// there is nothing to drain (and a drain would eat the replies to come).
bool port_settle(Port*, uint32_t, uint32_t) { return true; }

bool port_write(Port*, const uint8_t* data, size_t length, size_t* written) {
    state.writes.emplace_back(data, data + length);
    if (!state.pending.empty()) state.pending_before_write = true;
    busy_on_write(state.writes.back());
    *written = length;
    return true;
}

bool port_close(Port*) { return true; }

void key_discard_input(Port*) { state.pending.clear(); }

uint32_t tick_ms() { return replay::clock_ms += 10; }
void sleep_ms(uint32_t ms) { replay::clock_ms += ms; }

volatile int32_t* usb_open_mode_table() {
    static int32_t table[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    return table;
}
volatile TableHolder* usb_open_mode_holders() {
    static TableHolder holders[10] = {};
    return holders;
}
TableHolder this_process() { return TableHolder{1, 1}; }
bool process_alive(const TableHolder& holder) { return holder.pid == 1; }

void SpinLock::lock() {
    while (held_.exchange(true, std::memory_order_acquire)) sched_yield();
}
void SpinLock::unlock() { held_.store(false, std::memory_order_release); }

// The fuzzing runs make their calls from one thread; the lock is the real one all the same.
static_assert(sizeof(std::mutex) <= sizeof(unsigned char[64]) && alignof(std::mutex) <= alignof(void*));
CallLock::CallLock() { new (state_) std::mutex(); }
CallLock::~CallLock() { std::launder(reinterpret_cast<std::mutex*>(state_))->~mutex(); }
void CallLock::lock() { std::launder(reinterpret_cast<std::mutex*>(state_))->lock(); }
void CallLock::unlock() { std::launder(reinterpret_cast<std::mutex*>(state_))->unlock(); }

GuardFrame*& current_guard() {
    thread_local GuardFrame* frame = nullptr;
    return frame;
}
// No handler: a fault inside a guard crashes the run, where the fuzzer sees it.
void install_fault_handler() {}

}  // namespace tarniv::platform
