// SPDX-License-Identifier: MIT
// Reader microprograms: the command 80 FF 00 00 Lc and the steps the reader's
// firmware runs against the card's contact lines.
//
// A program is built from named pieces, each one whole step:
//
//     Program p;
//     p.release_data().read_byte_sample_before_clock().status_trailer();
//     Reply r = send(record, p);
//     if (r.data_length != 1) return kSwNoAnswer;
//
// Every builder call appends one or more complete steps. A call that would make
// the command longer than one reader command can carry, or that names an
// impossible step (repeat outside 1..32, no operations or more than eight, a
// SEND without its data byte, an unknown operation byte), appends nothing and
// marks the program failed; later calls are ignored and `send` refuses it
// without touching the link. Everything is constexpr, so fixed programs can be
// checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "link/commands.h"
#include "link/handle.h"

namespace tarniv::mem {

// Operation bytes: high nibble the operation, low nibble the contact line.
namespace op {
constexpr uint8_t sample(int line) { return static_cast<uint8_t>(0x00 | (line & 7)); }
constexpr uint8_t send(int line) { return static_cast<uint8_t>(0x10 | (line & 7)); }
constexpr uint8_t low(int line) { return static_cast<uint8_t>(0x40 | (line & 7)); }
constexpr uint8_t high(int line) { return static_cast<uint8_t>(0x50 | (line & 7)); }
constexpr uint8_t release(int line) { return static_cast<uint8_t>(0x60 | (line & 7)); }
constexpr uint8_t drive(int line) { return static_cast<uint8_t>(0x70 | (line & 7)); }
constexpr uint8_t kOp22 = 0x22;       // the SLE4428 kind's post-write clocking aid; firmware-defined
constexpr uint8_t kWaitShort = 0x81;  // between line changes
constexpr uint8_t kWaitLonger = 0x88;
constexpr uint8_t kWaitLongC4 = 0xC4;  // the three long pauses cover a card's programming time
constexpr uint8_t kWaitLongC5 = 0xC5;
constexpr uint8_t kWaitLongE3 = 0xE3;

constexpr bool is_sample(uint8_t b) { return b <= 0x07; }
constexpr bool is_send(uint8_t b) { return b >= 0x10 && b <= 0x17; }
constexpr bool is_known(uint8_t b) {
    const uint8_t kind = b >> 4, line = b & 0x0F;
    if (kind == 0x0 || kind == 0x1 || (kind >= 0x4 && kind <= 0x7)) return line <= 7;
    return b == kOp22 || b == kWaitShort || b == kWaitLonger || b == kWaitLongC4 || b == kWaitLongC5 ||
           b == kWaitLongE3;
}
}  // namespace op

// Contact lines as the card families use them.
constexpr int kLineClock = 0;
constexpr int kLineData = 2;
constexpr int kLineReset = 3;

// The bit order of a byte reversed (bit i becomes bit 7 - i), for the cards
// that send and take the most significant bit first.
constexpr uint8_t reverse_bits(uint8_t x) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (x & (1u << i)) r = static_cast<uint8_t>(r | (0x80u >> i));
    return r;
}

// The control byte of a step of `repeat` repetitions of `operations` operation bytes.
constexpr uint8_t control_byte(int repeat, int operations) {
    return static_cast<uint8_t>(((repeat - 1) << 3) | (operations - 1));
}

class Program {
public:
    // One reader command carries at most 255 bytes (its length travels in one
    // byte on both links), so the envelope leaves 250 for the program.
    static constexpr int kMaxCommandBytes = 255;
    static constexpr int kEnvelopeBytes = 5;
    static constexpr int kMaxProgramBytes = kMaxCommandBytes - kEnvelopeBytes;
    // A reply block carries at most 255 bytes: sampled data plus the two status bytes.
    static constexpr int kMaxReplyBytes = 255;

    constexpr Program()
        : bytes_{reader::kProgramHeader[0], reader::kProgramHeader[1], reader::kProgramHeader[2],
                 reader::kProgramHeader[3], 0x00} {}

    // ---- the named pieces ----

