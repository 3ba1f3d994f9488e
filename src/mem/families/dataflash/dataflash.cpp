// SPDX-License-Identifier: MIT
#include "mem/families/dataflash/dataflash.h"

#include <algorithm>
#include <cstring>

#include "link/status.h"
#include "mem/families/common/chunked_read.h"
#include "mem/families/common/range.h"
#include "mem/families/dataflash/programs.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem {

using namespace dataflash;

namespace {

constexpr int kAnswerBytes = 4;

bool page_ok(int page) { return range::below(page, kLastPage + 1); }

// The page procedures' checks; page and offset below 0 are refused like
// those beyond the card.
int check_page_range(int page, int offset, int count) {
    if (!page_ok(page)) return kSwBadAddress;
    return range::check(offset, count, kPageBytes, {.address_limit = kLastOffset + 1});
}

// Every page of a request of the linear address space, in order: the first
// from its offset, the ones between whole, the last up to the end.
template <class PageCall>
int for_each_page(int address, int length, PageCall call) {
    const int p0 = address / kPageBytes, p1 = (address + length) / kPageBytes;
    const int offset = address % kPageBytes;
    if (p1 - p0 <= 0) return call(p0, offset, length, 0);
    if (const int s = call(p0, offset, kPageBytes - offset, 0); s != kSwOk) return s;
    int done = kPageBytes - offset;
    for (int page = p0 + 1; page < p1; ++page, done += kPageBytes)
        if (const int s = call(page, 0, kPageBytes, done); s != kSwOk) return s;
    if (done < length) return call(p1, 0, length - done, done);
    return kSwOk;
}

// A length of 0 passes, and reads or writes nothing.
int check_linear(int address, int length) { return range::check(address, length, kBytes, {.shortest = 0}); }

}  // namespace

int dataflash::read_status(ReaderHandle* record, uint8_t* status) {
    const Reply r = send(record, status_register());
    if (r.data_length != 1) return kSwNoAnswer;
    const uint8_t s = reverse_bits(r.data[0]);
    // The density bits say which chip this is.
    if ((s & kDensityMask) != kDensity) return kSwNoAnswer;
    *status = s;
    return kSwOk;
}

// A busy chip ignores every command but the status read, and a page read it
// ignores comes back as ones: so nothing reads or writes before the chip says
// it is ready. One status read is every call's first exchange anyway; only a
// chip that shows busy there (a program longer than the reader's wait, or one
// a failed call left running) costs more.
int dataflash::wait_ready(ReaderHandle* record, uint8_t status) {
    for (int polls = 0; (status & kReady) == 0; ++polls) {
        if (polls == kReadyPolls) return kSwNoAnswer;
        if (const int s = dataflash::read_status(record, &status); s != kSwOk) return s;
    }
    return kSwOk;
}

int dataflash::reset(ReaderHandle* record, uint8_t* length, uint8_t* answer) {
    const Reply r = send(record, answer_to_reset());
    if (r.data_length != kAnswerBytes) return kSwNoAnswer;
    chunked::reversed(answer)(0, r, kAnswerBytes);
    *length = kAnswerBytes;
    uint8_t status = 0;
    return dataflash::read_status(record, &status) == kSwOk ? kSwOk : kSwNoAnswer;
}

int dataflash::page_command(ReaderHandle* record, int page, uint8_t opcode) {
    if (!page_ok(page)) return kSwBadAddress;
    const Reply r = send(record, page_operation(page, opcode));
    return r.data_length == 1 ? kSwOk : kSwNoAnswer;
}

int dataflash::read_page(ReaderHandle* record, int page, int offset, int count, uint8_t* buffer) {
    if (const int s = check_page_range(page, offset, count); s != kSwOk) return s;
    // Each chunk is a page read command of its own, then its bytes.
    return chunked::read(
        count, kReadChunk,
        [&](int done, int n, bool) {
            send(record, page_read_command(page, offset + done));
            return send(record, clock_out_bytes(n));
        },
        chunked::reversed(buffer));
}

int dataflash::write_page(ReaderHandle* record, int page, int offset, int count, const uint8_t* data) {
    if (const int s = check_page_range(page, offset, count); s != kSwOk) return s;
    // The page into buffer 1, so that the program below keeps the bytes
    // around the range; the first transfer's answer is not judged.
    dataflash::page_command(record, page, kPageToBuffer1);
    if (const int s = dataflash::page_command(record, page, kPageToBuffer1); s != kSwOk) return s;
    send(record, buffer_write_command(page, offset));
    int done = 0;
    for (; count - done >= kWriteChunk; done += kWriteChunk) send(record, write_sixteen_bytes(data + done));
    send(record, write_last_and_program(data + done, count - done));
    // Nothing above is judged: a write that did not take shows here.
    uint8_t back[kPageBytes];
    if (const int s = dataflash::read_page(record, page, offset, count, back); s != kSwOk) return s;
    if (std::memcmp(back, data, static_cast<size_t>(count)) == 0) return kSwOk;
    // A chip slower than the program's wait was still programming, and the
    // read above came back as ones: the call does not return with the program
    // under way (a power-down then would leave the page erased), and judges
    // the bytes once it is over.
    uint8_t status = 0;
    if (const int s = dataflash::read_status(record, &status); s != kSwOk) return s;
    if ((status & kReady) != 0) return kSwWriteFailed;
    if (const int s = dataflash::wait_ready(record, status); s != kSwOk) return s;
    if (const int s = dataflash::read_page(record, page, offset, count, back); s != kSwOk) return s;
    return std::memcmp(back, data, static_cast<size_t>(count)) == 0 ? kSwOk : kSwWriteFailed;
}

int dataflash::read(ReaderHandle* record, int address, int length, uint8_t* buffer) {
    if (const int s = check_linear(address, length); s != kSwOk) return s;
    uint8_t status = 0;
    if (const int s = dataflash::read_status(record, &status); s != kSwOk) return s;
    if (const int s = dataflash::wait_ready(record, status); s != kSwOk) return s;
    return for_each_page(address, length, [&](int page, int offset, int count, int at) {
        return dataflash::read_page(record, page, offset, count, buffer + at);
    });
}

int dataflash::write(ReaderHandle* record, int address, int length, const uint8_t* data) {
    if (const int s = check_linear(address, length); s != kSwOk) return s;
    uint8_t status = 0;
    if (const int s = dataflash::read_status(record, &status); s != kSwOk) return s;
    if (const int s = dataflash::wait_ready(record, status); s != kSwOk) return s;
    return for_each_page(address, length, [&](int page, int offset, int count, int at) {
        return dataflash::write_page(record, page, offset, count, data + at);
    });
}

}  // namespace tarniv::mem
