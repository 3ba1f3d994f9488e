// SPDX-License-Identifier: MIT
#include "emu/link/line_text.h"

#include <cstdio>
#include <vector>

#include "src/mem/families/registry.h"

namespace tarniv::emu {

namespace {

enum class Shown : uint8_t { kPlain, kSecret };

struct Layout {
    std::vector<Shown> shown;       // one per command byte
    int first_send = -1;            // microprograms: the card command, -1 when the program sends none
    std::vector<size_t> sends;      // microprograms: indices of the SEND data bytes, in order
    std::vector<size_t> step_ends;  // byte indices before which a step separator goes (microprograms)
    bool any_secret = false;
    bool opaque = false;            // the secret bytes show as one "**", whatever their number
};

using tarniv::mem::family::BitRange;
using tarniv::mem::family::MaskKind;
using tarniv::mem::family::MaskRule;

// ---- the families' rules ----
//
// What is secret on each card is its family's descriptor's (the mask rule of
// src/mem/families/<family>/descriptor.h); this file implements the kinds.

// The kinds this formatter implements: every registered family must name one.
constexpr bool implemented(MaskKind kind) {
    switch (kind) {
        case MaskKind::kNoSecrets:
        case MaskKind::kCommandCompare:
        case MaskKind::kAddressedCode:
        case MaskKind::kReversedCommands:
        case MaskKind::kFuseLineCounter:
        case MaskKind::kPulsedCounter:
            return true;
    }
    return false;
}
constexpr int families_of(MaskKind kind) {
    int n = 0;
    for (const auto* d : tarniv::mem::family::kFamilies) n += d->mask.kind == kind;
    return n;
}
constexpr bool every_family_masked() {
    for (const auto* d : tarniv::mem::family::kFamilies)
        if (!implemented(d->mask.kind)) return false;
    return true;
}
static_assert(every_family_masked(), "a registered family's mask rule is of a kind this formatter does not implement");
// LineMask follows one card of each kind that keeps state between exchanges.
static_assert(families_of(MaskKind::kAddressedCode) <= 1 && families_of(MaskKind::kReversedCommands) <= 1 &&
                  families_of(MaskKind::kFuseLineCounter) <= 1 && families_of(MaskKind::kPulsedCounter) <= 1,
              "two families of a kind whose state LineMask keeps once");

// The rule of the (one) family of `kind`, or an inert rule when none is registered.
constexpr MaskRule rule_of(MaskKind kind) {
    for (const auto* d : tarniv::mem::family::kFamilies)
        if (d->mask.kind == kind) return d->mask;
    return MaskRule{.kind = kind, .why = "none registered"};
}
constexpr MaskRule kCompare = rule_of(MaskKind::kCommandCompare);
constexpr MaskRule kAddressed = rule_of(MaskKind::kAddressedCode);
constexpr MaskRule kReversed = rule_of(MaskKind::kReversedCommands);
constexpr MaskRule kFuseLine = rule_of(MaskKind::kFuseLineCounter);
constexpr MaskRule kPulsed = rule_of(MaskKind::kPulsedCounter);

constexpr bool in_ranges(std::span<const BitRange> ranges, long v) {
    for (const BitRange& r : ranges)
        if (r.holds(v)) return true;
    return false;
}

constexpr uint8_t reversed(int b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
    return r;
}

// kAddressedCode: the command's address bits stand above its control bits.
constexpr int control_bits(uint8_t mask) {
    int n = 0;
    while (n < 8 && (mask >> n) & 1) ++n;
    return n;
}
constexpr int kAddressShift = control_bits(kAddressed.command_mask);
// The card address a kAddressedCode command names.
constexpr int addressed(uint8_t c0, uint8_t c1) { return (c0 >> kAddressShift) << 8 | c1; }

bool is_microprogram(const uint8_t* c, size_t n) { return n >= 5 && c[0] == 0x80 && c[1] == 0xFF; }
bool is_setting_write(const uint8_t* c, size_t n) { return n > 5 && c[0] == 0x80 && c[1] == 0x17; }

// A card command after which every SEND data byte is a code byte: a compare
// or code update (kCommandCompare, kAddressedCode under its control mask), a
// password verification (kReversedCommands, as it stands on the line).
// `raised` has a bit set for each line the program raised before that SEND.
bool is_compare_command(uint8_t first_send, unsigned raised) {
    for (const auto* d : tarniv::mem::family::kFamilies) {
        const MaskRule& r = d->mask;
        if (r.kind == MaskKind::kAddressedCode && r.command_entry_line >= 0 && !((raised >> r.command_entry_line) & 1))
            continue;
        if (r.kind == MaskKind::kCommandCompare || r.kind == MaskKind::kAddressedCode) {
            for (uint8_t c : r.compare_commands)
                if ((first_send & r.command_mask) == c) return true;
        } else if (r.kind == MaskKind::kReversedCommands) {
            if (r.password_command >= 0 && first_send == reversed(r.password_command)) return true;
        }
    }
    return false;
}

// A SEND that puts its bit on the data line while the clock is already high:
// the shape in which the 416-bit protected card is given its code and its
// erase key (it compares each bit on the next rising edge). Its data byte is
// a code byte wherever it stands in the program.
bool presents_code(const uint8_t* ops, size_t count) {
    bool clock_high = false;
    for (size_t k = 0; k < count; ++k) {
        if (ops[k] == 0x50) clock_high = true;
        if ((ops[k] & 0xF0) == 0x10 && clock_high) return true;
    }
    return false;
}

// kAddressedCode: a write whose address is a code byte.
bool is_addressed_code_write(uint8_t c0, uint8_t c1) {
    if (kAddressed.code_address < 0) return false;
    const uint8_t control = c0 & kAddressed.command_mask;
    bool write = false;
    for (uint8_t w : kAddressed.write_controls) write = write || control == w;
    return write && addressed(c0, c1) >= kAddressed.code_address;
}
// kAddressedCode: a reply byte of a read that started at `read_address` is a code byte.
bool is_addressed_code_byte(int card_address) {
    return kAddressed.code_address >= 0 && card_address >= kAddressed.code_address;
}

// kReversedCommands: the commands as they stand on the line (bit-reversed; -1 when none).
constexpr int on_line(int command) { return command < 0 ? -1 : reversed(command); }
constexpr int kReversedWriteConfig = on_line(kReversed.write_config_command);
constexpr int kReversedReadConfig = on_line(kReversed.read_config_command);
constexpr int kReversedAuthResponse = on_line(kReversed.auth_response_command);

// Configuration bytes that are secrets.
bool secret_config(int address) { return in_ranges(kReversed.secret_config, address); }

// The AT88 protected cards' programs open with the fuse line driven (77, then
// 57 or 47). Those that then drive the data line (72) present a code or a key:
// every bit they send is secret.
bool is_fuse_line_program(const uint8_t* c, size_t n) {
    return n >= 9 && c[6] >= 2 && c[7] == 0x77 && (c[8] == 0x57 || c[8] == 0x47);
}
bool is_fuse_line_presentation(const uint8_t* c, size_t n) {
    return is_fuse_line_program(c, n) && c[5] == 0x02 && c[6] == 0x03 && c[9] == 0x72;
}
// Their "read code and counter" clocks the code out: 02 03 77 F 62 | 7A 03 02 50 40 | 3A 03 02 50 40 | 78 01 02.
bool is_fuse_line_code_read(const uint8_t* c, size_t n) {
    static const uint8_t rest[] = {0x62, 0x7A, 0x03, 0x02, 0x50, 0x40, 0x3A, 0x03, 0x02, 0x50, 0x40, 0x78, 0x01, 0x02};
    if (n != 5 + 0x12 || !is_fuse_line_program(c, n) || c[5] != 0x02 || c[6] != 0x03) return false;
    for (size_t k = 0; k < sizeof rest; ++k)
        if (c[9 + k] != rest[k]) return false;
    return true;
}

// Their byte and bit writes (03 04 74 x 72 42, then one step per bit) carry no
// SEND: each bit is the shape of its step (a 1 and a 0 are steps of different
// lengths), and Lc counts the 0s.
bool is_fuse_line_bit_write(const uint8_t* c, size_t n) {
    return n >= 11 && c[5] == 0x03 && c[6] == 0x04 && c[7] == 0x74 && c[9] == 0x72 && c[10] == 0x42;
}

// The AT88 cards keep their codes and keys in their one memory, so a read or a
// byte write shows them by where the card stands, not by the program's shape.
// The bits of the codes and keys of both geometries (the security code, the
// erase keys of the small card, the zone codes of the large one).
bool fuse_line_secret_bit(long bit) {
    if (bit < 0) return true;  // not known: taken as secret
    return in_ranges(kFuseLine.secret_bits, bit);
}

// Follows the card's address counter through one of their programs as the chip
// moves it: a falling reset line after a rise puts it at bit 0, a rising clock
// edge moves it on unless the programming or the reset line is high. True when
// the program samples a secret bit on the released data line (a read) or
// clocks over one (a write).
bool fuse_line_touches_secret(const uint8_t* c, size_t n, LineMask& mask) {
    bool touched = false, programming = false, released = false;
    size_t i = 5;
    while (i + 2 <= n) {
        const size_t ops = (c[i] & 0x07) + 1u, body = c[i + 1];
        const int repeat = (c[i] >> 3) + 1;
        if (i + 2 + body > n || ops > body) break;
        for (int r = 0; r < repeat; ++r) {
            for (size_t k = 0; k < ops; ++k) {
                const uint8_t op = c[i + 2 + k];
                if (op == 0x53) mask.fuse_line_reset_high = true;
                else if (op == 0x43 && mask.fuse_line_reset_high) mask.fuse_line_reset_high = false, mask.fuse_line_bit = 0;
                else if (op == 0x56) programming = true;
                else if (op == 0x46) programming = false;
                else if (op == 0x62) released = true;
                else if (op == 0x72 || op == 0x52 || op == 0x42 || op == 0x12) released = false;
                else if (op == 0x02 && released) touched = touched || fuse_line_secret_bit(mask.fuse_line_bit);
                else if (op == 0x50) {
                    touched = touched || (!released && fuse_line_secret_bit(mask.fuse_line_bit));
                    if (!programming && !mask.fuse_line_reset_high && mask.fuse_line_bit >= 0) ++mask.fuse_line_bit;
                }
            }
        }
        i += 2 + body;
    }
    return touched;
}

// The 416-bit protected card: its header program (reset, 16 header bits,
// reset) puts the counter on bit 0, exactly as the chip does.
bool is_pulsed_header(const uint8_t* c, size_t n) {
    const auto header = kPulsed.header_program;
    if (header.empty() || n != header.size()) return false;
    for (size_t k = 0; k < n; ++k)
        if (c[k] != header[k]) return false;
    return true;
}
constexpr long kPulsedBits = kPulsed.counter_bits;
bool pulsed_secret_bit(long bit) { return in_ranges(kPulsed.secret_bits, bit); }

struct PulsedTouch {
    bool followed = false;  // a program of the card's own vocabulary, counter known
    bool starts_secret = false;
    bool programs_secret = false;
    bool samples_secret = false;
};

// Moves the counter through one program: a rising reset line puts it on bit
// 0, a falling clock edge moves it on unless the programming line (6) or the
// reset line is high. A program with a line change the card's programs never
// make (another card's, detection) ends the following.
PulsedTouch pulsed_follow(const uint8_t* c, size_t n, LineMask& mask) {
    PulsedTouch t;
    if (mask.pulsed_bit < 0 || !is_microprogram(c, n)) {
        mask.pulsed_bit = -1;
        return t;
    }
    long bit = mask.pulsed_bit;
    bool programming = false, reset_high = false, released = false;
    t.starts_secret = pulsed_secret_bit(bit);
    size_t i = 5;
    while (i + 2 <= n) {
        const size_t ops = (c[i] & 0x07) + 1u, body = c[i + 1];
        const int repeat = (c[i] >> 3) + 1;
        if (i + 2 + body > n || ops > body) break;
        for (int r = 0; r < repeat; ++r) {
            for (size_t k = 0; k < ops; ++k) {
                switch (c[i + 2 + k]) {
                    case 0x53: reset_high = true, bit = 0; break;
                    case 0x43: reset_high = false; break;
                    case 0x56: programming = true; break;
                    case 0x46: programming = false; break;
                    case 0x62: released = true; break;
                    case 0x72: case 0x42: case 0x52: case 0x12: released = false; break;
                    case 0x02: t.samples_secret = t.samples_secret || (released && pulsed_secret_bit(bit)); break;
                    case 0x50: t.programs_secret = t.programs_secret || (programming && pulsed_secret_bit(bit)); break;
                    case 0x40:
                        if (!programming && !reset_high) bit = (bit + 1) % kPulsedBits;
                        break;
                    case 0x73: case 0x74: case 0x76: case 0x77: case 0x47: case 0x54: case 0x81: case 0x88:
                    case 0xC5: break;
                    default: mask.pulsed_bit = -1; return PulsedTouch{};
                }
            }
        }
        i += 2 + body;
    }
    mask.pulsed_bit = bit;
    t.followed = true;
    return t;
}

Layout layout(const uint8_t* c, size_t n, const LineMask& mask) {
    Layout out;
    out.shown.assign(n, Shown::kPlain);
    // Under a secret operation such a write is a code being written: Lc and the
    // steps are hidden, and the text shows neither their number nor their lengths.
    if (is_microprogram(c, n) && mask.secret_operation && is_fuse_line_bit_write(c, n)) {
        for (size_t k = 4; k < n; ++k) out.shown[k] = Shown::kSecret;
        out.opaque = out.any_secret = true;
        return out;
    }
    if (is_microprogram(c, n)) {
        size_t i = 5;
        bool masking = mask.secret_operation || mask.secret_sends_next || is_fuse_line_presentation(c, n);
        unsigned raised = 0;  // lines raised (5x) before the first SEND
        while (i + 2 <= n) {
            out.step_ends.push_back(i);
            const size_t body = c[i + 1];
            const size_t ops = (c[i] & 0x07) + 1u;
            const size_t end = i + 2 + body;
            bool sends = false;
            for (size_t k = 0; k < ops && i + 2 + k < n && k < body; ++k) {
                if ((c[i + 2 + k] & 0xF0) == 0x10) sends = true;
                if ((c[i + 2 + k] & 0xF0) == 0x50 && out.sends.empty() && !sends) raised |= 1u << (c[i + 2 + k] & 0x07);
            }
            // The data byte follows the operations of a SEND step.
            if (sends && body == ops + 1 && end <= n) {
                const size_t data = end - 1;
                out.sends.push_back(data);
                if (out.sends.size() == 3 && is_addressed_code_write(c[out.sends[0]], c[out.sends[1]])) masking = true;
                if (masking || presents_code(c + i + 2, ops)) out.shown[data] = Shown::kSecret;
                if (out.sends.size() == 1) {
                    out.first_send = c[data];
                    if (is_compare_command(c[data], raised)) masking = true;
                }
            }
            i = end;
        }
        // A step cut short or a body that is not what its control byte says:
        // under a secret operation everything from there on is hidden.
        if (mask.secret_operation)
            for (size_t k = i; k < n; ++k) out.shown[k] = Shown::kSecret;
    } else if (mask.secret_operation && is_setting_write(c, n)) {
        for (size_t k = 5; k < n; ++k) out.shown[k] = Shown::kSecret;
    } else if (n > 5 && carries_reference_data(c[1])) {
        for (size_t k = 5; k < n; ++k) out.shown[k] = Shown::kSecret;
    }
    for (Shown s : out.shown) out.any_secret = out.any_secret || s == Shown::kSecret;
    return out;
}

std::string hex_byte(uint8_t b) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

}  // namespace

bool carries_reference_data(uint8_t ins) {
    switch (ins) {
        case 0x20: case 0x21:  // VERIFY
        case 0x24:             // CHANGE REFERENCE DATA
        case 0x26: case 0x28:  // DISABLE / ENABLE VERIFICATION REQUIREMENT
        case 0x2C: case 0x2D:  // RESET RETRY COUNTER
        case 0x82:             // EXTERNAL (MUTUAL) AUTHENTICATE
        case 0x86: case 0x87:  // GENERAL AUTHENTICATE
        case 0x88:             // INTERNAL AUTHENTICATE
            return true;
        default:
            return false;
    }
}

bool is_secret_byte(const uint8_t* command, size_t length, size_t index, const LineMask& mask) {
    const Layout l = layout(command, length, mask);
    return index < l.shown.size() && l.shown[index] == Shown::kSecret;
}

std::string command_text(const uint8_t* command, size_t length, LineMask& mask) {
    Layout l = layout(command, length, mask);
    const bool program = is_microprogram(command, length);
    if (program) {
        const int address = l.sends.size() >= 2 ? reversed(command[l.sends[1]]) : -1;
        mask.secret_sends_next = (l.first_send >= 0 && l.first_send == kReversedAuthResponse) ||
                                 (l.first_send >= 0 && l.first_send == kReversedWriteConfig && secret_config(address));
        // Every sample of a program that carries a secret, or of any program
        // while the caller marks a secret operation, may be one of its bits.
        mask.secret_status = l.any_secret || mask.secret_operation;
        if (l.first_send >= 0) {
            // kCommandCompare: a read that clocks the code out
            mask.secret_replies = kCompare.secret_reply_command >= 0 && l.first_send == kCompare.secret_reply_command;
            // kReversedCommands: a configuration read below the readable end
            if (l.first_send == kReversedReadConfig && address >= 0 && address < kReversed.readable_config_end)
                mask.secret_replies = true;
            // kAddressedCode: a read, followed address by address
            const int control = l.first_send & kAddressed.command_mask;
            mask.read_address = -1;
            if ((control == kAddressed.read_control || control == kAddressed.read_pairs_control) &&
                l.sends.size() >= 2) {
                mask.read_address = addressed(static_cast<uint8_t>(l.first_send), command[l.sends[1]]);
                mask.read_stride = control == kAddressed.read_pairs_control ? 2 : 1;
            }
        }
        if (is_fuse_line_program(command, length) || is_fuse_line_bit_write(command, length)) {
            const bool secret = fuse_line_touches_secret(command, length, mask);
            if (is_fuse_line_program(command, length)) mask.secret_replies = is_fuse_line_code_read(command, length) || secret;
            // A byte write over a code spells its bits in its steps: hidden whole.
            if (secret && is_fuse_line_bit_write(command, length)) {
                for (size_t k = 4; k < length; ++k) l.shown[k] = Shown::kSecret;
                l.opaque = true;
            }
            if (secret) mask.secret_status = true;
        }
        // The 416-bit card: a program on a code or key bit spells the bits
        // being written by its shape, Lc included: hidden whole.
        const PulsedTouch t = pulsed_follow(command, length, mask);
        if (is_pulsed_header(command, length)) mask.pulsed_bit = 0;
        if (t.followed && (t.starts_secret || t.programs_secret)) {
            for (size_t k = 4; k < length; ++k) l.shown[k] = Shown::kSecret;
            l.opaque = true;
            mask.secret_status = true;
        }
        if (t.followed && t.samples_secret) mask.secret_status = true;
    } else {
        mask.secret_status = false;
    }
    // The reader's own commands (its settings, its identification) answer
    // from the reader, not the card: a card's secret replies to come are not
    // in them.
    mask.reader_reply = !program && length >= 2 && command[0] == 0x80 && (command[1] == 0x17 || command[1] == 0x19);
    std::string out;
    size_t next_step = 0;
    for (size_t i = 0; i < length; ++i) {
        if (l.opaque && i > 0 && l.shown[i] == Shown::kSecret && l.shown[i - 1] == Shown::kSecret) continue;
        if (next_step < l.step_ends.size() && l.step_ends[next_step] == i) {
            out += " |";
            ++next_step;
        }
        if (!out.empty()) out += ' ';
        out += l.shown[i] == Shown::kSecret ? "**" : hex_byte(command[i]);
    }
    return out;
}

std::string reply_text(const uint8_t* reply, size_t length, const LineMask& mask) {
    LineMask copy = mask;
    return reply_text(reply, length, copy);
}

std::string reply_text(const uint8_t* reply, size_t length, LineMask& mask) {
    std::string out;
    const bool all = mask.secret_operation || (mask.secret_replies && !mask.reader_reply) || mask.secret_status;
    for (size_t i = 0; i < length; ++i) {
        if (i) out += ' ';
        const bool code_byte =
            mask.read_address >= 0 && is_addressed_code_byte(mask.read_address + static_cast<int>(i) / mask.read_stride);
        out += all || code_byte ? "**" : hex_byte(reply[i]);
    }
    if (mask.read_address >= 0) {
        // The samples after a code byte (the status bytes) may be its bits too.
        if (is_addressed_code_byte(mask.read_address + static_cast<int>(length) / mask.read_stride))
            mask.secret_status = true;
        mask.read_address += static_cast<int>(length) / mask.read_stride;
    }
    return out;
}

std::string status_text(int sw, const LineMask& mask) {
    if (mask.secret_status) return "0x****";
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", sw & 0xFFFF);
    return text;
}

}  // namespace tarniv::emu
