// SPDX-License-Identifier: MIT
// The storage-card commands: each one checked against its type's row
// (mem/families/storage_card.h) and its own shape before anything goes to
// the reader, then one library call, with the card's presence asked before
// and after it. A memory card gives no answer of its own, so a card pulled
// during a command reads as FF bytes (or a full attempt counter) with
// 0x9000: only the presence test after the call tells that apart, and such a
// command ends without reply bytes, never with 90 00.
#include "pcsc/storage_commands.h"

#include <cstring>

#include "mem/families/storage_card.h"
#include "tarniv.h"
#include "tarniv_core.h"

namespace tarniv::pcsc {

namespace {

namespace st = tarniv::mem::storage;

constexpr int kSwOk = 0x9000;
constexpr int kSwFailed = 0xFFFF;
constexpr int kSwNoAnswer = 0x6FF0;
constexpr int kSwWrongLength = 0x6700;
constexpr int kSwWrongData = 0x6A80;
constexpr int kSwNotSupported = 0x6A81;
constexpr int kSwWrongP1P2 = 0x6A86;
constexpr int kSwBadInstruction = 0x6D00;
constexpr int kSwExactLength = 0x6C00;  // + the length to ask for

constexpr uint8_t kTagOffset = 0x54;  // ISO/IEC 7816-4 offset data object
constexpr uint8_t kTagData = 0x53;    // discretionary data object

// A short APDU taken apart: CLA INS P1 P2 [Lc data] [Le].
struct Apdu {
    uint8_t ins = 0, p1 = 0, p2 = 0;
    const uint8_t* data = nullptr;
    size_t lc = 0;
    bool has_le = false;
    size_t le = 0;  // 1 to 256 when has_le
};

bool parse(const uint8_t* b, size_t n, Apdu& a) {
    if (n < 4) return false;
    a.ins = b[1];
    a.p1 = b[2];
    a.p2 = b[3];
    if (n == 4) return true;
    if (n == 5) {
        a.has_le = true;
        a.le = b[4] == 0 ? 256 : b[4];
        return true;
    }
    if (b[4] == 0) return false;  // extended lengths are not taken
    a.lc = b[4];
    a.data = b + 5;
    if (n == 5 + a.lc) return true;
    if (n == 6 + a.lc) {
        a.has_le = true;
        a.le = b[5 + a.lc] == 0 ? 256 : b[5 + a.lc];
        return true;
    }
    return false;
}

Result status_only(int sw) {
    return {Outcome::kReply, {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}};
}

Result with_data(const uint8_t* data, size_t n) {
    Result r{Outcome::kReply, std::vector<uint8_t>(data, data + n)};
    r.reply.push_back(0x90);
    r.reply.push_back(0x00);
    return r;
}

// An ISO/IEC 7816-4 offset object (54 L offset, L 1 to 3) at the start of
// `data`; the bytes after it in `rest`. False when it is not there.
bool parse_offset(const uint8_t* data, size_t n, long* offset, const uint8_t** rest, size_t* rest_n) {
    if (n < 3 || data[0] != kTagOffset || data[1] < 1 || data[1] > 3 || n < 2u + data[1]) return false;
    long o = 0;
    for (int i = 0; i < data[1]; ++i) o = o << 8 | data[2 + i];
    *offset = o;
    *rest = data + 2 + data[1];
    *rest_n = n - 2 - data[1];
    return true;
}

// A data object 53 with a BER length (up to two length bytes) around the bytes.
std::vector<uint8_t> data_object(const uint8_t* data, size_t n) {
    std::vector<uint8_t> out{kTagData};
    if (n >= 0x100) out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8)});
    else if (n >= 0x80) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
    const size_t head = out.size();
    out.resize(head + n);
    if (n != 0) std::memcpy(out.data() + head, data, n);
    return out;
}

bool parse_data_object(const uint8_t* data, size_t n, const uint8_t** value, size_t* value_n) {
    if (n < 2 || data[0] != kTagData) return false;
    size_t len = data[1], head = 2;
    if (data[1] == 0x81 && n >= 3) {
        len = data[2];
        head = 3;
    } else if (data[1] == 0x82 && n >= 4) {
        len = static_cast<size_t>(data[2]) << 8 | data[3];
        head = 4;
    } else if (data[1] >= 0x80) {
        return false;
    }
    if (head + len != n || len == 0) return false;
    *value = data + head;
    *value_n = len;
    return true;
}

