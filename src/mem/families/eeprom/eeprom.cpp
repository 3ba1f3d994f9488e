#include "mem/families/eeprom/eeprom.h"

#include <algorithm>
#include <cstring>

#include "icc/setting.h"
#include "link/commands.h"
#include "link/reader.h"
#include "link/status.h"
#include "mem/families/eeprom/programs.h"
#include "mem/microprogram/program.h"

namespace tarniv::mem {

using namespace eeprom;

namespace {

constexpr uint8_t kAcknowledged = 0x00;

// Reader setting 52 00 (the card interface) as the two resets rewrite it.
constexpr uint8_t kInterfaceKeep19 = 0x7C, kInterfaceSynchronous19 = 0x01;
constexpr uint8_t kInterfaceKeep8 = 0xFD;  // bit 1 cleared

// Address and length judged as unsigned numbers, so that a negative one is
// refused instead of reaching below the start of the card (or of the buffer).
int check_range(int address, int length, int size, int length_status) {
    if (static_cast<unsigned>(address) >= static_cast<unsigned>(size)) return kSwBadAddress;
    if (length == 0 || static_cast<unsigned>(length) > static_cast<unsigned>(size)) return length_status;
    if (address + length > size) return kSwEndOfData;
    return kSwOk;
}

bool acknowledged(const Reply& r) { return r.data_length == 1 && r.data[0] == kAcknowledged; }

void store_reversed(uint8_t* out, const Reply& r, int n) {
    for (int i = 0; i < n; ++i) out[i] = reverse_bits(r.data[i]);
}

// The data phase of a read after its address phase: R8B for every whole 8
// bytes but the last piece, then RLB of what is left (8 when nothing is).
// `middle_fail` answers an R8B of the wrong length, `last_fail` the RLB.
int read_data(ReaderHandle* record, int length, uint8_t* out, int middle_fail, int last_fail) {
    const int groups = length / kPieceBytes, rest = length % kPieceBytes;
    const int whole = rest == 0 ? groups - 1 : groups;
    const int last = rest == 0 ? kPieceBytes : rest;
    const Program eight = r8b();
    for (int i = 0; i < whole; ++i) {
        const Reply r = send(record, eight);
        if (r.data_length != kPieceBytes) return middle_fail;
        store_reversed(out + i * kPieceBytes, r, kPieceBytes);
    }
    const Reply r = send(record, rlb(last));
    if (r.data_length != last) return last_fail;
    store_reversed(out + whole * kPieceBytes, r, last);
    return kSwOk;
}

// Writes cut into pieces aligned on 8 bytes: up to the next multiple of 8,
// then whole pieces, then what is left. `write_piece(p, data, k)` writes and
// reads back one piece; the first failure ends the write.
template <class WritePiece>
int write_pieces(int address, int length, const uint8_t* data, WritePiece write_piece) {
    int done = 0;
    while (done < length) {
        const int p = address + done;
        const int k = std::min(kPieceBytes - p % kPieceBytes, length - done);
        if (const int status = write_piece(p, data + done, k); status != kSwOk) return status;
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
    uint8_t command[5];
    const int n = icc::setting_header(command, reader::kSettingCardInterface, 1);
    uint8_t reply_length = 0, reply[256] = {};
    const int status = exchange(record, n, command, &reply_length, reply);
    return {status, reply_length, reply[0]};
}
int write_interface(ReaderHandle* record, uint8_t value) {
    uint8_t command[6];
    const int n = icc::setting_write(command, reader::kSettingCardInterface, &value, 1);
    uint8_t reply_length = 0, reply[256];
    return exchange(record, n, command, &reply_length, reply);
}

// The answer of both resets: four bytes read from address 0, bit-reversed.
int take_answer(ReaderHandle* record, const Program& read4, uint8_t* length, uint8_t* answer) {
    const Reply r = send(record, read4);
    if (r.data_length != kAnswerBytes) return kSwNoAnswer;
    store_reversed(answer, r, kAnswerBytes);
    *length = kAnswerBytes;
    return kSwOk;
}

}  // namespace

// ---- type 19 ----

int e2p19_read(ReaderHandle* record, int address, int length, uint8_t* buffer) {
    if (const int status = check_range(address, length, kBytes19, kSwBadParameter); status != kSwOk) return status;
    const Reply r = send(record, a19r(address));
    if (r.data_length != 1) return kSwNoAnswer;
    if (r.data[0] != kAcknowledged) return kSwNotAddressed;
    return read_data(record, length, buffer, kSwNoAnswer, kSwNoAnswer);
}

int e2p19_write(ReaderHandle* record, int address, int length, const uint8_t* data) {
    if (const int status = check_range(address, length, kBytes19, kSwWriteLength19); status != kSwOk) return status;
    return write_pieces(address, length, data, [&](int p, const uint8_t* d, int k) {
        if (!acknowledged(send(record, a19w(p)))) return kSwNoAnswer;
        if (!acknowledged(send(record, d19(d, k)))) return kSwNoAnswer;
        uint8_t back[kPieceBytes];
        if (const int status = e2p19_read(record, p, k, back); status != kSwOk) return status;
        return std::memcmp(back, d, static_cast<size_t>(k)) == 0 ? kSwOk : kSwWriteFailed;
    });
}

int e2p19_reset(ReaderHandle* record, uint8_t* length, uint8_t* answer) {
    // Neither status is ours to judge; but a value only goes back when the
    // read brought one, never a byte the reader did not send.
    const SettingRead interface = read_interface(record);
    if (interface.length == 1)
        write_interface(record, static_cast<uint8_t>((interface.value & kInterfaceKeep19) | kInterfaceSynchronous19));
    send(record, line_1_low());
    if (!acknowledged(send(record, reset19_address()))) return kSwNoAnswer;
    return take_answer(record, reset_read_4(false), length, answer);
}

// ---- type 8 ----

int e2p8_read(ReaderHandle* record, int address, int length, uint8_t* buffer) {
    if (const int status = check_range(address, length, kBytes8, kSwBadParameter); status != kSwOk) return status;
    if (!acknowledged(send(record, a8r(address)))) return kSwNoAnswer;
    const bool whole_last = length % kPieceBytes == 0;
    return read_data(record, length, buffer, whole_last ? kSwNoAnswer : kSwReadCut8, kSwReadCut8);
}

int e2p8_write(ReaderHandle* record, int address, int length, const uint8_t* data) {
    if (const int status = check_range(address, length, kBytes8, kSwBadParameter); status != kSwOk) return status;
    // A piece never crosses a 256-byte block: its block number comes from its own start.
    return write_pieces(address, length, data, [&](int p, const uint8_t* d, int k) {
        if (!acknowledged(send(record, a8w(p)))) return kSwNoAnswer;
        if (!acknowledged(send(record, d8(d, k)))) return kSwNoAnswer;
        uint8_t back[kPieceBytes];
        if (const int status = e2p8_read(record, p, k, back); status != kSwOk) return status;
        return std::memcmp(back, d, static_cast<size_t>(k)) == 0 ? kSwOk : kSwWriteFailed;
    });
}

int e2p8_reset(ReaderHandle* record, uint8_t* length, uint8_t* answer) {
    const SettingRead interface = read_interface(record);
    if (interface.status != kSwOk) return interface.status;
    // A read that brought no byte leaves nothing to write back.
    if (interface.length != 1) return kSwNoAnswer;
    if (const int status = write_interface(record, static_cast<uint8_t>(interface.value & kInterfaceKeep8));
        status != kSwOk)
        return status;
    send(record, line_1_low());
    const Reply probe = send(record, reset8_probe());
    if (probe.data_length != 3 || probe.data[0] != 0 || probe.data[1] != 0 || probe.data[2] != 0) return kSwNoAnswer;
    return take_answer(record, reset_read_4(true), length, answer);
}

}  // namespace tarniv::mem
