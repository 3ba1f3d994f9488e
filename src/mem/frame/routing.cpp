// SPDX-License-Identifier: MIT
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
#include <span>

#include "link/status.h"
#include "mem/families/at1608/at1608.h"
#include "mem/families/at88/at88.h"
#include "mem/families/dataflash/dataflash.h"
#include "mem/families/eeprom/eeprom.h"
#include "mem/families/registry.h"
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
// The facts of every key row (which key codes, the code's card address, the
// key's length) are the families' descriptors'; here each row gets the
// procedure that serves it, in the order of its family's rows.
constexpr VerifyFn kSle4442Keys[] = {
    &verify_with_length<sle4442::verify>,  // its 3-byte code
};
constexpr VerifyFn kSle4428Keys[] = {
    &verify_code_only<sle4428::verify>,  // its one 2-byte code
};
constexpr VerifyFn kType11Keys[] = {
    &verify_code_only<type11::verify>,        // the code
    &verify_at_address<type11::verify_erase_key>,  // the erase key at byte address 40
};
constexpr VerifyFn kAt1608Keys[] = {
    &verify_numbered<at1608::verify>,  // any 3-byte password; the high nibble numbers it
};
constexpr VerifyFn kAt88Keys[] = {
    // types 14 to 17: the code, erase key 1, erase key 2, erase key 2 counted
    &verify_at_address<at88::verify>,
    &verify_at_address_with_length<at88::verify_erase_key>,
    &verify_at_address_with_length<at88::verify_erase_key>,
    &verify_at_address<at88::verify_erase_key_counted>,
    // type 18: nine codes
    &verify_at_address<at88::verify>, &verify_at_address<at88::verify>,
    &verify_at_address<at88::verify>, &verify_at_address<at88::verify>,
    &verify_at_address<at88::verify>, &verify_at_address<at88::verify>,
    &verify_at_address<at88::verify>, &verify_at_address<at88::verify>,
    &verify_at_address<at88::verify>,
};

struct KeyProcedures {
    const family::Descriptor* family;
    std::span<const VerifyFn> verify;
};
constexpr KeyProcedures kKeyProcedures[] = {
    {&sle4442::kDescriptor, kSle4442Keys}, {&sle4428::kDescriptor, kSle4428Keys},
    {&type11::kDescriptor, kType11Keys},   {&at1608::kDescriptor, kAt1608Keys},
    {&at88::kDescriptor, kAt88Keys},
};

constexpr std::span<const VerifyFn> key_procedures(const family::Descriptor* d) {
    for (const KeyProcedures& k : kKeyProcedures)
        if (k.family == d) return k.verify;
    return {};
}

// Every key row of every registered family has its procedure, and no family
// has more procedures than rows.
constexpr bool keys_bound() {
    for (const family::Descriptor* d : family::kFamilies) {
        const auto verify = key_procedures(d);
        if (verify.size() != d->keys.size()) return false;
        for (VerifyFn f : verify)
            if (f == nullptr) return false;
    }
    for (const KeyProcedures& k : kKeyProcedures) {
        bool registered = false;
        for (const family::Descriptor* d : family::kFamilies) registered = registered || d == k.family;
        if (!registered) return false;
    }
    return true;
}
static_assert(keys_bound(), "a key row of a registered family has no procedure (or one too many)");

constexpr auto make_verify_keys() {
    std::array<VerifyKey, family::key_row_count()> rows{};
    size_t n = 0;
    for (const family::Descriptor* d : family::kFamilies) {
        const auto verify = key_procedures(d);
        for (size_t i = 0; i < d->keys.size(); ++i) {
            const family::KeyRow& k = d->keys[i];
            rows[n++] = VerifyKey{k.first_type, k.last_type, k.key_mask, k.key_value, verify[i], k.address,
                                  k.key_bytes};
        }
    }
    return rows;
}

constexpr auto kVerifyKeys = make_verify_keys();

