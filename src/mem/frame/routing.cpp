// The routing table and the key-code table of the memory-card exports, and
// the dispatched exports themselves.
//
// Every dispatched export does the same three things: refuse a value that is
// not an open reader (0xFFFF, nothing sent), read `card_type` afresh under the
// fault guard, and hand the call to its type's procedure; a cell with no
// procedure answers 0x6FF0 before anything is sent. Family procedures run
// outside the guard: a fault there is theirs.
#include <array>
#include <atomic>

#include "link/status.h"
#include "mem/families/at1608/at1608.h"
#include "mem/families/at88/at88.h"
#include "mem/families/dataflash/dataflash.h"
#include "mem/families/eeprom/eeprom.h"
#include "mem/frame/call.h"
#include "mem/families/sle4428/sle4428.h"
#include "mem/families/sle4442/sle4442.h"
#include "mem/families/type11/type11.h"
#include "mem/families/type12/type12.h"
#include "mem/frame/frame.h"
#include "platform/platform.h"
#include "tarniv.h"

namespace tarniv::mem {

namespace {

// ---- the key codes ----
//
// The key code's high nibble says which code of the card, its low nibble the
// code's length in bytes.
constexpr uint8_t kKeyCode = 0x02;      // the card's (first) secret code, 2 bytes (3 on type 10)
constexpr uint8_t kKeyCode10 = 0x03;
constexpr uint8_t kKeyEraseKey11 = 0x14;
constexpr uint8_t kKeyEraseKey6 = 0x16;
constexpr uint8_t kKeyEraseKey4 = 0x24;
constexpr uint8_t kKeyEraseKeyCounted = 0x34;
constexpr uint8_t kLowNibble = 0x0F;
constexpr uint8_t kAllBits = 0xFF;
constexpr int kNoAddress = -1;

// Type 11 with a key code other than its code (2) and its erase key (0x14):
// refused like the neighbouring types that name codes by number (9, 10, 21),
// as a parameter the card type does not accept.
constexpr int kType11VerifyRefused = kSwBadParameter;

// One row per accepted key code; `verify` is filled in by the family that serves it.
constexpr VerifyKey kVerifyKeys[] = {
    // type 9: its one 2-byte code (sle4428::verify)
    {9, 9, kAllBits, kKeyCode, &verify_code_only<sle4428::verify>, kNoAddress, 2},
    // type 10: its 3-byte code (sle4442::verify with length 3)
    {10, 10, kAllBits, kKeyCode10, &verify_with_length<sle4442::verify>, kNoAddress, 3},
    // type 11: the code (type11::verify) and the erase key at byte address 40
    {11, 11, kAllBits, kKeyCode, &verify_code_only<type11::verify>, kNoAddress, 0},
    {11, 11, kAllBits, kKeyEraseKey11, &verify_at_address<type11::verify_erase_key>, type11::kEraseKeyByte, 0},
    // types 14 to 17: the code at bit 80, the erase keys at bits 176 and 1248
    {14, 17, kAllBits, kKeyCode, &verify_at_address<at88::verify>, 80, 0},
    {14, 17, kAllBits, kKeyEraseKey6, &verify_at_address_with_length<at88::verify_erase_key>, 176, 6},
    {14, 17, kAllBits, kKeyEraseKey4, &verify_at_address_with_length<at88::verify_erase_key>, 1248, 4},
    {14, 17, kAllBits, kKeyEraseKeyCounted, &verify_at_address<at88::verify_erase_key_counted>, 1248, 0},
    // type 18: nine codes 0x02 + 0x10 k, k = 0..8 (at88::verify)
    {18, 18, kAllBits, 0x02, &verify_at_address<at88::verify>, 80, 0},
    {18, 18, kAllBits, 0x12, &verify_at_address<at88::verify>, 168, 0},
    {18, 18, kAllBits, 0x22, &verify_at_address<at88::verify>, 192, 0},
    {18, 18, kAllBits, 0x32, &verify_at_address<at88::verify>, 4312, 0},
    {18, 18, kAllBits, 0x42, &verify_at_address<at88::verify>, 4336, 0},
    {18, 18, kAllBits, 0x52, &verify_at_address<at88::verify>, 8456, 0},
    {18, 18, kAllBits, 0x62, &verify_at_address<at88::verify>, 8480, 0},
    {18, 18, kAllBits, 0x72, &verify_at_address<at88::verify>, 12600, 0},
    {18, 18, kAllBits, 0x82, &verify_at_address<at88::verify>, 12624, 0},
    // type 21: any 3-byte password; the high nibble numbers it (at1608::verify)
    {21, 21, kLowNibble, 0x03, &verify_numbered<at1608::verify>, kNoAddress, 3},
};

constexpr std::array<Route, 256> make_routes() {
    std::array<Route, 256> r{};
    // 8: two-wire bus card, device byte 0xA2 (eeprom::one_byte::read, eeprom::one_byte::write, its reset)
    r[8] = Route{.read_bin = &eeprom::one_byte::read, .write_bin = &eeprom::one_byte::write, .reset = &eeprom::one_byte::reset};
    // 9: SLE4428 kind: sle4428::read, sle4428::write, sle4428::read_protected,
    //    sle4428::write_protected; change_pin = store_code_at<sle4428::write, 0x3FE, 2>
    r[9] = Route{.read_bin = &sle4428::read,
                 .write_bin = &sle4428::write,
                 .read_bin_p = &sle4428::read_protected,
                 .write_bin_p = &data_required<sle4428::write_protected>,
                 .verify_refused = kSwBadParameter,
                 .pin_key = kKeyCode,
                 .pin_refused = kSwBadParameter,
                 .pin_verifies_first = true,
                 .change_pin = &store_code_at<sle4428::write, sle4428::kCodeAddress, sle4428::kCodeBytes>,
                 .common_reset = true};
    // 10: SLE4442 kind: sle4442::read, sle4442::write, sle4442::read_protected,
    //     sle4442::write_protected; change_pin = change_code_with_length<sle4442::change_code, 3>
    r[10] = Route{.read_bin = &sle4442::read,
                  .write_bin = &sle4442::write,
                  .read_bin_p = &sle4442::read_protected,
                  .write_bin_p = &data_required<sle4442::write_protected>,
                  .verify_refused = kSwBadParameter,
                  .pin_key = kKeyCode10,
                  .pin_refused = kSwBadParameter,
                  .pin_verifies_first = true,
                  .change_pin = &change_code_with_length<sle4442::change_code, sle4442::kCodeBytes>,
                  .common_reset = true};
    // 11: 416-bit protected memory card: type11::read, type11::write_bytes,
    //     type11::read_bits, type11::write_bits, type11::erase_bit, change_pin = type11::change_code
    //     The whole length is judged first (type11::write): its low byte
    //     alone would make 300 a write of 44 bytes; lengths 1 to 52 are the
    //     same either way.
    r[11] = Route{.read_bin = &type11::read,
                  .write_bin = &type11::write,
                  .read_bit = &type11::read_bits,
                  .write_bit = &type11::write_bits,
                  .erase_bit = &type11::erase_bit,
                  .verify_refused = kType11VerifyRefused,
                  .pin_key = kKeyCode,
                  .pin_refused = kSwBadParameter,
                  .change_pin = &type11::change_code,
                  .common_reset = true};
    // 12, 13: 128-bit memory cards: type12::read, type12::read_bits,
    //         type12::write_bits, type12::erase_bit
    //         The whole bit address goes on: its low byte alone would read bit 5
    //         for 261; the addresses on the card are the same either way.
    for (int t = 12; t <= 13; ++t)
        r[t] = Route{.read_bin = &type12::read,
                     .read_bit = &type12::read_bits,
                     .write_bit = &type12::write_bits,
                     .erase_bit = &type12::erase_bit,
                     .common_reset = true};
    // 14 to 18: AT88 protected memory cards: at88::read (not 17), at88::write_words on 14 to 16,
    //           at88::write_bytes on 18, address_only<at88::program_bit>, at88::read_bits, at88::write_bits,
    //           at88::erase_bit; change_pin = at88::change_code (word writes 14 to 17, byte writes 18)
    for (int t = 14; t <= 18; ++t)
        r[t] = Route{.read_bin = t == 17 ? nullptr : &at88::read,
                     .write_bin = t == 17 ? nullptr : t == 18 ? &at88::write_bytes : &at88::write_words,
                     .write_bin_p = &address_only<at88::program_bit>,
                     .read_bit = &at88::read_bits,
                     .write_bit = &at88::write_bits,
                     .erase_bit = &at88::erase_bit,
                     .verify_refused = kSwNoAnswer,
                     .pin_key = kKeyCode,
                     .pin_refused = kSwBadParameter,
                     .change_pin = t == 18 ? &at88::change_code_bytes : &at88::change_code_words,
                     .common_reset = true};
    // 19: two-wire bus card, device byte 0xA0: eeprom::two_byte::read, eeprom::two_byte::write, its reset
    r[19] = Route{.read_bin = &eeprom::two_byte::read, .write_bin = &eeprom::two_byte::write, .reset = &eeprom::two_byte::reset};
    // 20: three-wire serial DataFlash card: dataflash::read, dataflash::write, its reset (also detection's probe)
    r[20] = Route{.read_bin = &dataflash::read, .write_bin = &dataflash::write, .reset = &dataflash::reset};
    // 21: AT88SC1608: at1608::read, at1608::write, handle_only<at1608::burn_fuse>, at1608::reset
    r[21] = Route{.read_bin = &at1608::read,
                  .write_bin = &at1608::write,
                  .write_bin_p = &handle_only<at1608::burn_fuse>,
                  .verify_refused = kSwBadParameter,
                  .reset = &at1608::reset};
    return r;
}

constexpr std::array<Route, 256> kRoutes = make_routes();

std::atomic<uint8_t> g_fuse_pin_flag{1};

}  // namespace

const Route& route(uint8_t card_type) { return kRoutes[card_type]; }

const VerifyKey* verify_key(uint8_t card_type, uint8_t key_code) {
    for (const VerifyKey& k : kVerifyKeys)
        if (card_type >= k.first_type && card_type <= k.last_type && (key_code & k.key_mask) == k.key_value)
            return &k;
    return nullptr;
}

bool open_card(int handle, ReaderHandle** record, uint8_t* card_type) {
    ReaderHandle* found = registry::find(handle);
    if (found == nullptr) return false;
    uint8_t type = kCardTypeUnknown;
    if (!platform::run_guarded([&] { type = *static_cast<volatile uint8_t*>(&found->card_type); })) return false;
    *record = found;
    *card_type = type;
    return true;
}

int verify(ReaderHandle* record, uint8_t card_type, uint8_t key_code, uint8_t* code) {
    const VerifyKey* key = verify_key(card_type, key_code);
    if (key == nullptr) return route(card_type).verify_refused;
    return run_verify(record, *key, key_code, code);
}

int run_verify(ReaderHandle* record, const VerifyKey& key, uint8_t key_code, uint8_t* code) {
    if (key.verify == nullptr) return kSwNoAnswer;
    if (code == nullptr) return kSwFailed;  // no code to present: nothing is sent
    // Procedures that deliver no attempts value leave this 0, and 0 is what
    // the caller then finds in byte 0.
    uint8_t attempts = 0;
    const VerifyCall call{key_code, key.address, key.key_bytes, code, &attempts};
    const int status = key.verify(record, call);
    if (status == kSwOk) code[0] = attempts;
    return status;
}

int change_pin(ReaderHandle* record, const Route& r, const VerifyKey* key, uint8_t key_code, const uint8_t* old_code,
               const uint8_t* new_code) {
    if (r.pin_key < 0) return kSwNoAnswer;
    if (key_code != r.pin_key) return r.pin_refused;
    if (r.change_pin == nullptr) return kSwNoAnswer;
    if (old_code == nullptr || new_code == nullptr) return kSwFailed;  // nothing is sent
    if (r.pin_verifies_first) {
        if (key == nullptr) return kSwNoAnswer;
        // The old code is presented as MEM_verify would present it, from a
        // copy: the caller's old code is not ours to overwrite, and the
        // attempts value is not passed back.
        uint8_t copy[16] = {};
        const int length = key_code & 0x0F;
        for (int i = 0; i < length; ++i) copy[i] = old_code[i];
        const int status = run_verify(record, *key, key_code, copy);
        if (status != kSwOk) return status;
    }
    return r.change_pin(record, old_code, new_code);
}

int fuse_pin_flag() { return g_fuse_pin_flag.load(std::memory_order_relaxed); }
void set_fuse_pin_flag(bool on) { g_fuse_pin_flag.store(on ? 1 : 0, std::memory_order_relaxed); }

}  // namespace tarniv::mem