    // 16 samples of the data line without a clock: the two status bytes (78 01 02;
    // type 20 samples its data-out line 7: 78 01 07).
    constexpr Program& status_trailer(int line = kLineData) { return step(16, {op::sample(line)}); }
    // 8 x (next bit of x on the data line, clock pulse): 3A 04 12 50 40 x.
    constexpr Program& send_byte(uint8_t x) { return step(8, {op::send(kLineData), 0x50, 0x40}, x); }
    // 8 x (sample, clock pulse): 3A 03 02 50 40.
    constexpr Program& read_byte_sample_before_clock() { return step(8, {0x02, 0x50, 0x40}); }
    // 8 x (clock high, sample, clock low): 3A 03 50 02 40.
    constexpr Program& read_byte_sample_with_clock_high() { return step(8, {0x50, 0x02, 0x40}); }
    // 8 x (clock pulse, sample): 3A 03 50 40 02.
    constexpr Program& read_byte_sample_after_clock() { return step(8, {0x50, 0x40, 0x02}); }
    // 00 01 62: precedes every run of data-line samples.
    constexpr Program& release_data() { return step(1, {op::release(kLineData)}); }
    // 38 01 02: 8 samples without a clock, one reply byte (0x00 = the card holds the line low).
    constexpr Program& acknowledge_check() { return step(8, {op::sample(kLineData)}); }
    // 32, 64, 96 or 128 clock pulses as one step of 32 repetitions: F9 02 50 40,
    // FB 04 50 40 50 40, FD 06 ..., FF 08 50 40 50 40 50 40 50 40 (the default).
    constexpr Program& clock_burst(int pulses = 128) {
        if (pulses <= 0 || pulses > 128 || pulses % 32 != 0) return fail();
        const uint8_t pulse[8] = {0x50, 0x40, 0x50, 0x40, 0x50, 0x40, 0x50, 0x40};
        return step(32, pulse, pulses / 16);
    }
    // 1 to 32 clock pulses as one step: ((n - 1) << 3) | 1, 02, 50 40 (9 pulses: 41 02 50 40).
    constexpr Program& clock_pulses(int n) { return step(n, {0x50, 0x40}); }
    // Type 10 start condition: 04 05 72 50 52 42 40.
    constexpr Program& start_condition() { return step(1, {0x72, 0x50, 0x52, 0x42, 0x40}); }
    // Type 10 stop condition: 02 03 42 50 52.
    constexpr Program& stop_condition() { return step(1, {0x42, 0x50, 0x52}); }
    // Two-wire bus start: 05 06 72 50 52 81 42 40.
    constexpr Program& bus_start() { return step(1, {0x72, 0x50, 0x52, 0x81, 0x42, 0x40}); }
    // Two-wire bus start with a short wait after each change: 07 08 72 50 81 52 81 42 81 40.
    constexpr Program& bus_start_with_waits() { return step(1, {0x72, 0x50, 0x81, 0x52, 0x81, 0x42, 0x81, 0x40}); }
    // Two-wire bus stop: 03 04 42 50 52 40.
    constexpr Program& bus_stop() { return step(1, {0x42, 0x50, 0x52, 0x40}); }
    // Reset and answer-to-reset read: 05 06 73 62 53 50 40 43, then FA 03 02 50 40 (four reply bytes).
    constexpr Program& reset_and_read_answer() {
        step(1, {0x73, 0x62, 0x53, 0x50, 0x40, 0x43});
        return step(32, {0x02, 0x50, 0x40});
    }

    // ---- line set-up, card detection and bus probing ----

