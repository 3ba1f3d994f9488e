// SPDX-License-Identifier: MIT
// The reader's side of a fuzzed run: the fuzzer's bytes, handed to the
// library as its port reads ask for them, through a platform layer of our own
// (platform.cpp beside this file) in place of the operating system's.
//
// Serial: each read takes the next bytes of the script. USB: each read takes
// one message, announced by a length byte (0: that read fails; 0xFF: 255 plus
// the next byte, so messages longer than a read can take occur), and what a
// read cannot take stays pending for the next read unless the library
// discards it. When the script is used up the reader is silent: every read
// fails, and `went_silent()` says that some read met the silence.
//
// One reply may be the reader's busy answer instead (busy_at): the reply to
// the k-th write from then on is a whole block (or message) NAD 00 02 6F F0,
// as a reader sends it for a command it did not run. What the script holds
// for that write goes to the write after it when that one sends the same
// bytes again (the link repeating the command, which the reader then runs),
// and is passed over otherwise (the command never ran, so its reply never
// came): a script recorded from a healthy session stays in step either way.
//
// The checks of the targets turn silent faults into crashes (check()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tarniv::replay {

void start(const uint8_t* script, size_t size, bool usb);
// Bytes of the script consumed so far.
size_t position();
bool went_silent();
// Every write the library made since start(), one entry per write call.
const std::vector<std::vector<uint8_t>>& writes();
// USB: whether the message the last read returned was already waiting before
// the write that preceded that read (stale input handed out as a reply).
bool last_reply_was_stale();

// Arms the busy answer for the k-th write from now (1: the next); 0 disarms.
void busy_at(unsigned k);
// Index in writes() of the write that got the busy answer, or -1 (none yet).
long busy_write_index();
// Whether the busy answer went to a reader program (80 FF 00 00 ...) that was
// not sent again straight after it: a program the reader did not run.
bool busy_program_not_run();

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "replay check failed: %s\n", what);
    __builtin_trap();
}
inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// A buffer of `size` bytes with guard bytes on either side, for output buffers.
class Guarded {
public:
    explicit Guarded(size_t size, uint8_t fill = 0xA5) : bytes_(size + 2 * kGuard, kCanary), size_(size) {
        std::memset(bytes_.data() + kGuard, fill, size);
    }
    uint8_t* data() { return bytes_.data() + kGuard; }
    size_t size() const { return size_; }
    void check_guards() const {
        for (size_t i = 0; i < kGuard; ++i) {
            check(bytes_[i] == kCanary, "write before an output buffer");
            check(bytes_[kGuard + size_ + i] == kCanary, "write past an output buffer");
        }
    }

private:
    static constexpr size_t kGuard = 16;
    static constexpr uint8_t kCanary = 0xC3;
    std::vector<uint8_t> bytes_;
    size_t size_;
};

}  // namespace tarniv::replay