using namespace tarniv;
using namespace tarniv::mem;

namespace {

// The common frame around one cell of the routing table: `pick` chooses the
// procedure from the row, `call` runs it. `buffer` is the export's byte
// buffer: a null one is refused with 0xFFFF before the procedure runs (the
// answer a fault on it would have had), so no family ever sees one.
template <class Pick, class Call>
int dispatch(int handle, const void* buffer, Pick pick, Call call) {
    const MemCall c(handle);
    if (!c.open()) return kSwFailed;
    const auto procedure = pick(route(c.card_type()));
    if (procedure == nullptr) return kSwNoAnswer;
    if (buffer == nullptr) return kSwFailed;
    return c.finish(call(procedure, c.record()));
}

// The frame's own stand-in buffer for the calls it does not judge by theirs:
// MEM_erase_bit takes none, and MEM_write_bin_p leaves it to the row.
constexpr uint8_t kNoBuffer = 0;

}  // namespace

extern "C" {

TARNIV_API int TARNIV_STDCALL MEM_read_bin(int handle, int address, int length, unsigned char* buffer) {
    return dispatch(
        handle, buffer, [](const Route& r) { return r.read_bin; },
        [&](ReadBytesFn f, ReaderHandle* record) { return f(record, address, length, buffer); });
}

TARNIV_API int TARNIV_STDCALL MEM_write_bin(int handle, int address, int length, const unsigned char* data) {
    return dispatch(
        handle, data, [](const Route& r) { return r.write_bin; },
        [&](WriteBytesFn f, ReaderHandle* record) { return f(record, address, length, data); });
}

TARNIV_API int TARNIV_STDCALL MEM_read_bin_p(int handle, int address, int length, unsigned char* buffer) {
    return dispatch(
        handle, buffer, [](const Route& r) { return r.read_bin_p; },
        [&](ReadBytesFn f, ReaderHandle* record) { return f(record, address, length, buffer); });
}

TARNIV_API int TARNIV_STDCALL MEM_write_bin_p(int handle, int address, int length, const unsigned char* data) {
    // Several types take no data here (address only, handle only): the row's
    // procedure says whether a null data pointer is refused (data_required).
    return dispatch(
        handle, &kNoBuffer, [](const Route& r) { return r.write_bin_p; },
        [&](WriteBytesFn f, ReaderHandle* record) { return f(record, address, length, data); });
}

TARNIV_API int TARNIV_STDCALL MEM_read_bit(int handle, int bit_address, int count, unsigned char* bits) {
    return dispatch(
        handle, bits, [](const Route& r) { return r.read_bit; },
        [&](ReadBitsFn f, ReaderHandle* record) { return f(record, bit_address, count, bits); });
}

TARNIV_API int TARNIV_STDCALL MEM_write_bit(int handle, int bit_address, int count, const unsigned char* bits) {
    return dispatch(
        handle, bits, [](const Route& r) { return r.write_bit; },
        [&](WriteBitsFn f, ReaderHandle* record) { return f(record, bit_address, count, bits); });
}

TARNIV_API int TARNIV_STDCALL MEM_erase_bit(int handle, int bit_address) {
    return dispatch(
        handle, &kNoBuffer, [](const Route& r) { return r.erase_bit; },
        [&](EraseBitFn f, ReaderHandle* record) { return f(record, bit_address); });
}

TARNIV_API int TARNIV_STDCALL MEM_verify(int handle, int key_code, unsigned char* code) {
    const MemCall c(handle);
    if (!c.open()) return kSwFailed;
    return c.finish(verify(c.record(), c.card_type(), static_cast<uint8_t>(key_code), code));
}

TARNIV_API int TARNIV_STDCALL MEM_change_pin(int handle, int key_code, const unsigned char* old_code,
                                             const unsigned char* new_code) {
    const MemCall c(handle);
    if (!c.open()) return kSwFailed;
    const uint8_t key = static_cast<uint8_t>(key_code);
    const uint8_t type = c.card_type();
    return c.finish(change_pin(c.record(), route(type), verify_key(type, key), key, old_code, new_code));
}

// MEM_AT1608_Auth is in auth.cpp beside this file; its procedure is the family's.

TARNIV_API int TARNIV_STDCALL MEM_AT88_SetFusepin(int value) {
    set_fuse_pin_flag((value & 0xFF) != 0);
    return kSwOk;
}

}  // extern "C"
