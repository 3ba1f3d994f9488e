// SPDX-License-Identifier: MIT
// Memory-card subcommands: detect, read, write, read-bits, write-bits,
// erase-bit, read-protected, write-protected, verify, change-code; and the
// memory half of reset. Every one detects the card first (MEM_GetType), or
// takes the type code given with --type.
#include <algorithm>
#include <random>

#include "src/mem/families/registry.h"
#include "tarniv.h"
#include "tools/tool.h"

namespace tarniv::tool {

namespace {

// On a terminal, reads go in steps of 128 bytes, writes (one exchange per byte
// and a read back) in steps of 16: both take a fraction of a second at 9600
// baud, so the progress bar moves and stays honest. Elsewhere the whole range
// is one call, so the status is exactly the library's for that range (a range
// running past the end is 0x6282 before anything is read, not a later step's
// 0x6B00); on a terminal a range is split only when it lies on the card
// (range_can_be_split), so the bar never changes that.
constexpr int kReadStep = 128;
constexpr int kWriteStep = 16;

// An address, count or bit address as the library takes it (an int): a number
// that does not fit is refused, never cut to its low 32 bits.
int parse_int(const std::string& text, const std::string& what, long long low = 0, long long high = 0x7FFFFFFF) {
    const long long v = parse_number(text, what);
    if (v < low || v > high)
        throw Failure{kExitUsage, what + " '" + text + "' is out of range (" + std::to_string(low) + " to " +
                                      std::to_string(high) + ")"};
    return static_cast<int>(v);
}

// A range [address, address + length) that must stay addressable.
void check_range(long long address, long long length, const std::string& what) {
    if (address + length - 1 > 0x7FFFFFFF) throw Failure{kExitUsage, what + " runs beyond address 0x7FFFFFFF"};
}

// The low half of a key code is the code's length: a code of another length
// would be padded or cut by the card's procedure and spend an attempt on
// something the user did not type. Refused before anything is sent.
void check_code_length(int key, const Bytes& code, const std::string& what) {
    const size_t want = static_cast<size_t>(key & 0x0F);
    if (code.size() != want)
        throw Failure{kExitUsage, what + " has " + std::to_string(code.size()) + " bytes; key code " +
                                      status_hex(key).substr(4) + " takes " + std::to_string(want)};
}

// Splitting a range into steps for the progress bar must not change the
// result: the library judges a range whole (start, length, end) before it
// sends anything. So the steps go only when the first and last byte both
// read; any other range is one call, and gets the library's own verdict.
bool range_can_be_split(int handle, int address, int length) {
    uint8_t byte = 0;
    return MEM_read_bin(handle, address, 1, &byte) == 0x9000 &&
           MEM_read_bin(handle, address + length - 1, 1, &byte) == 0x9000;
}

// The facts of a type code from its family's descriptor (nullptr: no family
// serves it).
const mem::family::TypeInfo* registered(int code) {
    return code >= 0 && code <= 255 ? mem::family::type_info(static_cast<uint8_t>(code)) : nullptr;
}

// A card whose calls cost whole pages (the DataFlash card checks the chip's
// status first in every call) is stepped a page at a time, on page borders,
// so that a step costs no more exchanges than its page does.
size_t card_step(int type, size_t step, long long at) {
    const mem::family::TypeInfo* t = registered(type);
    if (t == nullptr || t->limits.page_bytes == 0) return step;
    const long long page = t->limits.page_bytes;
    return static_cast<size_t>(page - at % page);
}

// The type's name, from its family's descriptor.
std::string type_name(int code) {
    const mem::family::TypeInfo* t = registered(code);
    return t != nullptr ? std::string(t->name) : "not known";
}

// The kinds whose protected write is an irreversible fuse step rather than a
// write: the subcommand that takes that step (by its name, with --yes).
const char* irreversible_instead(int type) {
    if (type == 21) return "burn-fuse --yes (it burns the next fuse)";
    if (type >= 14 && type <= 18) return "burn-fuse --bit BITADDR --yes (it programs that bit to 0 for good)";
    return nullptr;
}

// Bytes of a card's memory that hold its codes, keys and their counters:
// they do not read as the card holds them (a code reads as 00 or FF, or not
// at all), so a read marks them and a write leaves them alone unless asked
// by name (--include-codes): a backup written back must not turn a code into
// what a read showed, nor spend or restore attempts.
struct SecretBytes {
    long long first, last;  // byte addresses, inclusive
    const char* what;
};
const std::vector<SecretBytes>& secret_bytes(int type) {
    static const std::vector<SecretBytes> kNone;
    static const std::vector<SecretBytes> kSle4428 = {{0x3FD, 0x3FD, "error counter"}, {0x3FE, 0x3FF, "security code"}};
    static const std::vector<SecretBytes> kType11 = {
        {8, 9, "secret code"}, {10, 10, "code attempt counter"}, {40, 43, "erase key"}, {44, 51, "erase counter"}};
    static const std::vector<SecretBytes> kAt88Words = {{10, 11, "security code"},
                                                        {12, 12, "code attempt counter"},
                                                        {22, 27, "erase key 1"},
                                                        {28, 28, "erase key 1 trial bit"},
                                                        {156, 159, "erase key 2"},
                                                        {160, 175, "erase counter"}};
    static const std::vector<SecretBytes> kAt88Bytes = {
        {10, 11, "security code"},   {12, 12, "code attempt counter"}, {21, 22, "zone code 1"},
        {23, 23, "zone 1 counter"},  {24, 25, "zone code 2"},          {26, 26, "zone 2 counter"},
        {539, 540, "zone code 3"},   {541, 541, "zone 3 counter"},     {542, 543, "zone code 4"},
        {544, 544, "zone 4 counter"}, {1057, 1058, "zone code 5"},     {1059, 1059, "zone 5 counter"},
        {1060, 1061, "zone code 6"}, {1062, 1062, "zone 6 counter"},   {1575, 1576, "zone code 7"},
        {1577, 1577, "zone 7 counter"}, {1578, 1579, "zone code 8"},   {1580, 1580, "zone 8 counter"}};
    static const std::vector<SecretBytes> kAt1608 = {{0x820, 0x820, "authentication attempt counter"},
                                                     {0x828, 0x82F, "cryptogram"},
                                                     {0x830, 0x837, "secret seed"},
                                                     {0x840, 0x87F, "password sets (counters and passwords)"}};
    switch (type) {
        case 9: return kSle4428;
        case 11: return kType11;
        case 14: case 15: case 16: case 17: return kAt88Words;
        case 18: return kAt88Bytes;
        case 21: return kAt1608;
        default: return kNone;
    }
}

// The secret areas that meet [address, address + length), as text
// ("0x03FE-0x03FF security code, ..."); "" when none.
std::string secrets_in(int type, long long address, long long length) {
    std::string out;
    for (const SecretBytes& s : secret_bytes(type)) {
        const long long first = std::max(s.first, address), last = std::min(s.last, address + length - 1);
        if (first > last) continue;
        char range[40];
        if (first == last) std::snprintf(range, sizeof range, "0x%04llX", first);
        else std::snprintf(range, sizeof range, "0x%04llX-0x%04llX", first, last);
        out += (out.empty() ? "" : ", ") + std::string(range) + " " + s.what;
    }
    return out;
}

bool is_secret(int type, long long at) {
    for (const SecretBytes& s : secret_bytes(type))
        if (at >= s.first && at <= s.last) return true;
    return false;
}

// The key code of a type's one code, for --code on the writing subcommands.
int default_key(int type) {
    const mem::family::TypeInfo* t = registered(type);
    return t != nullptr ? t->code_key : -1;
}

// A key code, or pN for password N of an AT88SC1608 kind card (key code N << 4 | 3).
long long parse_key(const std::string& text) {
    if (!text.empty() && (text[0] == 'p' || text[0] == 'P')) {
        const long long n = parse_number(text.substr(1), "password number");
        if (n < 0 || n > 15) throw Failure{kExitUsage, "a password number is 0 to 15"};
        return n << 4 | 0x03;
    }
    const long long key = parse_number(text, "key code");
    if (key > 255) throw Failure{kExitUsage, "a key code is one byte (0 to 255)"};
    return key;
}

// The card's type: forced with --type, else detected. A status other than
// 0x9000 ends the subcommand with it. An empty slot is refused first: the
// floating data line of a missing card reads like a card that accepts any
// code and any write.
// An empty slot (or a silent reader) ends the run with exit 3: it is no card
// at all, not a card of an unknown type.
// After an operation: a card that left the reader (or lost power) during
// it answers with a floating data line, which reads as FF and takes any
// write. Whatever the operation answered, its bytes are not the card's then.
// Status words whose general meaning misleads for a card type or an
// operation: said as they are meant there. `op` is the subcommand; a status
// given before anything was sent (the library refused on its arguments or the
// type has no such procedure) is said so.
void explain_status(Context& ctx, int type, const std::string& op) {
    const uint64_t baseline = ctx.exchanges();
    ctx.report.explain_with([&ctx, type, op, baseline](int sw) -> std::string {
        const bool sent = ctx.exchanges() > baseline;
        const std::string kind = "type " + std::to_string(type) + " (" + type_name(type) + ")";
        if (sw == 0x6FF0 && !sent) return kind + " has no " + op + ": nothing was sent";
        if (sw == 0x6A84 && !sent) return "the range is larger than the card: nothing was sent";
        if (sw == 0x6282 && type == 21 && op == "read")
            return "the read stopped at a zone border: the next zone refused it or the range runs past the end";
        if (sw == 0x6983 && (op == "verify" || op == "change-code" || op == "the code"))
            return "code blocked: no attempts left";
        return "";
    });
}

int presence_after(Context& ctx) { return ICC_present(ctx.handle()); }
bool still_present(Context& ctx) { return presence_after(ctx) == 0x9000; }
// Why a presence check after an operation failed, in words.
std::string gone_text(int presence) {
    return presence == 0xFFFF ? "the reader did not answer the presence check (" + status_hex(presence) + ")"
                              : "the card is no longer in the reader (" + status_hex(presence) + ")";
}
// After an operation that answered 0x9000: the card is asked for again, so
// that one pulled (or cut off) during it is told instead of its empty slot's
// FF bytes, one bits or full counter. `what`: what is then not known.
void require_present_after(Context& ctx, int sw, const std::string& op, const std::string& what) {
    if (sw != 0x9000) return;
    if (const int presence = presence_after(ctx); presence != 0x9000)
        throw Failure{kExitNoReader, "after the " + op + " " + gone_text(presence) + ": " + what};
}

int card_type(Context& ctx, bool writes = false) {
    const int handle = ctx.handle();
    require_card(handle);
    if (!ctx.options.type.empty()) {
        const long long t = parse_number(ctx.options.type, "type code");
        if (t < 0 || t > 255) throw Failure{kExitUsage, "a type code is 0 to 255"};
        if (writes && !ctx.options.force) {
            unsigned char answered = 255;
            if (MEM_GetType(handle, &answered) == 0x9000 && answered != 255 && answered != t &&
                std::string(type_name(answered)) != "not known")
                throw Failure{kExitUsage, "--type " + std::to_string(t) + " (" + type_name(static_cast<int>(t)) +
                                              ") but the card answers as type " + std::to_string(answered) + " (" +
                                              type_name(answered) +
                                              "): nothing was written; give --force to write as type " +
                                              std::to_string(t) + " all the same"};
        }
        const int sw = MEM_SetType(handle, static_cast<int>(t));
        if (sw != 0x9000) {
            ctx.report.status(sw);
            return -1;
        }
        return static_cast<int>(t);
    }
    unsigned char type = 255;
    const int sw = MEM_GetType(handle, &type);
    if (sw != 0x9000) {
        ctx.report.field("detection", std::string("failed"), "detection ");
        ctx.report.status(sw);
        return -1;
    }
    return type;
}

void report_type(Context& ctx, int type) {
    ctx.report.field("type", static_cast<long long>(type), "type    ");
    ctx.report.field("type_name", std::string(type_name(type)), "        ");
}

// The attempt counter of a code, read from the card: where it lies in
// memory for each kind. -1 when this kind keeps it out of reach (the SLE4442
// kind's security memory) or the read fails.
int attempts_on_card(int handle, int type, int key) {
    auto ones = [](uint8_t b) {
        int n = 0;
        for (; b; b &= static_cast<uint8_t>(b - 1)) ++n;
        return n;
    };
    uint8_t byte = 0;
    long long at = -1;
    if (type == 9 && key == 0x02) at = 0x3FD;
    if (type >= 14 && type <= 18 && key == 0x02) at = 12;
    if (type == 18 && (key & 0x0F) == 0x02 && key >= 0x12 && key <= 0x82) {
        static const int kZoneCounter[] = {23, 26, 541, 544, 1059, 1062, 1577, 1580};
        at = kZoneCounter[(key >> 4) - 1];
    }
    if (type == 21 && (key & 0x0F) == 0x03) {
        const int p = key >> 4;
        at = 0x800 + (p < 8 ? (p + 8) * 8 : p * 8 + 4);
    }
    if (at >= 0) return MEM_read_bin(handle, static_cast<int>(at), 1, &byte) == 0x9000 ? ones(byte) : -1;
    if (type == 11 && key == 0x02) {
        uint8_t bits[4] = {};
        if (MEM_read_bit(handle, 80, 4, bits) != 0x9000) return -1;
        return (bits[0] != 0) + (bits[1] != 0) + (bits[2] != 0) + (bits[3] != 0);
    }
    return -1;
}

// After a failed verification: an attempt may be spent even when the reply
// was lost on the way, so the counter is read again and shown.
void report_attempts_read(Context& ctx, int type, int key) {
    // Presence after the read: the presence command leaves the memory-card
    // lines to be set up again.
    const int left = attempts_on_card(ctx.handle(), type, key);
    if (left < 0 || !still_present(ctx)) return;
    ctx.report.field("attempts_on_card", static_cast<long long>(left),
                     "the card's counter now shows attempts left: ");
}

// A range the library will refuse is refused here before a code is
// presented, so that no attempt is spent on a request that cannot run.
void refuse_range_before_code(Context& ctx, bool codes_given, long long address, long long length) {
    if (!codes_given) return;
    uint8_t byte = 0;
    for (const long long at : {address, address + length - 1}) {
        const int sw = MEM_read_bin(ctx.handle(), static_cast<int>(at), 1, &byte);
        if (sw == 0x6B00 || sw == 0x6282 || sw == 0x6A86)
            throw Failure{kExitUsage, "the range is not on this card (" + status_hex(sw) + " " + status_meaning(sw) +
                                          "): refused before the code was presented, no attempt spent"};
    }
}

// --code on the writing subcommands: present the code first, in this session
// (a card forgets a presented code when it loses power).
bool present_code(Context& ctx, int type, const std::string& code_text, const std::string& key_text) {
    if (code_text.empty()) return true;
    const int key = key_text.empty() ? default_key(type) : static_cast<int>(parse_key(key_text));
    if (key < 0) throw Failure{kExitUsage, "give --key KEYCODE: this card type has no default code"};
    Bytes code = parse_hex(code_text, "code");
    check_code_length(key, code, "--code");
    code.resize(std::max<size_t>(code.size(), 16));
    int sw;
    {
        Context::SecretScope secret(ctx);
        sw = MEM_verify(ctx.handle(), key, code.data());
    }
    std::fill(code.begin(), code.end(), 0);
    if (sw != 0x9000) {
        ctx.report.field("verify", std::string("failed"), "code    not accepted: ");
        ctx.report.status(sw);
        report_attempts_read(ctx, type, key);
        return false;
    }
    return true;
}

struct Args {
    // code and key: verify's and change-code's own; codes and keys: the --code
    // and --key options of the other subcommands, the i-th --key naming the
    // i-th --code; auth: --auth's seed.
    std::string address, length, data, in, out, code, key, old_code, new_code, auth;
    std::vector<std::string> codes, keys;
    bool include_codes = false;
};

// Codes given as "-" (a line of standard input each, in order: the --auth
// seed, then the codes as given) or "env:NAME" (that environment variable):
// so that they need not stand in the process list. Resolved before anything
// else happens.
Args resolved(const Args& given) {
    Args a = given;
    a.auth = secret_text(a.auth);
    for (std::string& code : a.codes) code = secret_text(code);
    for (std::string* code : {&a.code, &a.old_code, &a.new_code}) *code = secret_text(*code);
    return a;
}

bool secrets_given(const Args& a) { return !a.codes.empty() || !a.auth.empty(); }

// --code with --key: one --key for each --code when there are several (a
// single --code may go without, for the type's own code); every length is
// checked before anything goes to the card.
void precheck_code(const Args& a) {
    if (a.keys.size() > a.codes.size())
        throw Failure{kExitUsage, "--key names the code that --code presents: give --code too"};
    if (a.codes.size() > 1 && a.keys.size() != a.codes.size())
        throw Failure{kExitUsage, "with several --code give one --key for each, in the same order"};
    for (size_t i = 0; i < a.keys.size(); ++i)
        check_code_length(static_cast<int>(parse_key(a.keys[i])), parse_hex(a.codes[i], "code"), "--code");
    if (!a.auth.empty()) {
        const Bytes seed = parse_hex(a.auth, "seed");
        if (seed.size() != 8) throw Failure{kExitUsage, "the --auth seed is 8 bytes (16 hex digits)"};
    }
}

// --auth on an AT88SC1608 kind card: the authentication in this session,
// with a fresh host random, before any password.
bool present_auth(Context& ctx, int type, const Args& a) {
    if (a.auth.empty()) return true;
    if (type != 21)
        throw Failure{kExitUsage, "--auth is for the AT88SC1608 kind (type 21); this card is type " +
                                      std::to_string(type) + " (" + type_name(type) + ")"};
    Bytes seed = parse_hex(a.auth, "seed");
    uint8_t random[8];
    std::random_device device;
    for (uint8_t& r : random) r = static_cast<uint8_t>(device());
    int sw;
    {
        Context::SecretScope secret(ctx);
        sw = MEM_AT1608_Auth(ctx.handle(), random, seed.data());
    }
    std::fill(seed.begin(), seed.end(), 0);
    if (sw != 0x9000) {
        ctx.report.field("auth", std::string("failed"), "authentication failed: ");
        if ((sw & 0xFFF0) == 0x63C0) ctx.report.field("attempts", static_cast<long long>(sw & 0x0F), "attempts ");
        ctx.report.status(sw);
        return false;
    }
    return true;
}

// The authentication, then every --code in turn; the first one refused ends the run.
bool present_codes(Context& ctx, int type, const Args& a) {
    if (!present_auth(ctx, type, a)) return false;
    for (size_t i = 0; i < a.codes.size(); ++i)
        if (!present_code(ctx, type, a.codes[i], i < a.keys.size() ? a.keys[i] : std::string())) return false;
    return true;
}

void detect(Context& ctx) {
    // detect finds the type itself: a forced one would answer nothing it asked.
    if (!ctx.options.type.empty())
        throw Failure{kExitUsage, "detect finds the card's type itself: --type forces a type for the other subcommands"};
    const int handle = ctx.handle();
    unsigned char type = 255;
    const int sw = MEM_GetType(handle, &type);
    if (sw == 0x9000) {
        report_type(ctx, type);
        unsigned char length = 0, atr[256] = {};
        const int rsw = MEM_Reset(handle, &length, atr);
        if (rsw == 0x9000) ctx.report.field("atr", hex(atr, length, " "), "ATR     ");
        ctx.report.status(rsw);
        return;
    }
    // No memory card answered: perhaps a processor card.
    unsigned char length = 0, atr[256] = {};
    const int psw = ICC_reset(handle, &length, atr);
    if (psw == 0x9000) {
        ctx.report.field("type", std::string("processor"), "type    ");
        ctx.report.field("type_name", std::string("processor card"), "        ");
        ctx.report.field("atr", hex(atr, length, " "), "ATR     ");
        ctx.report.status(psw);
        return;
    }
    require_card(handle);
    report_type(ctx, 255);
    ctx.report.status(sw);
}

void read(Context& ctx, const Args& a) {
    const long long address = parse_number(a.address, "address");
    const long long length = parse_number(a.length, "length");
    if (length < 1 || length > 0x1000000) throw Failure{kExitUsage, "length 1 to 16 MiB"};
    if (address > 0x7FFFFFFF) throw Failure{kExitUsage, "address too large"};
    check_range(address, length, "the range");
    precheck_code(a);
    const int type = card_type(ctx);
    // A read password (an AT88SC1608 kind's zone) is forgotten with the power
    // like any code: it has to be presented in the session that reads.
    if (type < 0) return;
    refuse_range_before_code(ctx, secrets_given(a), address, length);
    if (!present_codes(ctx, type, a)) return;
    explain_status(ctx, type, "read");
    Bytes data(static_cast<size_t>(length));
    Progress progress("read", data.size());
    const bool split = progress.on_terminal() &&
                       range_can_be_split(ctx.handle(), static_cast<int>(address), static_cast<int>(length));
    int sw = 0x9000;
    size_t done = 0;
    while (done < data.size() && sw == 0x9000) {
        const size_t step_wanted = card_step(type, kReadStep, address + static_cast<long long>(done));
        const int step = static_cast<int>(std::min<size_t>(split ? step_wanted : data.size(), data.size() - done));
        sw = MEM_read_bin(ctx.handle(), static_cast<int>(address + static_cast<long long>(done)), step, data.data() + done);
        if (sw == 0x9000) done += static_cast<size_t>(step);
        progress.update(done);
    }
    data.resize(done);
    // A card pulled mid-read reads as FF with 0x9000: asked after the read,
    // so a card gone during it is told, and its bytes are not kept.
    if (const int presence = sw == 0x9000 ? presence_after(ctx) : 0x9000; presence != 0x9000) {
        ctx.report.field("address", address);
        ctx.report.raw("length", "null");
        throw Failure{kExitNoReader, "after the read " + gone_text(presence) +
                                         ": the bytes read may not be the card's" +
                                         std::string(a.out.empty() ? "" : " (" + a.out + " not written)")};
    }
    if (!a.out.empty() && sw == 0x9000) {
        write_file(a.out, data);
        ctx.report.field("out", a.out, "written to ");
    } else if (!a.out.empty()) {
        // A failed read leaves an existing file as it was.
        ctx.report.field("out", std::string("not written"), a.out + " left as it was: ");
    } else if (!data.empty()) {
        ctx.report.text(hex_dump(data, address));
    }
    ctx.report.field("address", address);
    ctx.report.field("length", static_cast<long long>(done));
    if (a.out.empty()) ctx.report.field("data", hex(data));
    if (done > 0) {
        if (const std::string secrets = secrets_in(type, address, static_cast<long long>(done)); !secrets.empty())
            ctx.report.field("not_as_held", secrets,
                             "not as the card holds them (codes, keys and counters do not read out): ");
    }
    ctx.report.status(sw);
}

// How each byte of a write stands after it, by the read-back against what
// was there before.
struct WriteOutcome {
    long long changed = 0;     // now the new data, and was not before
    long long already = 0;     // held the new data before
    long long other = 0;       // changed, but not to the new data
    long long unchanged = 0;   // as before, not the new data
    long long hold = 0;        // now the new data (changed + already)
};

// Which bytes of a write go to the card: all, or all but the secret ones
// (--include-codes not given). Pieces of [offset, end).
std::vector<std::pair<size_t, size_t>> write_pieces(int type, long long address, size_t length, bool include_codes) {
    std::vector<std::pair<size_t, size_t>> pieces;
    size_t i = 0;
    while (i < length) {
        if (!include_codes && is_secret(type, address + static_cast<long long>(i))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < length && (include_codes || !is_secret(type, address + static_cast<long long>(j)))) ++j;
        pieces.push_back({i, j});
        i = j;
    }
    return pieces;
}

// Before a write, the bytes as they stand (for the honest count), for a
// range small enough that reading it first costs little beside the write.
constexpr size_t kBeforeReadLimit = 4096;
constexpr int kReadBackRetries = 3;

void write(Context& ctx, const Args& a) {
    const int address = parse_int(a.address, "address");
    if (a.data.empty() == a.in.empty()) throw Failure{kExitUsage, "give the data as HEX or --in FILE"};
    const Bytes data = a.in.empty() ? parse_hex(a.data, "data") : read_file(a.in);
    if (data.empty()) throw Failure{kExitUsage, "no data to write"};
    if (data.size() > 0x1000000) throw Failure{kExitUsage, "at most 16 MiB of data"};
    check_range(address, static_cast<long long>(data.size()), "the data");
    precheck_code(a);
    const int type = card_type(ctx, true);
    if (type < 0) return;
    explain_status(ctx, type, "write");
    const int length = static_cast<int>(data.size());
    const auto pieces = write_pieces(type, address, data.size(), a.include_codes);
    const std::string skipped = a.include_codes ? "" : secrets_in(type, address, length);
    ctx.report.field("address", static_cast<long long>(address));
    if (!skipped.empty())
        ctx.report.field("skipped", skipped, "left alone (give --include-codes to write them): ");
    if (pieces.empty()) {
        ctx.report.field("written", 0LL, "nothing else to write: written ");
        ctx.report.status(0x9000);
        return;
    }
    refuse_range_before_code(ctx, secrets_given(a), address, length);
    if (!present_codes(ctx, type, a)) return;
    const int handle = ctx.handle();
    Bytes before(data.size());
    const bool have_before =
        data.size() <= kBeforeReadLimit && MEM_read_bin(handle, address, length, before.data()) == 0x9000;
    Progress progress("write", data.size());
    explain_status(ctx, type, "write");  // counted from here: the read before is not the write
    const uint64_t sent_before = ctx.exchanges();
    int sw = 0x9000;
    size_t progress_done = 0;
    for (const auto& [first, end] : pieces) {
        const int piece_address = address + static_cast<int>(first);
        const int piece_length = static_cast<int>(end - first);
        const bool split = progress.on_terminal() && range_can_be_split(handle, piece_address, piece_length);
        size_t done = 0;
        while (done < static_cast<size_t>(piece_length) && sw == 0x9000) {
            const size_t step_wanted = card_step(type, kWriteStep, piece_address + static_cast<long long>(done));
            const size_t left = static_cast<size_t>(piece_length) - done;
            const int step = static_cast<int>(std::min<size_t>(split ? step_wanted : left, left));
            sw = MEM_write_bin(handle, piece_address + static_cast<int>(done), step, data.data() + first + done);
            if (sw == 0x9000) done += static_cast<size_t>(step);
            progress.update(progress_done + done);
        }
        progress_done += done;
        if (sw != 0x9000) break;
    }
    long long asked = 0;
    for (const auto& [first, end] : pieces) asked += static_cast<long long>(end - first);
    const bool nothing_sent = ctx.exchanges() == sent_before;
    if (sw != 0x9000 && nothing_sent) {
        // Refused on its arguments, before any exchange: the card is as it was.
        ctx.report.field("written", 0LL, "nothing was sent (refused before any exchange): written ");
        ctx.report.status(sw);
        return;
    }
    // A large write that succeeded: the library compared each piece's
    // read-back already, and there is no before to count against; a second
    // whole read would only double the time.
    if (sw == 0x9000 && !have_before) {
        if (const int presence = presence_after(ctx); presence != 0x9000)
            throw Failure{kExitNoReader, "after the write " + gone_text(presence) + ": what the card holds is not known"};
        ctx.report.field("written", asked, "written ");
        ctx.report.status(sw);
        return;
    }
    // The read-back. An empty slot reads as a floating data line, so a card
    // that left the reader says nothing: its read-back is not counted.
    // (Presence is asked after the read: the presence command leaves the
    // memory-card lines to be set up again.)
    // A write that failed on the way may have left the chip busy with a
    // page it is still programming (the DataFlash kind answers its status
    // check "busy" then): the read-back is tried again, which also keeps the
    // card powered until the program has ended, so the close that follows
    // does not cut it short.
    Bytes now(data.size());
    int back = MEM_read_bin(handle, address, length, now.data());
    for (int again = 0; again < kReadBackRetries && back != 0x9000 && back != 0x6B00 && back != 0x6282; ++again)
        back = MEM_read_bin(handle, address, length, now.data());
    const int presence = presence_after(ctx);
    const bool present = presence == 0x9000;
    if (back != 0x9000 || !present) {
        ctx.report.raw("written", "null");
        ctx.report.text(present ? "written unknown: the card could not be read back (" + status_hex(back) +
                                      "); bytes before the failure may have been written"
                                : "written unknown: " + gone_text(presence) +
                                      "; bytes before the failure may have been written");
        if (sw == 0x9000 && !present)
            throw Failure{kExitNoReader, "after the write " + gone_text(presence) + ": what the card holds is not known"};
        ctx.report.status(sw);
        return;
    }
    WriteOutcome o;
    for (const auto& [first, end] : pieces)
        for (size_t i = first; i < end; ++i) {
            const bool is_new = now[i] == data[i];
            o.hold += is_new;
            if (!have_before) continue;
            if (before[i] == data[i]) o.already += is_new;
            else if (is_new) ++o.changed;
            else if (now[i] == before[i]) ++o.unchanged;
            else ++o.other;
        }
    if (sw == 0x9000 && o.hold == asked) {
        ctx.report.field("written", asked, "written ");
        if (have_before && o.already > 0)
            ctx.report.text("(" + std::to_string(o.already) + " of them already held these values)");
    } else {
        ctx.report.field("written", have_before ? o.changed : o.hold,
                         "read back: " + std::to_string(o.hold) + " of " + std::to_string(asked) +
                             " bytes hold the new data; written ");
        if (have_before)
            ctx.report.text("changed to the new data " + std::to_string(o.changed) + ", already so " +
                            std::to_string(o.already) + ", changed to something else " + std::to_string(o.other) +
                            ", unchanged " + std::to_string(o.unchanged));
        if (sw == 0x9000) {
            // The card took the write but does not show it.
            ctx.report.status(sw);
            ctx.report.fail(kExitStatus, "the card answered success but " + std::to_string(asked - o.hold) +
                                             " byte(s) do not read back as written");
            return;
        }
    }
    ctx.report.status(sw);
}

std::string bit_text(const Bytes& bits) {
    std::string s;
    for (uint8_t b : bits) s += b ? '1' : '0';
    return s;
}

void read_bits(Context& ctx, const Args& a) {
    const int address = parse_int(a.address, "bit address");
    const long long count = parse_number(a.length, "count");
    if (count < 1 || count > 0x100000) throw Failure{kExitUsage, "count 1 to 1048576"};
    check_range(address, count, "the bit range");
    const int type = card_type(ctx);
    if (type < 0) return;
    explain_status(ctx, type, "read-bits");
    Bytes bits(static_cast<size_t>(count));
    const int sw = MEM_read_bit(ctx.handle(), address, static_cast<int>(count), bits.data());
    require_present_after(ctx, sw, "read", "the bits read may not be the card's");
    ctx.report.field("address", static_cast<long long>(address));
    if (sw == 0x9000) ctx.report.field("bits", bit_text(bits), "bits    ");
    ctx.report.status(sw);
}

void write_bits(Context& ctx, const Args& a) {
    const int address = parse_int(a.address, "bit address");
    Bytes bits;
    for (char c : a.data) {
        if (c == '0' || c == '1') bits.push_back(static_cast<uint8_t>(c - '0'));
        else if (c != ' ' && c != '_') throw Failure{kExitUsage, "bits are written as 0 and 1"};
    }
    if (bits.empty()) throw Failure{kExitUsage, "no bits to write"};
    check_range(address, static_cast<long long>(bits.size()), "the bits");
    precheck_code(a);
    const int type = card_type(ctx, true);
    if (type < 0 || !present_codes(ctx, type, a)) return;
    explain_status(ctx, type, "write-bits");
    const int handle = ctx.handle();
    const int count = static_cast<int>(bits.size());
    // Some kinds do not judge a written bit themselves (a 1 on the 128-bit
    // cards is no write at all): the bits are read before and after, and the
    // count is what the card shows.
    Bytes before(bits.size()), now(bits.size());
    const bool have_before = MEM_read_bit(handle, address, count, before.data()) == 0x9000;
    explain_status(ctx, type, "write-bits");
    const uint64_t sent_before = ctx.exchanges();
    const int sw = MEM_write_bit(handle, address, count, bits.data());
    ctx.report.field("address", static_cast<long long>(address));
    if (sw != 0x9000 && ctx.exchanges() == sent_before) {
        ctx.report.field("written", 0LL, "nothing was sent (refused before any exchange): written ");
        ctx.report.status(sw);
        return;
    }
    const bool have_now = MEM_read_bit(handle, address, count, now.data()) == 0x9000 && still_present(ctx);
    if (!have_now) {
        ctx.report.raw("written", "null");
        ctx.report.text("written unknown: the bits could not be read back; bits before the failure may have been written");
        ctx.report.status(sw);
        return;
    }
    long long hold = 0, changed = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        const bool is_new = (now[i] != 0) == (bits[i] != 0);
        hold += is_new;
        changed += is_new && have_before && (before[i] != 0) != (bits[i] != 0);
    }
    if (hold == count) {
        ctx.report.field("written", static_cast<long long>(count), "written ");
        if (have_before && changed < count)
            ctx.report.text("(" + std::to_string(count - changed) + " of them already held these values)");
        ctx.report.status(sw);
        return;
    }
    ctx.report.field("written", have_before ? changed : hold,
                     "read back: " + std::to_string(hold) + " of " + std::to_string(count) +
                         " bits hold the new values (" + bit_text(now) + "); written ");
    ctx.report.status(sw);
    if (sw == 0x9000)
        ctx.report.fail(kExitStatus, "the card answered success but " + std::to_string(count - hold) +
                                         " bit(s) do not read back as written (a 1 may need an erase on this card)");
}

void erase_bit(Context& ctx, const Args& a) {
    const int address = parse_int(a.address, "bit address");
    precheck_code(a);
    const int type = card_type(ctx, true);
    if (type < 0 || !present_codes(ctx, type, a)) return;
    explain_status(ctx, type, "erase-bit");
    const int sw = MEM_erase_bit(ctx.handle(), address);
    require_present_after(ctx, sw, "erase", "whether the bit was erased is not known");
    ctx.report.field("address", static_cast<long long>(address));
    ctx.report.status(sw);
}

void read_protected(Context& ctx, const Args& a) {
    const long long address = parse_int(a.address, "address");
    const long long length = parse_number(a.length, "length");
    if (length < 0 || length > 0x10000) throw Failure{kExitUsage, "length 0 to 65536"};
    check_range(address, length, "the range");
    const int type = card_type(ctx);
    if (type < 0) return;
    explain_status(ctx, type, "read-protected");
    Bytes pairs(static_cast<size_t>(length) * 2 + 2);
    const int sw = MEM_read_bin_p(ctx.handle(), static_cast<int>(address), static_cast<int>(length), pairs.data());
    require_present_after(ctx, sw, "read", "the bytes and flags read may not be the card's");
    ctx.report.field("address", address);
    if (sw == 0x9000) {
        std::string data, flags, text;
        for (long long i = 0; i < length; ++i) {
            const uint8_t byte = pairs[2 * i], flag = pairs[2 * i + 1];
            data += hex(&byte, 1);
            flags += flag == 0 ? '1' : '0';
            char line[64];
            std::snprintf(line, sizeof line, "%04llX: %02X %s", address + i, byte, flag == 0 ? "protected" : "open");
            text += (text.empty() ? "" : "\n") + std::string(line);
        }
        ctx.report.text(text);
        ctx.report.field("data", data);
        ctx.report.field("protected", flags);
    }
    ctx.report.status(sw);
}

void write_protected(Context& ctx, const Args& a) {
    const long long address = parse_int(a.address, "address");
    const Bytes data = parse_hex(a.data, "data");
    if (data.empty()) throw Failure{kExitUsage, "no data to write"};
    check_range(address, static_cast<long long>(data.size()), "the data");
    precheck_code(a);
    const int type = card_type(ctx, true);
    if (type < 0) return;
    // On these kinds the protected write is no write at all: the card's one
    // irreversible step (a fuse) stands behind it and the data would go
    // nowhere. Refused before any code is presented, so no attempt is spent.
    if (const char* instead = irreversible_instead(type))
        throw Failure{kExitUsage, "write-protected on type " + std::to_string(type) + " (" + type_name(type) +
                                      ") does not write or protect bytes: it would burn a fuse for good. Nothing was "
                                      "written. To burn a fuse, use " + instead};
    if (!present_codes(ctx, type, a)) return;
    // Each byte followed by its protection flag: 0 asks for protection.
    Bytes pairs;
    for (uint8_t b : data) {
        pairs.push_back(b);
        pairs.push_back(0);
    }
    const int sw = MEM_write_bin_p(ctx.handle(), static_cast<int>(address), static_cast<int>(data.size()), pairs.data());
    require_present_after(ctx, sw, "write", "what the card holds is not known");
    ctx.report.field("address", address);
    if (sw == 0x9000) {
        ctx.report.field("protected", static_cast<long long>(data.size()), "written and protected ");
    } else {
        ctx.report.raw("protected", "null");
        ctx.report.text("written unknown: bytes before the failure may have been written and protected");
    }
    ctx.report.status(sw);
}

void verify(Context& ctx, const Args& a) {
    const int key = static_cast<int>(parse_key(a.key));
    Bytes code = parse_hex(a.code, "code");
    if (code.empty()) throw Failure{kExitUsage, "no code"};
    check_code_length(key, code, "the code");
    code.resize(std::max<size_t>(code.size(), 16));
    const int type = card_type(ctx);
    if (type < 0) return;
    explain_status(ctx, type, "verify");
    int sw;
    {
        Context::SecretScope secret(ctx);
        sw = MEM_verify(ctx.handle(), static_cast<int>(key), code.data());
    }
    const int attempts = code[0];
    std::fill(code.begin(), code.end(), 0);
    // An empty slot answers as a card that takes any code.
    require_present_after(ctx, sw, "verification", "whether the card accepted the code is not known");
    if (sw == 0x9000) ctx.report.field("attempts", static_cast<long long>(attempts), "attempts ");
    else if ((sw & 0xFFF0) == 0x63C0) ctx.report.field("attempts", static_cast<long long>(sw & 0x0F), "attempts ");
    else if (sw == 0x6983) ctx.report.field("attempts", 0LL);
    ctx.report.status(sw);
    if (sw != 0x9000) report_attempts_read(ctx, type, key);
}

void change_code(Context& ctx, const Args& a) {
    const int key = static_cast<int>(parse_key(a.key));
    Bytes old_code = parse_hex(a.old_code, "old code"), new_code = parse_hex(a.new_code, "new code");
    if (old_code.empty() || new_code.empty()) throw Failure{kExitUsage, "no code"};
    check_code_length(key, old_code, "the old code");
    check_code_length(key, new_code, "the new code");
    old_code.resize(std::max<size_t>(old_code.size(), 16));
    new_code.resize(std::max<size_t>(new_code.size(), 16));
    const int type = card_type(ctx, true);
    if (type < 0) return;
    explain_status(ctx, type, "change-code");
    int sw;
    {
        Context::SecretScope secret(ctx);
        sw = MEM_change_pin(ctx.handle(), static_cast<int>(key), old_code.data(), new_code.data());
    }
    std::fill(old_code.begin(), old_code.end(), 0);
    std::fill(new_code.begin(), new_code.end(), 0);
    require_present_after(ctx, sw, "code change", "whether the new code is in force is not known");
    ctx.report.status(sw);
    if (sw != 0x9000) report_attempts_read(ctx, type, key);
}

void add(CLI::App& app, Action& action) {
    static Args args;
    // The AT88 cards' fuse line: a setting of this process, applied as the
    // options are read, before any card is spoken to.
    app.add_option_function<int>(
           "--fuse-pin", [](const int& level) { MEM_AT88_SetFusepin(level); },
           "AT88 protected cards: the fuse line's level in every program (1 high, the default; 0 low)")
        ->option_text("0|1")
        ->check(CLI::Range(0, 1));
    auto code_options = [](CLI::App* sub) {
        sub->add_option("--code", args.codes,
                        "present this code first (hex), in the same session; '-' reads it from standard input,\n"
                        "env:NAME from that environment variable; may be given again with a --key for each")
            ->option_text("HEX")
            ->take_all()
            ->expected(1);
        sub->add_option("--key", args.keys,
                        "key code for the --code in the same place (default: the card type's code; pN: password N)")
            ->option_text("KEYCODE")
            ->take_all()
            ->expected(1);
    };
    auto auth_option = [](CLI::App* sub) {
        sub->add_option("--auth", args.auth,
                        "AT88SC1608 kind: authenticate with this 8-byte secret seed first, in the same session\n"
                        "(before any --code); '-' reads it from standard input, env:NAME from that variable")
            ->option_text("SEED");
    };
    app.add_subcommand("detect", "detect the memory card: type code, its name, answer to reset")
        ->callback([&] { action = detect; });

    auto* r = app.add_subcommand("read", "read memory-card bytes (hex dump with addresses)");
    r->add_option("ADDR", args.address, "start address (decimal or 0x hex)")->required();
    r->add_option("LEN", args.length, "number of bytes")->required();
    r->add_option("--out", args.out, "write the raw bytes to FILE")->option_text("FILE");
    code_options(r);
    auth_option(r);
    r->callback([&] { action = [](Context& c) { read(c, resolved(args)); }; });

    auto* w = app.add_subcommand("write", "write memory-card bytes (each write is read back)");
    w->add_option("ADDR", args.address, "start address")->required();
    auto* data = w->add_option("HEX", args.data, "the bytes as hex");
    w->add_option("--in", args.in, "take the bytes from FILE")->option_text("FILE")->excludes(data);
    w->add_flag("--include-codes", args.include_codes,
                "write the bytes that hold codes, keys and their counters too (left alone otherwise:\n"
                "they do not read out as the card holds them; change-code changes a code)");
    code_options(w);
    auth_option(w);
    w->callback([&] { action = [](Context& c) { write(c, resolved(args)); }; });

    auto* rb = app.add_subcommand("read-bits", "read memory-card bits");
    rb->add_option("ADDR", args.address, "bit address")->required();
    rb->add_option("COUNT", args.length, "number of bits")->required();
    rb->callback([&] { action = [](Context& c) { read_bits(c, resolved(args)); }; });

    auto* wb = app.add_subcommand("write-bits", "write memory-card bits");
    wb->add_option("ADDR", args.address, "bit address")->required();
    wb->add_option("BITS", args.data, "the bits, e.g. 0110")->required();
    code_options(wb);
    wb->callback([&] { action = [](Context& c) { write_bits(c, resolved(args)); }; });

    auto* eb = app.add_subcommand("erase-bit", "erase one memory-card bit");
    eb->add_option("ADDR", args.address, "bit address")->required();
    code_options(eb);
    eb->callback([&] { action = [](Context& c) { erase_bit(c, resolved(args)); }; });

    auto* rp = app.add_subcommand("read-protected", "read bytes with their protection flags");
    rp->add_option("ADDR", args.address, "start address")->required();
    rp->add_option("LEN", args.length, "number of bytes")->required();
    rp->callback([&] { action = [](Context& c) { read_protected(c, resolved(args)); }; });

    auto* wp = app.add_subcommand("write-protected",
                                  "SLE4442 and SLE4428 kinds: write bytes and protect them for good\n"
                                  "(refused on the AT88 kinds: there it would burn a fuse; see burn-fuse)");
    wp->add_option("ADDR", args.address, "start address")->required();
    wp->add_option("HEX", args.data, "the bytes as hex")->required();
    code_options(wp);
    wp->callback([&] { action = [](Context& c) { write_protected(c, resolved(args)); }; });

    auto* v = app.add_subcommand("verify", "present a code (the attempts left are shown)");
    v->add_option("KEYCODE", args.key,
                  "which code: high nibble its number, low nibble its length (SLE4442: 3; SLE4428: 2;\n"
                  "416-bit card (type 11): 2 the code, 0x14 the erase key; AT88: 2 the code,\n"
                  "0x16 and 0x24 the erase keys, 0x34 erase key 2 counted, 0x12 to 0x82 the zone codes;\n"
                  "AT88SC1608: pN for password N)")
        ->required();
    v->add_option("CODE", args.code, "the code as hex")->required();
    v->callback([&] { action = [](Context& c) { verify(c, resolved(args)); }; });

    auto* cc = app.add_subcommand("change-code", "change a code (the old one is presented first)");
    cc->add_option("KEYCODE", args.key, "which code, as for verify (SLE4442: 3; SLE4428 and AT88: 2)")->required();
    cc->add_option("OLD", args.old_code, "the old code as hex")->required();
    cc->add_option("NEW", args.new_code, "the new code as hex")->required();
    cc->callback([&] { action = [](Context& c) { change_code(c, resolved(args)); }; });
}

const Registration registration(add);

}  // namespace

// reset on a memory card: detection, then the reset for the detected type.
int memory_reset(Context& ctx) {
    const int handle = ctx.handle();
    unsigned char length = 0, atr[256] = {};
    const int sw = MEM_Reset(handle, &length, atr);
    if (sw != 0x9000) require_card(handle);
    ctx.report.field("card", std::string("memory"), "card    ");
    if (sw == 0x9000) ctx.report.field("atr", hex(atr, length, " "), "ATR     ");
    ctx.report.status(sw);
    return sw;
}

}  // namespace tarniv::tool