// The key code VERIFY and CHANGE CODE present for P2 (-1: none): 00 the
// type's usual code, 80 to 8F the AT88SC1608 kind's passwords 0 to 15, any
// other value the key code itself.
int key_code_for(const st::TypeRow& row, uint8_t p2) {
    if (p2 == 0x00) return row.usual_key;
    if (row.type == TARNIV_TYPE_AT1608 && (p2 & 0xF0) == 0x80) return TARNIV_KEY_AT1608_PASSWORD(p2 & 0x0F);
    return p2;
}

class Command {
public:
    Command(int handle, MemoryCard& card, Presence (*present)(int, const MemoryCard&))
        : handle_(handle), card_(card), present_(present) {}

    Result run(const Apdu& a);

private:
    // The card must be there before anything is sent; after the call it must
    // still be there for the answer to count.
    bool there_before(Result* r) { return judge_presence(r); }
    Result after(int sw, std::vector<uint8_t> data = {}) {
        Result r;
        if (sw == kSwFailed || sw == kSwNoAnswer) return {Outcome::kLinkFailed, {}};
        if (!judge_presence(&r)) return r;
        if (sw != kSwOk) return status_only(sw);
        data.push_back(0x90);
        data.push_back(0x00);
        return {Outcome::kReply, std::move(data)};
    }
    bool judge_presence(Result* r) {
        switch (present_(handle_, card_)) {
            case Presence::kPresent: return true;
            case Presence::kAbsent: *r = {Outcome::kCardGone, {}}; return false;
            case Presence::kUnknown: break;
        }
        *r = {Outcome::kLinkFailed, {}};
        return false;
    }

    Result select(const Apdu& a);
    Result read_bytes(long address, size_t n, bool wrapped);
    Result write_bytes(long address, const uint8_t* data, size_t n);
    Result get_data(const Apdu& a);

    int handle_;
    MemoryCard& card_;
    Presence (*present_)(int, const MemoryCard&);
};

Result Command::select(const Apdu& a) {
    if (a.p1 != 0x00 || a.p2 > 0x01) return status_only(kSwWrongP1P2);
    if (a.lc != 1 || a.has_le) return status_only(kSwWrongLength);
    uint8_t type = 0;
    if (a.p2 == 0x00) {
        const st::SelectCode* s = st::select_code(a.data[0]);
        if (s == nullptr) return status_only(kSwWrongData);
        type = s->type;
        // The AT88 code: a detected AT88 card keeps the type detection gave it.
        if (type == TARNIV_TYPE_AT88_1568 && card_.detected >= TARNIV_TYPE_AT88_14 &&
            card_.detected <= TARNIV_TYPE_AT88_16384)
            type = card_.detected;
    } else {
        if (st::row(a.data[0]) == nullptr) return status_only(kSwWrongData);
        type = a.data[0];
    }
    if (MEM_SetType(handle_, type) != kSwOk) return {Outcome::kLinkFailed, {}};
    card_.type = type;
    return status_only(kSwOk);
}

Result Command::read_bytes(long address, size_t n, bool wrapped) {
    Result r;
    if (!there_before(&r)) return r;
    std::vector<uint8_t> data(n);
    const int sw = MEM_read_bin(handle_, static_cast<int>(address), static_cast<int>(n), data.data());
    if (sw == kSwOk && wrapped) data = data_object(data.data(), n);
    return after(sw, std::move(data));
}

Result Command::write_bytes(long address, const uint8_t* data, size_t n) {
    Result r;
    if (!there_before(&r)) return r;
    return after(MEM_write_bin(handle_, static_cast<int>(address), static_cast<int>(n), data));
}