// ---- the routes ----
//
// The procedures of each type; its facts (the code it changes, the statuses
// of refused key codes, the reset it takes) come from its descriptor.
constexpr std::array<Route, 256> procedures() {
    std::array<Route, 256> r{};
    // Every row assigned one by one: without it, GCC 12 wrote the rows no
    // type sets into the object file as zeros (0 for their refusals, not
    // 0x6FF0), while the same rows read right at compile time.
    for (Route& row : r) row = Route{};
    // 8: two-wire bus card, device byte 0xA2 (eeprom::one_byte::read, eeprom::one_byte::write, its reset)
    r[8] = Route{.read_bin = &eeprom::one_byte::read, .write_bin = &eeprom::one_byte::write, .reset = &eeprom::one_byte::reset};
    // 9: SLE4428 kind: the new code stored at its place in the card after the verification
    r[9] = Route{.read_bin = &sle4428::read,
                 .write_bin = &sle4428::write,
                 .read_bin_p = &sle4428::read_protected,
                 .write_bin_p = &data_required<sle4428::write_protected>,
                 .change_pin = &store_code_at<sle4428::write, sle4428::kCodeAddress, sle4428::kCodeBytes>};
    // 10: SLE4442 kind: the new code written after the verification
    r[10] = Route{.read_bin = &sle4442::read,
                  .write_bin = &sle4442::write,
                  .read_bin_p = &sle4442::read_protected,
                  .write_bin_p = &data_required<sle4442::write_protected>,
                  .change_pin = &change_code_with_length<sle4442::change_code, sle4442::kCodeBytes>};
    // 11: 416-bit protected memory card. The whole length is judged first
    //     (type11::write): its low byte alone would make 300 a write of 44
    //     bytes; lengths 1 to 52 are the same either way.
    r[11] = Route{.read_bin = &type11::read,
                  .write_bin = &type11::write,
                  .read_bit = &type11::read_bits,
                  .write_bit = &type11::write_bits,
                  .erase_bit = &type11::erase_bit,
                  .change_pin = &type11::change_code};
    // 12, 13: 128-bit memory cards. The whole bit address goes on: its low
    //         byte alone would read bit 5 for 261; the addresses on the card
    //         are the same either way.
    for (int t = 12; t <= 13; ++t)
        r[t] = Route{.read_bin = &type12::read,
                     .read_bit = &type12::read_bits,
                     .write_bit = &type12::write_bits,
                     .erase_bit = &type12::erase_bit};
    // 14 to 18: AT88 protected memory cards: no byte access on 17, word writes
    //           on 14 to 16 and byte writes on 18 (the code change likewise)
    for (int t = 14; t <= 18; ++t)
        r[t] = Route{.read_bin = t == 17 ? nullptr : &at88::read,
                     .write_bin = t == 17 ? nullptr : t == 18 ? &at88::write_bytes : &at88::write_words,
                     .write_bin_p = &address_only<at88::program_bit>,
                     .read_bit = &at88::read_bits,
                     .write_bit = &at88::write_bits,
                     .erase_bit = &at88::erase_bit,
                     .change_pin = t == 18 ? &at88::change_code_bytes : &at88::change_code_words};
    // 19: two-wire bus card, device byte 0xA0
    r[19] = Route{.read_bin = &eeprom::two_byte::read, .write_bin = &eeprom::two_byte::write, .reset = &eeprom::two_byte::reset};
    // 20: three-wire serial DataFlash card (its reset is also detection's probe)
    r[20] = Route{.read_bin = &dataflash::read, .write_bin = &dataflash::write, .reset = &dataflash::reset};
    // 21: AT88SC1608: the fuse burn takes the record alone
    r[21] = Route{.read_bin = &at1608::read,
                  .write_bin = &at1608::write,
                  .write_bin_p = &handle_only<at1608::burn_fuse>,
                  .reset = &at1608::reset,
                  .recover = &at1608::recover_bus};
    return r;
}

constexpr bool serves_anything(const Route& r) {
    return r.read_bin || r.write_bin || r.read_bin_p || r.write_bin_p || r.read_bit || r.write_bit || r.erase_bit ||
           r.change_pin || r.reset;
}

constexpr std::array<Route, 256> make_routes() {
    std::array<Route, 256> r = procedures();
    family::for_each_type([&](const family::Descriptor&, const family::TypeInfo& t) {
        Route& row = r[t.code];
        row.verify_refused = t.verify_refused;
        row.pin_key = t.code_key;
        row.pin_refused = t.change_refused;
        row.pin_verifies_first = t.change_verifies_first;
        row.common_reset = t.reset == family::Reset::kCommon;
    });
    return r;
}

// A route for every registered type and for nothing else; a type that resets
// itself has its reset, one that changes a code has its change.
constexpr bool routes_match_registry() {
    const std::array<Route, 256> r = procedures();
    for (int code = 0; code < 256; ++code) {
        const family::TypeInfo* t = family::type_info(static_cast<uint8_t>(code));
        if ((t != nullptr) != serves_anything(r[code])) return false;
        if (t == nullptr) continue;
        if ((t->reset == family::Reset::kOwn) != (r[code].reset != nullptr)) return false;
        if ((t->code_key >= 0) != (r[code].change_pin != nullptr)) return false;
    }
    return true;
}
static_assert(routes_match_registry(), "a registered type without its route, or a route without a registered type");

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
