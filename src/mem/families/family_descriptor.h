// SPDX-License-Identifier: MIT
// What a card family's descriptor says: the facts about its types that the
// frame, detection, the tool, the trace formatter and the virtual reader's
// model list all read, in one place per family (its folder's descriptor.h)
// and one list of families (registry.h).
//
// A descriptor is plain constexpr data: no procedure, no library type, no
// link to the library. The tool and the virtual reader include it without
// linking anything of the library's insides; the routing table binds these
// facts to the family's procedures (mem/frame/routing.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "../../link/status.h"
#include "tarniv.h"

namespace tarniv::mem::family {

// How MEM_Reset resets a type.
enum class Reset : uint8_t {
    kCommon,  // the frame's common reset (reset pulse, four answer bytes)
    kOwn,     // the family's own reset procedure (the route's `reset`)
};

// How detection names a type.
enum class Detect : uint8_t {
    kHeader,    // by the first two answer-to-reset bytes (`headers`)
    kBusProbe,  // silent at reset; acknowledges the two-wire device byte `probe_device`
    kOwnReset,  // silent at reset and on the bus; answers its own reset (detection's last probe)
    kForced,    // never detected: only MEM_SetType names it
};

// A status word the family answers, with what it means there.
struct StatusWord {
    int value;
    std::string_view name;
    std::string_view meaning;
};

// One row of the key table: the key codes k with (k & key_mask) == key_value
// on types first_type to last_type.
struct KeyRow {
    uint8_t first_type, last_type;  // type codes and key codes: tarniv.h's TARNIV_TYPE_ and TARNIV_KEY_
    uint8_t key_mask, key_value;
    std::string_view names;  // what the key code names on the card
    int address;             // the code's card address, -1 where the family knows it
    int key_bytes;           // bytes of the key where the row fixes it, else 0
};
inline constexpr int kNoAddress = -1;

// Address and length limits of one type as the caller sees them (0: the type
// has no such space).
struct Limits {
    int bytes = 0;       // byte addresses 0 to bytes - 1 (MEM_read_bin and its kin)
    int bits = 0;        // bit addresses 0 to bits - 1 (MEM_read_bit and its kin)
    int page_bytes = 0;  // a call costs whole pages of this size (the tool steps on page borders)
};

// One type code.
struct TypeInfo {
    uint8_t code;
    std::string_view name;           // what the tool calls it
    std::span<const uint16_t> headers = {};  // first answer byte << 8 | second (Detect::kHeader)
    Detect detect = Detect::kHeader;
    uint8_t probe_device = 0;        // Detect::kBusProbe: the device byte as the card reads it
    int probe_rank = 0;              // Detect::kBusProbe: lower ranks are probed first
    Reset reset = Reset::kCommon;
    Limits limits = {};
    // The key code of the type's one code: what MEM_change_pin accepts and the
    // tool's --code presents (-1: the type has none).
    int code_key = -1;
    // MEM_change_pin presents the old code through the key table first, as
    // MEM_verify would, before the family stores the new one.
    bool change_verifies_first = false;
    // What MEM_verify answers for a key code no row gives the type, and
    // MEM_change_pin for a key code other than `code_key`.
    int verify_refused = kSwNoAnswer;
    int change_refused = kSwNoAnswer;
    // The virtual reader's model of this type ("" for none) and its summary line.
    std::string_view model = {};
    std::string_view model_summary = {};
    // A card image of that model to start from, in the source tree ("" for none).
    std::string_view sample = {};
};

// ---- what the trace formatter hides ----
//
// Each family names the kind of rule that covers its secrets and gives that
// kind's parameters; the formatter (emu/link/line_text.cpp) implements the
// kinds. A family with a key row must name a kind other than kNoSecrets.

enum class MaskKind : uint8_t {
    // Nothing the card holds is secret.
    kNoSecrets,
    // A card command (the first SEND data byte of a program) says the SEND
    // data after it are code bytes; another makes the replies secret until a
    // program sends the next command.
    kCommandCompare,
    // As kCommandCompare, with the command's address bits above its control
    // bits: writes and reads are followed by address, and the bytes from the
    // code's address on are secret.
    kAddressedCode,
    // A two-wire card whose commands stand on the line bit-reversed: a
    // password command masks what follows it, writes to secret configuration
    // bytes and authentication responses make the next program's SEND data
    // secret, configuration reads make the replies secret.
    kReversedCommands,
    // A counter card whose programs open with the fuse line: presentations
    // are masked, the address counter is followed and the bits of
    // `secret_bits` are hidden wherever a program reads or writes them.
    kFuseLineCounter,
    // A counter card given its code by SENDs made with the clock high; from
    // its header program on, its address counter (of `counter_bits` bits) is
    // followed and programs on `secret_bits` are hidden whole.
    kPulsedCounter,
};

struct BitRange {
    long first, end;  // [first, end)
    constexpr bool holds(long bit) const { return bit >= first && bit < end; }
};

struct MaskRule {
    MaskKind kind;
    std::string_view why;  // what is secret and why this rule covers it
    // kCommandCompare, kAddressedCode: first SEND bytes after which every SEND
    // data byte is a code byte (compared under `command_mask`).
    uint8_t command_mask = 0xFF;
    std::span<const uint8_t> compare_commands = {};
    // kAddressedCode: the line the card's command entry raises before the
    // command's first SEND (-1: none). A program that does not raise it is no
    // command of this card, whatever its first byte: the two-wire cards'
    // commands share the low bits of the compare control on the line.
    int command_entry_line = -1;
    // kCommandCompare: the command whose following replies are secret (-1: none).
    int secret_reply_command = -1;
    // kAddressedCode: the controls of a write, of a read (one reply byte per
    // card byte) and of a read with protection bits (two per card byte), and
    // the first card address of the code.
    std::span<const uint8_t> write_controls = {};
    int read_control = -1;
    int read_pairs_control = -1;
    int code_address = -1;
    // kReversedCommands: the commands as the card reads them, and the
    // configuration addresses that hold secrets; configuration reads below
    // `readable_config_end` make their replies secret.
    int password_command = -1;
    int write_config_command = -1;
    int read_config_command = -1;
    int auth_response_command = -1;
    std::span<const BitRange> secret_config = {};
    int readable_config_end = 0;
    // kFuseLineCounter, kPulsedCounter: the secret bits, and the size of the
    // counter (kPulsedCounter: it wraps there).
    std::span<const BitRange> secret_bits = {};
    long counter_bits = 0;
    // kPulsedCounter: the header program that puts the counter on bit 0.
    std::span<const uint8_t> header_program = {};
};

// ---- the descriptor ----

struct Descriptor {
    std::string_view family;  // the folder name
    std::string_view summary;
    std::span<const TypeInfo> types;
    std::span<const KeyRow> keys = {};
    std::span<const StatusWord> statuses = {};
    MaskRule mask;

    constexpr const TypeInfo* type(uint8_t code) const {
        for (const TypeInfo& t : types)
            if (t.code == code) return &t;
        return nullptr;
    }
};

}  // namespace tarniv::mem::family