    // 05 06 75 45 76 46 71 41: lines 5, 6 and 1 driven low.
    constexpr Program& lines_low() { return step(1, {0x75, 0x45, 0x76, 0x46, 0x71, 0x41}); }
    // 05 06 75 51 76 46 71 41: as lines_low, but line 5 high (the state after an unknown card).
    constexpr Program& lines_after_failure() { return step(1, {0x75, 0x51, 0x76, 0x46, 0x71, 0x41}); }
    // 07 08 72 42 50 52 62 40 73 43: a stop condition on the data line (low, clock
    // high, high), the data line released, clock low, the reset line driven low.
    constexpr Program& stop_and_hold_reset_low() { return step(1, {0x72, 0x42, 0x50, 0x52, 0x62, 0x40, 0x73, 0x43}); }
    // 07 08 53 81 50 81 40 81 43 81: reset high, clock pulse, reset low, a short wait after each change.
    constexpr Program& reset_pulse_with_waits() { return step(1, {0x53, 0x81, 0x50, 0x81, 0x40, 0x81, 0x43, 0x81}); }
    // FA 03 02 50 40: 32 x (sample, clock pulse), the four answer-to-reset bytes.
    constexpr Program& read_answer_to_reset() { return step(32, {0x02, 0x50, 0x40}); }
    // 06 07 72 42 50 52 81 42 40: two-wire bus stop condition, then a start condition, clock low.
    constexpr Program& bus_stop_then_start() { return step(1, {0x72, 0x42, 0x50, 0x52, 0x81, 0x42, 0x40}); }
    // 01 02 62 50: data line released, clock high (the acknowledge clock of a two-wire bus).
    constexpr Program& release_data_clock_high() { return step(1, {0x62, 0x50}); }
    // 01 02 40 72: clock low, data line driven again.
    constexpr Program& clock_low_drive_data() { return step(1, {0x40, 0x72}); }

    // ---- generic steps ----

    // `repeat` (1..32) repetitions of the operations (1..8); a step with a SEND
    // operation takes its data byte as the last argument (and repeats at most 8 times).
    constexpr Program& step(int repeat, std::initializer_list<uint8_t> ops) {
        return step(repeat, ops.begin(), static_cast<int>(ops.size()), false, 0);
    }
    constexpr Program& step(int repeat, std::initializer_list<uint8_t> ops, uint8_t data) {
        return step(repeat, ops.begin(), static_cast<int>(ops.size()), true, data);
    }
    constexpr Program& step(int repeat, const uint8_t* ops, int count) { return step(repeat, ops, count, false, 0); }
    constexpr Program& step(int repeat, const uint8_t* ops, int count, uint8_t data) {
        return step(repeat, ops, count, true, data);
    }

    // Whole steps as listed byte for byte (control byte, body length, body, ...).
    // The bytes must form complete, well-formed steps, else nothing is appended.
    constexpr Program& raw(std::initializer_list<uint8_t> steps) {
        return raw(steps.begin(), static_cast<int>(steps.size()));
    }
    constexpr Program& raw(const uint8_t* steps, int count) {
        if (failed_) return *this;
        const int start = size_;
        int i = 0;
        while (i < count) {
            if (count - i < 2) return rollback(start);
            const uint8_t control = steps[i], body = steps[i + 1];
            const int repeat = (control >> 3) + 1, ops = (control & 7) + 1;
            if (body != ops && body != ops + 1) return rollback(start);
            if (count - i - 2 < body) return rollback(start);
            step(repeat, steps + i + 2, ops, body == ops + 1, body == ops + 1 ? steps[i + 2 + ops] : 0);
            if (failed_) return rollback(start);
            i += 2 + body;
        }
        return *this;
    }

    // ---- the result ----

    constexpr bool ok() const { return !failed_; }
    constexpr uint8_t lc() const { return static_cast<uint8_t>(size_ - kEnvelopeBytes); }
    // The whole command, envelope included, and its length (Lc + 5).
    constexpr const uint8_t* data() const { return bytes_; }
    constexpr int size() const { return size_; }
    // The program bytes after the envelope.
    constexpr const uint8_t* body() const { return bytes_ + kEnvelopeBytes; }
    // Reply bytes the reader sends for this program: data bytes plus the two status bytes.
    constexpr int reply_bytes() const { return reply_bytes_; }
    // Whether the two status bytes are samples of one line taken without any
    // line change between them (the status trailer, or a longer run of samples
    // such as B8 01 02): the status of such a program that ran is that line's
    // level, and a level changes at most once in 16 samples.
    constexpr bool status_is_line_level() const { return status_is_line_level_; }

private:
    constexpr Program& fail() {
        failed_ = true;
        return *this;
    }
    constexpr Program& rollback(int size) {
        // Recount the reply from the steps that stay.
        size_ = size;
        bytes_[4] = lc();
        reply_bytes_ = 0;
        status_is_line_level_ = false;
        for (int i = kEnvelopeBytes; i < size_; i += 2 + bytes_[i + 1]) {
            const int repeat = (bytes_[i] >> 3) + 1, ops = (bytes_[i] & 7) + 1;
            int samples = 0;
            for (int k = 0; k < ops; ++k) samples += op::is_sample(bytes_[i + 2 + k]) ? 1 : 0;
            reply_bytes_ += (samples * repeat + 7) / 8;
            if (samples > 0) status_is_line_level_ = samples_one_line(bytes_ + i + 2, ops, repeat);
        }
        return fail();
    }

