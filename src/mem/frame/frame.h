// SPDX-License-Identifier: MIT
// The memory-card frame: what every MEM_ export shares, and the tables that
// send each call to the procedure of the card family named by the handle's
// `card_type`.
//
// How a family plugs in
// ---------------------
// A family procedure takes the open record first and the export's arguments
// after it, unchanged, and returns its status word:
//
//     int sle4442::read(ReaderHandle*, int address, int length, uint8_t* buffer);   // ReadBytesFn
//     int sle4442::write(ReaderHandle*, int address, int length, const uint8_t* data); // WriteBytesFn
//     int type11::read_bits(ReaderHandle*, int bit_address, int count, uint8_t* bits);    // ReadBitsFn
//     int type11::erase_bit(ReaderHandle*, int bit_address);                              // EraseBitFn
//
// It goes into its type's row of `kRoutes` (routing.cpp), one row per type
// code, one pointer per operation; a null pointer answers 0x6FF0 without an
// exchange. The type itself is registered by its family's descriptor
// (mem/families/<family>/descriptor.h, listed in mem/families/registry.h):
// the facts of a row (the code key, the refusals, the reset kind) are the
// descriptor's, and the build fails for a registered type without a row. Where a row passes the arguments on changed, the pointer is one of
// the adapters below, instantiated with the family procedure:
//
//     .write_bin_p = &address_only<at88::program_bit>,      // int at88::program_bit(ReaderHandle*, int address)
//     .write_bin_p = &handle_only<at1608::burn_fuse>,       // int at1608::burn_fuse(ReaderHandle*)
//
// Types 11, 12 and 13 get the whole length and bit address: passed on as
// their low byte, 300 bytes became 44 and bit 261 became bit 5, reported as
// success. The low-byte adapters stay for a row that would need them.
//
// Code verification goes through `kVerifyKeys` (routing.cpp): one row per
// accepted key code, carrying the card address of the code and the key length
// where the table fixes them; those facts are the descriptor's key rows, and
// routing.cpp gives each row its procedure (`kKeyProcedures`). Its pointer is a VerifyFn; the family's own
// verification goes in through one of the verify adapters below:
//
//     int sle4442::verify(ReaderHandle*, int length, const uint8_t* code, uint8_t* attempts);
//         .verify = &verify_with_length<sle4442::verify>          (row of type 10: length 3)
//     int sle4428::verify(ReaderHandle*, const uint8_t* code, uint8_t* attempts);
//         .verify = &verify_code_only<sle4428::verify>
//     int at88::verify(ReaderHandle*, int bit_address, const uint8_t* code, uint8_t* attempts);
//         .verify = &verify_at_address<at88::verify>
//     int at1608::verify(ReaderHandle*, int password, const uint8_t* code, uint8_t* attempts);
//         .verify = &verify_numbered<at1608::verify>
//
// `attempts` points at a byte that is 0 when the procedure starts; what the
// procedure leaves there replaces byte 0 of the caller's code buffer on 0x9000.
//
// Code change: the row's `change_pin` (a ChangePinFn) and the key code the
// type accepts. Types 9 and 10 verify the old code first through the key
// table, exactly as MEM_verify would, and their `change_pin` then only stores
// the new code:
//
//         .change_pin = &store_code_at<sle4428::write, 0x3FE, 2>        (type 9)
//         .change_pin = &change_code_with_length<sle4442::change_code, 3>     (type 10)
//
// The other types' `change_pin` does the whole change (type11::change_code,
// at88::change_code with word writes on 14 to 17 and byte writes on 18).
//
// Reset: the row's `reset` (a ResetFn, (record, out length, out answer bytes)
// → 0x9000 when the card answered as the family expects) serves types 8, 19,
// 20 and 21 in MEM_Reset; the row of type 20 also serves as the type-20 probe
// of detection. Types 9 to 18 use the common reset of the frame (flag
// `common_reset`, from the descriptor's reset kind). Without a reset procedure a family reset answers 0x6FF0,
// a reset that failed.
#pragma once

#include <cstdint>

#include "link/handle.h"