Result Command::get_data(const Apdu& a) {
    if (a.p2 != 0x00 || a.lc != 0) return status_only(kSwWrongP1P2);
    uint8_t value[4] = {};
    size_t n = 0;
    switch (a.p1) {
        case 0x00:
            std::memcpy(value, card_.chip_answer, 4);
            n = 4;
            break;
        case 0x01:
            value[0] = card_.type;
            n = 1;
            break;
        case 0x02: {
            const st::TypeRow* row = st::row(card_.type);
            if (row == nullptr || (row->ops & st::kFuseByte) == 0) return status_only(kSwNotSupported);
            Result r;
            if (!there_before(&r)) return r;
            uint8_t fuse = 0;
            const int sw = core::read_fuse_byte(handle_, &fuse);
            return after(sw, {fuse});
        }
        default: return status_only(kSwWrongP1P2);
    }
    if (a.has_le && a.le < n) return status_only(kSwExactLength | static_cast<int>(n));
    return with_data(value, n);
}

Result Command::run(const Apdu& a) {
    if (a.ins == 0xA4) return select(a);
    if (a.ins == 0xCA) return get_data(a);

    const st::TypeRow* row = st::row(card_.type);
    auto serves = [&](uint16_t op) { return row != nullptr && (row->ops & op) != 0; };
    const long address = a.p1 << 8 | a.p2;
    Result r;
    switch (a.ins) {
        case 0xB0:  // READ BINARY
            if (!serves(st::kReadBytes)) return status_only(kSwNotSupported);
            if (!a.has_le || a.lc != 0) return status_only(kSwWrongLength);
            return read_bytes(address, a.le, false);
        case 0xB1: {  // READ BINARY, offset data object
            if (!serves(st::kReadBytes)) return status_only(kSwNotSupported);
            long offset = 0;
            const uint8_t* rest = nullptr;
            size_t rest_n = 0;
            if (a.p1 != 0 || a.p2 != 0) return status_only(kSwWrongP1P2);
            if (!a.has_le || !parse_offset(a.data, a.lc, &offset, &rest, &rest_n) || rest_n != 0)
                return status_only(kSwWrongData);
            return read_bytes(offset, a.le, true);
        }
        case 0xD0:
        case 0xD6:  // UPDATE BINARY
            if (!serves(st::kWriteBytes)) return status_only(kSwNotSupported);
            if (a.lc == 0 || a.has_le) return status_only(kSwWrongLength);
            return write_bytes(address, a.data, a.lc);
        case 0xD7: {  // UPDATE BINARY, offset and data objects
            if (!serves(st::kWriteBytes)) return status_only(kSwNotSupported);
            long offset = 0;
            const uint8_t *rest = nullptr, *value = nullptr;
            size_t rest_n = 0, value_n = 0;
            if (a.p1 != 0 || a.p2 != 0) return status_only(kSwWrongP1P2);
            if (a.has_le || !parse_offset(a.data, a.lc, &offset, &rest, &rest_n) ||
                !parse_data_object(rest, rest_n, &value, &value_n))
                return status_only(kSwWrongData);
            return write_bytes(offset, value, value_n);
        }
        case 0xB2: {  // READ PROTECTION
            if (!serves(st::kProtection)) return status_only(kSwNotSupported);
            if (!a.has_le || a.lc != 0) return status_only(kSwWrongLength);
            if (!there_before(&r)) return r;
            std::vector<uint8_t> pairs(2 * a.le), flags(a.le);
            const int sw = MEM_read_bin_p(handle_, static_cast<int>(address), static_cast<int>(a.le), pairs.data());
            for (size_t i = 0; i < a.le; ++i) flags[i] = pairs[2 * i + 1];
            return after(sw, std::move(flags));
        }
        case 0xD2: {  // PROTECTED WRITE: writes the bytes and protects them for good
            if (!serves(st::kProtection)) return status_only(kSwNotSupported);
            if (a.lc == 0 || a.has_le) return status_only(kSwWrongLength);
            if (!there_before(&r)) return r;
            std::vector<uint8_t> pairs(2 * a.lc, 0);
            for (size_t i = 0; i < a.lc; ++i) pairs[2 * i] = a.data[i];
            return after(MEM_write_bin_p(handle_, static_cast<int>(address), static_cast<int>(a.lc), pairs.data()));
        }
        case 0xB6: {  // READ ERROR COUNTER
            if (!serves(st::kErrorCounter)) return status_only(kSwNotSupported);
            if (a.p1 != 0 || a.p2 != 0) return status_only(kSwWrongP1P2);
            if (a.lc != 0) return status_only(kSwWrongLength);
            if (!there_before(&r)) return r;
            uint8_t attempts = 0;
            const int sw = core::read_error_counter(handle_, &attempts);
            return after(sw, {attempts});
        }
        case 0x20: {  // VERIFY
            if (!serves(st::kVerify)) return status_only(kSwNotSupported);
            if (a.p1 != 0) return status_only(kSwWrongP1P2);
            const int key = key_code_for(*row, a.p2);
            if (key < 0 || (key & 0x0F) == 0) return status_only(kSwWrongP1P2);
            if (a.lc != static_cast<size_t>(key & 0x0F) || a.has_le) return status_only(kSwWrongLength);
            // An empty slot reads as a full attempt counter: never an accepted code.
            if (!there_before(&r)) return r;
            uint8_t code[16] = {};
            std::memcpy(code, a.data, a.lc);
            const int sw = MEM_verify(handle_, key, code);
            std::memset(code, 0, sizeof code);
            return after(sw);
        }
        case 0x24: {  // CHANGE CODE: old code, then new code
            if (!serves(st::kChangeCode)) return status_only(kSwNotSupported);
            if (a.p1 != 0) return status_only(kSwWrongP1P2);
            const int key = key_code_for(*row, a.p2);
            if (key < 0 || (key & 0x0F) == 0) return status_only(kSwWrongP1P2);
            if (a.lc != 2u * (key & 0x0F) || a.has_le) return status_only(kSwWrongLength);
            if (!there_before(&r)) return r;
            return after(MEM_change_pin(handle_, key, a.data, a.data + (key & 0x0F)));
        }
        case 0xBA: {  // READ BITS: one byte per bit
            if (!serves(st::kBits)) return status_only(kSwNotSupported);
            if (!a.has_le || a.lc != 0) return status_only(kSwWrongLength);
            if (!there_before(&r)) return r;
            std::vector<uint8_t> bits(a.le);
            const int sw = MEM_read_bit(handle_, static_cast<int>(address), static_cast<int>(a.le), bits.data());
            return after(sw, std::move(bits));
        }
        case 0xDA: {  // WRITE BITS
            if (!serves(st::kBits)) return status_only(kSwNotSupported);
            if (a.lc == 0 || a.has_le) return status_only(kSwWrongLength);
            for (size_t i = 0; i < a.lc; ++i)
                if (a.data[i] > 1) return status_only(kSwWrongData);
            if (!there_before(&r)) return r;
            return after(MEM_write_bit(handle_, static_cast<int>(address), static_cast<int>(a.lc), a.data));
        }
        case 0x0E:  // ERASE BIT
            if (!serves(st::kBits)) return status_only(kSwNotSupported);
            if (a.lc != 0 || a.has_le) return status_only(kSwWrongLength);
            if (!there_before(&r)) return r;
            return after(MEM_erase_bit(handle_, static_cast<int>(address)));
        case 0x82:  // AUTHENTICATE: host random, then secret seed
            if (!serves(st::kAuthenticate)) return status_only(kSwNotSupported);
            if (a.p1 != 0 || a.p2 != 0) return status_only(kSwWrongP1P2);
            if (a.lc != 16 || a.has_le) return status_only(kSwWrongLength);
            if (!there_before(&r)) return r;
            return after(MEM_AT1608_Auth(handle_, a.data, a.data + 8));
        default: return status_only(kSwBadInstruction);
    }
}

}  // namespace

Result run_storage_command(int handle, MemoryCard& card, const uint8_t* apdu, size_t length,
                           Presence (*present)(int, const MemoryCard&)) {
    Apdu a;
    if (!parse(apdu, length, a)) return status_only(kSwWrongLength);
    return Command(handle, card, present).run(a);
}

std::vector<uint8_t> storage_atr(const MemoryCard& card, bool chip_form) {
    if (chip_form) return {0x3B, 0x04, card.chip_answer[0], card.chip_answer[1], card.chip_answer[2],
                           card.chip_answer[3]};
    const st::TypeRow* row = st::row(card.type);
    std::vector<uint8_t> atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06,
                                static_cast<uint8_t>(row != nullptr ? row->bus : uint8_t{st::kBusUnknown}), 0x00, card.type, 0x00, 0x00, 0x00, 0x00};
    uint8_t tck = 0;
    for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

}  // namespace tarniv::pcsc
