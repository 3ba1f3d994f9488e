// SPDX-License-Identifier: MIT
#include "link/serial.h"

#include <cstring>

#include "link/commands.h"
#include "link/latch.h"
#include "link/settle.h"
#include "link/status.h"

namespace tarniv::serial {

using platform::Port;

platform::Port* serial_open_port(const char* name, uint32_t baud, uint8_t data_bits, uint8_t parity,
                                 uint8_t stop_bits, uint8_t read_interval, uint8_t read_tenths_per_byte) {
    return platform::serial_open(name, {baud, data_bits, parity, stop_bits, read_interval, read_tenths_per_byte});
}

namespace {

bool starts_with(const uint8_t* command, int length, const uint8_t* prefix, int prefix_length) {
    return length >= prefix_length && std::memcmp(command, prefix, prefix_length) == 0;
}

// Reads `want` bytes as they arrive into `into`. The first read call gets
// `attempts` tries, every later one a single try, each bounded by one byte's
// read time-out: the deadline per byte is that of a byte-by-byte read, while a
// burst of bytes costs one call. Returns how many bytes came.
size_t read_arrived(Port* port, uint8_t* into, size_t want, int attempts) {
    size_t have = 0;
    while (have < want) {
        size_t got = 0;
        bool ok = false;
        for (int attempt = 0; attempt < attempts && !ok; ++attempt)
            ok = platform::port_read_arrived(port, into + have, want - have, &got) && got > 0;
        if (!ok) break;
        have += got;
        attempts = 1;
    }
    return have;
}

}  // namespace

void serial_send_block(Port* port, uint8_t nad, uint8_t pcb, uint8_t len, const uint8_t* inf) {
    // The whole block in one write call: behind a USB-serial adapter every
    // call can become a transfer of its own. The results are not examined; a
    // lost byte shows up as a missing reply. Only a short write is continued.
    uint8_t block[3 + 255 + 1];
    block[0] = nad;
    block[1] = pcb;
    block[2] = len;
    uint8_t lrc = nad ^ pcb ^ len;
    for (int i = 0; i < len; ++i) {
        block[3 + i] = inf[i];
        lrc ^= inf[i];
    }
    block[3 + len] = lrc;
    const size_t total = 4u + len;
    size_t sent = 0;
    while (sent < total) {
        size_t written = 0;
        if (!platform::port_write(port, block + sent, total - sent, &written) || written == 0) break;
        sent += written;
    }
}

int serial_receive_block(Port* port, uint8_t* nad, uint8_t* pcb, uint8_t* len, uint8_t* inf) {
    // Never more than the block is asked for, so that bytes behind it stay in
    // the port: the waiting loop reads block after block, and stray bytes go
    // with the next exchange's purge. The reply may take a while to begin:
    // three attempts for its first byte.
    uint8_t head[3];
    const size_t got_head = read_arrived(port, head, 3, 3);
    if (got_head >= 1) *nad = head[0];
    if (got_head >= 2) *pcb = head[1];
    if (got_head >= 3) *len = head[2];
    if (got_head == 0) return 0xFF;
    if (got_head == 1) return 0xFE;
    if (got_head == 2) return 0xFD;
    uint8_t body[255 + 1];
    const size_t want = *len + 1u;
    const size_t got = read_arrived(port, body, want, 1);
    std::memcpy(inf, body, got < *len ? got : *len);
    if (got < *len) return 0xFC;
    if (got < want) return 0xFB;
    uint8_t lrc = *nad ^ *pcb ^ *len;
    for (int i = 0; i < *len; ++i) lrc ^= body[i];
    return body[*len] ^ lrc;
}

namespace {

int serial_transceive(ReaderHandle* record, uint8_t nad, uint8_t pcb, uint8_t len, const uint8_t* command,
                      uint8_t* out_nad, uint8_t* out_pcb, uint8_t* out_len, uint8_t* out_inf) {
    *out_len = 0;
    Port* port = record->os_handle;
    // Quiet for one byte's read time-out: the most a reply's bytes may lag.
    if (!link::settle(record, 0)) return 0xFF;
    platform::serial_purge(port);
    // Unsettled from here until the reply has been taken whole, so a call cut
    // short anywhere on the way leaves the next exchange to drain.
    record->unsettled = true;
    serial_send_block(port, nad, pcb, len, command);

    if (len >= 6 && starts_with(command, len, reader::kWaitTimePrefix, sizeof reader::kWaitTimePrefix))
        record->wait_seconds = command[5];

    if (len >= 2 && command[0] == reader::kWaitingCla && command[1] == reader::kWaitingIns &&
        record->wait_seconds > 0) {
        // The waiting command: the reader sends empty blocks until the card answers.
        const uint32_t start = platform::tick_ms();
        const uint32_t limit = record->wait_seconds * 1000u;
        int result;
        for (;;) {
            *out_len = 0;
            result = serial_receive_block(port, out_nad, out_pcb, out_len, out_inf);
            if (*out_len > 0) break;
            if (static_cast<uint32_t>(platform::tick_ms() - start) >= limit) break;
        }
        // Given up with only empty blocks: the card's answer is still to come.
        record->unsettled = result != 0 || *out_len == 0;
        return result;
    }

    int result = serial_receive_block(port, out_nad, out_pcb, out_len, out_inf);
    if (result != 0) *out_len = 0;
    record->unsettled = result != 0;
    return result;
}

}  // namespace

int serial_exchange(ReaderHandle* record, int command_length, const uint8_t* command, uint8_t* reply_length,
                    uint8_t* reply) {
    const uint8_t len = static_cast<uint8_t>(command_length);
    // The reply count is 0 from the start of every serial exchange, so a
    // command buffer that faults below still leaves it at 0.
    *reply_length = 0;
    // Take the whole command before the first byte goes out, so that a bad
    // command buffer never leaves half a block on the line.
    uint8_t block[255];
    std::memcpy(block, command, len);
    command = block;
    int repeats_6ff0 = 0;
    for (;;) {
        uint8_t nad, pcb, inf[256];
        int result = serial_transceive(record, record->nad, 0x00, len, command, &nad, &pcb, reply_length, inf);
        if (result != 0) {
            // Whatever a damaged block announced, a failed exchange reports no data.
            *reply_length = 0;
            link::note_no_reply();
            return kSwFailed;
        }
        if (*reply_length < 2) {
            *reply_length = 0;
            return pcb;
        }
        const int n = *reply_length - 2;
        *reply_length = static_cast<uint8_t>(n);
        std::memcpy(reply, inf, n);
        const int status = inf[n] << 8 | inf[n + 1];

        if (status == kSwNoAnswer && len >= 2 && command[1] == reader::kRepeatIns && ++repeats_6ff0 < 3) continue;

        if (status == kSwOk && len >= 2 && command[0] == reader::kIdentify[0] && command[1] == reader::kIdentify[1]) {
            std::memcpy(reply, reader::kIdentificationText, reader::kIdentificationTextLength);
            *reply_length = reader::kIdentificationTextLength;
        }
        return status;
    }
}

}  // namespace tarniv::serial