namespace tarniv::mem {

// ---- family procedure types ----

using ReadBytesFn = int (*)(ReaderHandle*, int address, int length, uint8_t* buffer);
using WriteBytesFn = int (*)(ReaderHandle*, int address, int length, const uint8_t* data);
using ReadBitsFn = int (*)(ReaderHandle*, int bit_address, int count, uint8_t* bits);
using WriteBitsFn = int (*)(ReaderHandle*, int bit_address, int count, const uint8_t* bits);
using EraseBitFn = int (*)(ReaderHandle*, int bit_address);
// The family's own shapes behind the adapters.
using AddressOnlyFn = int (*)(ReaderHandle*, int address);
using HandleOnlyFn = int (*)(ReaderHandle*);

// One code verification. `key_code` is the low byte the caller gave;
// `address` and `key_bytes` come from the key table row (-1 / 0 where the row
// names none). `code` is the caller's buffer; `attempts` the byte described above.
struct VerifyCall {
    uint8_t key_code;
    int address;
    int key_bytes;
    uint8_t* code;
    uint8_t* attempts;
};
using VerifyFn = int (*)(ReaderHandle*, const VerifyCall&);

using ChangePinFn = int (*)(ReaderHandle*, const uint8_t* old_code, const uint8_t* new_code);
using ResetFn = int (*)(ReaderHandle*, uint8_t* length, uint8_t* answer);
using RecoverFn = int (*)(ReaderHandle*);

// ---- argument adaptations of the routing table ----

// The length goes on as its low byte.
template <WriteBytesFn F>
int length_low_byte(ReaderHandle* record, int address, int length, const uint8_t* data) {
    return F(record, address, length & 0xFF, data);
}
// The bit address goes on as its low byte.
template <ReadBitsFn F>
int bit_address_low_byte(ReaderHandle* record, int bit_address, int count, uint8_t* bits) {
    return F(record, bit_address & 0xFF, count, bits);
}
// MEM_write_bin_p on the types whose procedure takes the data (value and flag
// pairs): a null data pointer is refused with 0xFFFF before anything is sent.
// The types that take no data there (address only, handle only) accept one.
template <WriteBytesFn F>
int data_required(ReaderHandle* record, int address, int length, const uint8_t* data) {
    if (data == nullptr) return 0xFFFF;
    return F(record, address, length, data);
}
// MEM_write_bin_p on types 14 to 18: only the address goes on.
template <AddressOnlyFn F>
int address_only(ReaderHandle* record, int address, int, const uint8_t*) {
    return F(record, address);
}
// MEM_write_bin_p on type 21: only the record goes on.
template <HandleOnlyFn F>
int handle_only(ReaderHandle* record, int, int, const uint8_t*) {
    return F(record);
}

// ---- the family shapes of code verification and code change ----

// A verification that takes the code's length: sle4442::verify(record, 3, code, attempts).
template <int (*F)(ReaderHandle*, int length, const uint8_t* code, uint8_t* attempts)>
int verify_with_length(ReaderHandle* record, const VerifyCall& call) {
    return F(record, call.key_bytes, call.code, call.attempts);
}
// One that takes the code alone: sle4428::verify, type11::verify.
template <int (*F)(ReaderHandle*, const uint8_t* code, uint8_t* attempts)>
int verify_code_only(ReaderHandle* record, const VerifyCall& call) {
    return F(record, call.code, call.attempts);
}
// One that takes the code's card address: at88::verify, at88::verify_erase_key_counted,
// type11::verify_erase_key.
template <int (*F)(ReaderHandle*, int address, const uint8_t* code, uint8_t* attempts)>
int verify_at_address(ReaderHandle* record, const VerifyCall& call) {
    return F(record, call.address, call.code, call.attempts);
}
// One that takes the address and the key's length: at88::verify_erase_key.
template <int (*F)(ReaderHandle*, int address, int key_bytes, const uint8_t* code, uint8_t* attempts)>
int verify_at_address_with_length(ReaderHandle* record, const VerifyCall& call) {
    return F(record, call.address, call.key_bytes, call.code, call.attempts);
}
// One that takes the high nibble of the key code as the code's number: at1608::verify.
template <int (*F)(ReaderHandle*, int number, const uint8_t* code, uint8_t* attempts)>
int verify_numbered(ReaderHandle* record, const VerifyCall& call) {
    return F(record, call.key_code >> 4, call.code, call.attempts);
}

// Type 9's code change after the verification: the new code written at its
// place in the card, sle4428::write(record, 0x3FE, 2, new code).
template <int (*F)(ReaderHandle*, int address, int length, const uint8_t* data), int Address, int Length>
int store_code_at(ReaderHandle* record, const uint8_t*, const uint8_t* new_code) {
    return F(record, Address, Length, new_code);
}
// Type 10's: sle4442::change_code(record, 3, new code).
template <int (*F)(ReaderHandle*, int length, const uint8_t* new_code), int Length>
int change_code_with_length(ReaderHandle* record, const uint8_t*, const uint8_t* new_code) {
    return F(record, Length, new_code);
}

// ---- the tables ----

struct Route {
    ReadBytesFn read_bin = nullptr;
    WriteBytesFn write_bin = nullptr;
    ReadBytesFn read_bin_p = nullptr;
    WriteBytesFn write_bin_p = nullptr;
    ReadBitsFn read_bit = nullptr;
    WriteBitsFn write_bit = nullptr;
    EraseBitFn erase_bit = nullptr;
    // MEM_verify with a key code that no row of the key table gives this type.
    int verify_refused = 0x6FF0;
    // MEM_change_pin: the one key code accepted (-1: the type changes no code,
    // 0x6FF0), the status for any other, and whether the old code is verified
    // through the key table before `change_pin` runs.
    int pin_key = -1;
    int pin_refused = 0x6FF0;
    bool pin_verifies_first = false;
    ChangePinFn change_pin = nullptr;
    // MEM_Reset: the common reset of types 9 to 18, or the family's own.
    bool common_reset = false;
    ResetFn reset = nullptr;
    // After a call whose link failed part-way, the way back to a known card
    // state where the family has one of its own that keeps the session (else
    // its reset, as above).
    RecoverFn recover = nullptr;
};

struct VerifyKey {
    uint8_t first_type, last_type;  // the types this row serves
    uint8_t key_mask, key_value;    // it takes the key codes k with (k & key_mask) == key_value
    VerifyFn verify;                // null: family not built, 0x6FF0 without an exchange
    int address;                    // the code's card address, -1 where the family knows it
    int key_bytes;                  // bytes of the key where the row fixes it, else 0
};

// The route of a type code (every code has one; codes no family serves have an empty row).
const Route& route(uint8_t card_type);
// The key table row for (type, key code), or nullptr.
const VerifyKey* verify_key(uint8_t card_type, uint8_t key_code);

// ---- the common frame ----

// MEM_verify after the frame's checks: the key table lookup, the refusal of
// other key codes, the procedure, and the attempts value into byte 0 of `code`.
int verify(ReaderHandle* record, uint8_t card_type, uint8_t key_code, uint8_t* code);
// One key table row's verification: 0x6FF0 without a procedure; on 0x9000 the
// attempts value replaces byte 0 of `code`, otherwise `code` stays as the
// procedure left it.
int run_verify(ReaderHandle* record, const VerifyKey& key, uint8_t key_code, uint8_t* code);
// MEM_change_pin after the frame's checks, for the type's row and the key
// table row of (type, key code) (nullptr where there is none).
int change_pin(ReaderHandle* record, const Route& r, const VerifyKey* key, uint8_t key_code, const uint8_t* old_code,
               const uint8_t* new_code);

// Detection (MEM_GetType after its handle check) for a record already found.
int detect(int handle, ReaderHandle* record, uint8_t* type_code);

// The process's fuse-pin flag of the AT88 family (initially 1), read by that
// family each time it builds a program; MEM_AT88_SetFusepin sets it.
int fuse_pin_flag();
void set_fuse_pin_flag(bool on);

}  // namespace tarniv::mem
