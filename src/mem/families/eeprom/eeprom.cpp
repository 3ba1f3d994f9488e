// SPDX-License-Identifier: MIT
#include "mem/families/eeprom/eeprom.h"

#include <algorithm>
#include <cstring>

#include "link/commands.h"
#include "link/reader.h"
#include "link/status.h"
#include "mem/families/common/chunked_read.h"
#include "mem/families/common/range.h"
#include "mem/families/eeprom/programs.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem {

using namespace eeprom;

namespace {

constexpr uint8_t kAcknowledged = 0x00;

// Reader setting 52 00 (the card interface) as the two resets rewrite it.
constexpr uint8_t kInterfaceKeep19 = 0x7C, kInterfaceSynchronous19 = 0x01;
constexpr uint8_t kInterfaceKeep8 = 0xFD;  // bit 1 cleared

bool acknowledged(const Reply& r) { return r.data_length == 1 && r.data[0] == kAcknowledged; }

// The data phase of a read after its address phase: read-eight for every whole 8
// bytes but the last piece, then read-last of what is left (8 when nothing is).
// `middle_fail` answers a read-eight of the wrong length, `last_fail` the read-last.
int read_data(ReaderHandle* record, int length, uint8_t* out, int middle_fail, int last_fail) {
    return chunked::read(
        length, kPieceBytes,
        [record](int, int n, bool last) { return send(record, last ? read_last(n) : read_eight_acknowledged()); },
        chunked::reversed(out), {.middle = middle_fail, .last = last_fail});
}

// Writes cut into pieces aligned on 8 bytes: up to the next multiple of 8,
// then whole pieces, then what is left. Each piece is its address phase and
// its data, both acknowledged, then read back with `read`; the first failure
// ends the write.
template <class WriteAddress, class WriteData, class Read>
int write_pieces(ReaderHandle* record, int address, int length, const uint8_t* data, WriteAddress write_address,
                 WriteData write_data, Read read) {
    int done = 0;
    while (done < length) {
        const int p = address + done;
        const int k = std::min(kPieceBytes - p % kPieceBytes, length - done);
        const uint8_t* d = data + done;
        if (!acknowledged(send(record, write_address(p)))) return kSwNoAnswer;
        if (!acknowledged(send(record, write_data(d, k)))) return kSwNoAnswer;
        uint8_t back[kPieceBytes];
        if (const int status = read(record, p, k, back); status != kSwOk) return status;
        if (std::memcmp(back, d, static_cast<size_t>(k)) != 0) return kSwWriteFailed;
        done += k;
    }
    return kSwOk;
}

// One reader-setting byte: the exchange's status, the reply length and its first byte.
struct SettingRead {
    int status;
    int length;
    uint8_t value;
};
SettingRead read_interface(ReaderHandle* record) {
    uint8_t reply_length = 0, reply[256] = {};
    const int status = read_setting(record, reader::kSettingCardInterface, 1, &reply_length, reply);
    return {status, reply_length, reply[0]};
}
int write_interface(ReaderHandle* record, uint8_t value) {
    return write_setting(record, reader::kSettingCardInterface, &value, 1);
}

// The answer of both resets: four bytes read from address 0, bit-reversed.
int take_answer(ReaderHandle* record, const Program& read4, uint8_t* length, uint8_t* answer) {
    const Reply r = send(record, read4);
    if (r.data_length != kAnswerBytes) return kSwNoAnswer;
    chunked::reversed(answer)(0, r, kAnswerBytes);
    *length = kAnswerBytes;
    return kSwOk;
}

}  // namespace

// ---- type 19 ----

int eeprom::two_byte::read(ReaderHandle* record, int address, int length, uint8_t* buffer) {
    if (const int status = range::check(address, length, kBytes19); status != kSwOk) return status;
    const Reply r = send(record, read_address(address));
    if (r.data_length != 1) return kSwNoAnswer;
    if (r.data[0] != kAcknowledged) return kSwNotAddressed;
    return read_data(record, length, buffer, kSwNoAnswer, kSwNoAnswer);
}

int eeprom::two_byte::write(ReaderHandle* record, int address, int length, const uint8_t* data) {
    const int status = range::check(address, length, kBytes19, {.length_status = kSwWriteLength19});
    if (status != kSwOk) return status;
    return write_pieces(record, address, length, data, write_address, write_data, two_byte::read);
}

int eeprom::two_byte::reset(ReaderHandle* record, uint8_t* length, uint8_t* answer) {
    // Neither status is ours to judge; but a value only goes back when the
    // read brought one, never a byte the reader did not send.
    const SettingRead interface = read_interface(record);
    if (interface.length == 1)
        write_interface(record, static_cast<uint8_t>((interface.value & kInterfaceKeep19) | kInterfaceSynchronous19));
    send(record, line_1_low());
    if (!acknowledged(send(record, reset_address()))) return kSwNoAnswer;
    return take_answer(record, read_answer(false), length, answer);
}

// ---- type 8 ----

int eeprom::one_byte::read(ReaderHandle* record, int address, int length, uint8_t* buffer) {
    if (const int status = range::check(address, length, kBytes8); status != kSwOk) return status;
    if (!acknowledged(send(record, read_address(address)))) return kSwNoAnswer;
    const bool whole_last = length % kPieceBytes == 0;
    return read_data(record, length, buffer, whole_last ? kSwNoAnswer : kSwReadCut8, kSwReadCut8);
}

int eeprom::one_byte::write(ReaderHandle* record, int address, int length, const uint8_t* data) {
    if (const int status = range::check(address, length, kBytes8); status != kSwOk) return status;
    // A piece never crosses a 256-byte block: its block number comes from its own start.
    return write_pieces(record, address, length, data, write_address, write_data, one_byte::read);
}

int eeprom::one_byte::reset(ReaderHandle* record, uint8_t* length, uint8_t* answer) {
    const SettingRead interface = read_interface(record);
    if (interface.status != kSwOk) return interface.status;
    // A read that brought no byte leaves nothing to write back.
    if (interface.length != 1) return kSwNoAnswer;
    if (const int status = write_interface(record, static_cast<uint8_t>(interface.value & kInterfaceKeep8));
        status != kSwOk)
        return status;
    send(record, line_1_low());
    const Reply probe = send(record, reset_probe());
    if (probe.data_length != 3 || probe.data[0] != 0 || probe.data[1] != 0 || probe.data[2] != 0) return kSwNoAnswer;
    return take_answer(record, read_answer(true), length, answer);
}

}  // namespace tarniv::mem