    // A step of nothing but samples of one line, at least 16 of them in whole bytes.
    static constexpr bool samples_one_line(const uint8_t* ops, int count, int repeat) {
        for (int k = 0; k < count; ++k)
            if (!op::is_sample(ops[k]) || ops[k] != ops[0]) return false;
        const int samples = count * repeat;
        return samples >= 16 && samples % 8 == 0;
    }

    constexpr Program& step(int repeat, const uint8_t* ops, int count, bool has_data, uint8_t data) {
        if (failed_) return *this;
        if (repeat < 1 || repeat > 32 || count < 1 || count > 8) return fail();
        int samples = 0;
        bool sends = false;
        for (int k = 0; k < count; ++k) {
            if (!op::is_known(ops[k])) return fail();
            samples += op::is_sample(ops[k]) ? 1 : 0;
            sends = sends || op::is_send(ops[k]);
        }
        // SEND takes bit i of the data byte on repetition i: one byte, at most 8 repetitions.
        if (sends != has_data || (sends && repeat > 8)) return fail();
        const int body = count + (has_data ? 1 : 0);
        if (size_ + 2 + body > kMaxCommandBytes) return fail();
        const int reply = reply_bytes_ + (samples * repeat + 7) / 8;
        if (reply > kMaxReplyBytes) return fail();
        bytes_[size_++] = control_byte(repeat, count);
        bytes_[size_++] = static_cast<uint8_t>(body);
        for (int k = 0; k < count; ++k) bytes_[size_++] = ops[k];
        if (has_data) bytes_[size_++] = data;
        bytes_[4] = lc();
        reply_bytes_ = reply;
        if (samples > 0) status_is_line_level_ = samples_one_line(ops, count, repeat);
        return *this;
    }

    uint8_t bytes_[kMaxCommandBytes];
    int size_ = kEnvelopeBytes;
    int reply_bytes_ = 0;
    bool failed_ = false;
    bool status_is_line_level_ = false;
};

// What came back for a program. A link failure shows as status 0xFFFF with no
// data, so every reply-length check fails; a high data line under the status
// trailer also gives 0xFFFF, with the data intact. So does an answer that no
// run of the program could have given (see `ran`): the reader's own refusals
// and its busy answer 6F F0 come back as a failed link.
struct Reply {
    int status = 0xFFFF;  // the last two reply bytes (first one high), or the link's failure status
    int data_length = 0;  // reply bytes before the status
    uint8_t data[256] = {};
};

// Whether a reply with status word `status` can be the program's own. The
// status of a program that ran is its last 16 samples; where those are
// samples of one steady line (status_is_line_level) they show that line's
// level, changing at most once (a card that lets the line go). The reader's
// own answers to a program it did not run (6F F0 busy, 67 00, 6A 80, and any
// SW1 of 6x or 9x) change level more often than that. How many data bytes
// came stays the families' to judge: each knows what it needs.
bool ran(const Program& program, int status);

// Sends the program through the reader link of `record`. A failed program is
// not sent (status 0xFFFF, no data). An answer the program cannot have given
// stops the call as a link that brought no reply does (link/latch.h): the
// families judge a reply by its length and bytes, and a busy reader's two
// bytes have the length of a program that only closes with the status trailer.
Reply send(ReaderHandle* record, const Program& program);

}  // namespace tarniv::mem
