// SPDX-License-Identifier: MIT
// Card type detection and reset: MEM_GetType, MEM_SetType, MEM_Reset.
//
// A synchronous card names itself only by the first bits it sends after a
// reset. Detection puts the reader's card interface into synchronous mode,
// resets the card the way most such chips expect and looks the first two
// answer bytes up in the header table; cards that answer nothing (all zeros or
// all ones) are probed as two-wire bus devices at two device bytes, and last as
// the three-wire type 20.
#include <algorithm>
#include <array>
#include <cstring>

#include "icc/setting.h"
#include "link/commands.h"
#include "link/reader.h"
#include "link/status.h"
#include "mem/families/registry.h"
#include "mem/frame/call.h"
#include "mem/frame/frame.h"
#include "mem/microprogram/program.h"
#include "platform/platform.h"
#include "tarniv.h"

namespace tarniv::mem {

namespace {

// ---- the programs of detection and reset ----

// Lines 5, 6 and 1 low before the card is reset.
constexpr Program kLinesLow = [] {
    Program p;
    p.lines_low().status_trailer();
    return p;
}();
// The lines as an unknown card leaves them (line 5 high).
constexpr Program kLinesAfterFailure = [] {
    Program p;
    p.lines_after_failure().status_trailer();
    return p;
}();
// Stop condition, reset pulse with clock, 32 answer bits.
constexpr Program kDetectionReset = [] {
    Program p;
    p.stop_and_hold_reset_low().reset_pulse_with_waits().read_answer_to_reset().status_trailer();
    return p;
}();
// The reset of types 9 to 18.
constexpr Program kCommonReset = [] {
    Program p;
    p.reset_and_read_answer().status_trailer();
    return p;
}();
// Nine clocks to free the bus, stop and start, the device byte (as the card
// receives it, most significant bit first), and its acknowledge.
constexpr Program bus_probe(uint8_t device) {
    Program p;
    p.clock_pulses(9)
        .bus_stop_then_start()
        .send_byte(reverse_bits(device))
        .release_data_clock_high()
        .acknowledge_check()
        .clock_low_drive_data()
        .status_trailer();
    return p;
}

// ---- card types ----
//
// Every fact detection uses about a type is its descriptor's
// (mem/families/registry.h): the headers it answers with, or the bus device
// byte it acknowledges, or that only its own reset shows it.

// The types probed on the bus, in their probe order, each with its program.
struct BusProbe {
    uint8_t type;
    Program program;
};
constexpr size_t bus_probe_count() {
    size_t n = 0;
    family::for_each_type([&](const family::Descriptor&, const family::TypeInfo& t) {
        n += t.detect == family::Detect::kBusProbe;
    });
    return n;
}
constexpr auto make_bus_probes() {
    std::array<const family::TypeInfo*, bus_probe_count()> found{};
    size_t n = 0;
    family::for_each_type([&](const family::Descriptor&, const family::TypeInfo& t) {
        if (t.detect == family::Detect::kBusProbe) found[n++] = &t;
    });
    std::sort(found.begin(), found.end(),
              [](const family::TypeInfo* a, const family::TypeInfo* b) { return a->probe_rank < b->probe_rank; });
    std::array<BusProbe, bus_probe_count()> probes{};
    for (size_t i = 0; i < n; ++i) probes[i] = BusProbe{found[i]->code, bus_probe(found[i]->probe_device)};
    return probes;
}
constexpr auto kBusProbes = make_bus_probes();

// The type shown only by answering its own reset, probed last.
constexpr size_t own_reset_count() {
    size_t n = 0;
    family::for_each_type([&](const family::Descriptor&, const family::TypeInfo& t) {
        n += t.detect == family::Detect::kOwnReset;
    });
    return n;
}
constexpr auto make_own_reset_probes() {
    std::array<uint8_t, own_reset_count()> types{};
    size_t n = 0;
    family::for_each_type([&](const family::Descriptor&, const family::TypeInfo& t) {
        if (t.detect == family::Detect::kOwnReset) types[n++] = t.code;
    });
    return types;
}
constexpr auto kOwnResetProbes = make_own_reset_probes();

static_assert(kLinesLow.ok() && kLinesLow.lc() == 0x0B);
static_assert(kLinesAfterFailure.ok() && kLinesAfterFailure.lc() == 0x0B);
static_assert(kDetectionReset.ok() && kDetectionReset.lc() == 0x1C && kDetectionReset.reply_bytes() == 6);
static_assert(kCommonReset.ok() && kCommonReset.lc() == 0x10 && kCommonReset.reply_bytes() == 6);
constexpr bool bus_probes_well_formed() {
    for (size_t i = 0; i < kBusProbes.size(); ++i) {
        const Program& p = kBusProbes[i].program;
        if (!p.ok() || p.lc() != 0x21 || p.reply_bytes() != 3) return false;
        // One order on the wire: no two probes of the same rank.
        for (size_t j = 0; j < i; ++j)
            if (family::type_info(kBusProbes[j].type)->probe_rank == family::type_info(kBusProbes[i].type)->probe_rank)
                return false;
    }
    return true;
}
static_assert(bus_probes_well_formed());
static_assert(reverse_bits(0xA2) == 0x45 && reverse_bits(0xA0) == 0x05);

constexpr int kAnswerBytes = 4;
constexpr int kAcknowledgeBytes = 1;
constexpr uint8_t kAcknowledged = 0x00;

// Answers of a card that sends no answer to reset: the data line stayed low or high.
constexpr uint16_t kSilentLow = 0x0000;
constexpr uint16_t kSilentHigh = 0xFFFF;

bool header_type(uint16_t header, uint8_t* type) {
    bool found = false;
    family::for_each_type([&](const family::Descriptor&, const family::TypeInfo& t) {
        if (t.detect != family::Detect::kHeader) return;
        for (uint16_t h : t.headers)
            if (h == header && !found) {
                *type = t.code;
                found = true;
            }
    });
    return found;
}

// ---- reader settings ----

// Bits of the card-interface setting 52 00: kept through detection, the
// synchronous-mode bit set at the start, bit 7 once a card is known.
constexpr uint8_t kInterfaceKeep = 0x7C;
constexpr uint8_t kInterfaceSynchronous = 0x01;
constexpr uint8_t kInterfaceKnownCard = 0x80;
constexpr uint8_t kLinesOn = 0x01;
constexpr uint8_t kLinesOff = 0x00;

// Reads one byte of a setting: the reply length, and the first reply byte in
// `value` when at least one came (otherwise `value` is left as it was).
int read_setting(ReaderHandle* record, reader::SettingLocation at, uint8_t* value) {
    uint8_t command[5];
    const int length = icc::setting_header(command, at, 1);
    uint8_t reply_length = 0;
    uint8_t reply[256];
    exchange(record, length, command, &reply_length, reply);
    if (reply_length >= 1) *value = reply[0];
    return reply_length;
}

void write_setting(ReaderHandle* record, reader::SettingLocation at, uint8_t value) {
    uint8_t command[6];
    const int length = icc::setting_write(command, at, &value, 1);
    uint8_t reply_length = 0;
    uint8_t reply[256];
    exchange(record, length, command, &reply_length, reply);  // nothing in the answer is ours to judge
}

void set_type(ReaderHandle* record, uint8_t type) {
    platform::run_guarded([&] { *static_cast<volatile uint8_t*>(&record->card_type) = type; });
}

// ---- resets ----

enum class ResetResult { kOk, kSoftFailure, kHardFailure };

// Types 9 to 18: the answer must be four bytes, and a first byte of all zeros
// or all ones means the card did not really answer.
ResetResult common_reset(ReaderHandle* record, uint8_t* length, uint8_t* answer) {
    const Reply reply = send(record, kCommonReset);
    if (reply.data_length != kAnswerBytes) return ResetResult::kHardFailure;
    // Only a whole answer goes into the caller's four bytes.
    std::memcpy(answer, reply.data, kAnswerBytes);
    if (reply.data[0] == 0x00 || reply.data[0] == 0xFF) return ResetResult::kSoftFailure;
    *length = kAnswerBytes;
    return ResetResult::kOk;
}

int family_reset(ReaderHandle* record, uint8_t type, uint8_t* length, uint8_t* answer) {
    const ResetFn reset = route(type).reset;
    if (reset == nullptr) return kSwNoAnswer;  // family not built: a reset that failed
    return reset(record, length, answer);
}

// The types whose descriptor gives them their own reset (the route holds it).
bool has_family_reset(uint8_t type) {
    const family::TypeInfo* t = family::type_info(type);
    return t != nullptr && t->reset == family::Reset::kOwn;
}

}  // namespace

int detect(int /*handle*/, ReaderHandle* record, uint8_t* type_code) {
    set_node_address(record, reader::kNadDefault);

    uint8_t interface = 0;
    if (read_setting(record, reader::kSettingCardInterface, &interface) != 1) return kSwNoAnswer;
    write_setting(record, reader::kSettingCardInterface,
                  static_cast<uint8_t>((interface & kInterfaceKeep) | kInterfaceSynchronous));
    send(record, kLinesLow);
    uint8_t ignored = 0;
    read_setting(record, reader::kSettingLinesA, &ignored);
    write_setting(record, reader::kSettingLinesA, kLinesOn);
    uint8_t lines = 0;  // a reader that gives no byte counts as off
    read_setting(record, reader::kSettingLinesB, &lines);
    write_setting(record, reader::kSettingLinesB, lines != 0 ? kLinesOn : kLinesOff);

    const Reply answer = send(record, kDetectionReset);
    if (answer.data_length != kAnswerBytes) return kSwNoAnswer;
    const uint16_t header = static_cast<uint16_t>(answer.data[0] << 8 | answer.data[1]);

    uint8_t type = kCardTypeUnknown;
    bool known = header_type(header, &type);
    if (!known && (header == kSilentLow || header == kSilentHigh)) {
        for (const BusProbe& probe : kBusProbes) {
            const Reply r = send(record, probe.program);
            if (r.data_length != kAcknowledgeBytes) return kSwNoAnswer;
            if (r.data[0] == kAcknowledged) {
                type = probe.type;
                known = true;
                break;
            }
        }
        // A card that shows itself only by answering its own reset.
        for (size_t i = 0; !known && i < kOwnResetProbes.size(); ++i) {
            uint8_t length = 0, bytes[256];
            if (family_reset(record, kOwnResetProbes[i], &length, bytes) == kSwOk) {
                set_type(record, kOwnResetProbes[i]);
                *type_code = kOwnResetProbes[i];
                return kSwOk;
            }
        }
    }
    if (!known) {
        *type_code = kCardTypeUnknown;
        set_type(record, kCardTypeUnknown);
        write_setting(record, reader::kSettingCardInterface, interface);
        send(record, kLinesAfterFailure);
        return kSwUnknownCard;
    }

    set_type(record, type);
    uint8_t now = 0;
    // A reader that does not give the byte back gets no write: we would be
    // storing a value it never held.
    if (read_setting(record, reader::kSettingCardInterface, &now) >= 1)
        write_setting(record, reader::kSettingCardInterface, static_cast<uint8_t>(now | kInterfaceKnownCard));
    *type_code = type;
    return kSwOk;
}

}  // namespace tarniv::mem

using namespace tarniv;
using namespace tarniv::mem;

namespace {

// One detection inside MEM_Reset: `type` keeps its value where detection
// failed before naming a type, and goes into the record either way.
int detect_into(int handle, ReaderHandle* record, uint8_t* type) {
    const int status = detect(handle, record, type);
    set_type(record, *type);
    return status;
}

// One reset for type `type`: the family's own, or the common reset, whose
// wrong answer length (`hard`) allows no retry.
int reset_once(ReaderHandle* record, uint8_t type, uint8_t* length, uint8_t* answer, bool* hard) {
    if (has_family_reset(type)) return family_reset(record, type, length, answer);
    const ResetResult r = common_reset(record, length, answer);
    *hard = r == ResetResult::kHardFailure;
    return r == ResetResult::kOk ? kSwOk : kSwNoAnswer;
}

bool common_reset_type(uint8_t type) { return route(type).common_reset; }

// MEM_Reset after the frame's checks.
int reset_card(int handle, ReaderHandle* record, uint8_t t, unsigned char* length, unsigned char* answer);

}  // namespace

extern "C" {

TARNIV_API int TARNIV_STDCALL MEM_GetType(int handle, unsigned char* type_code) {
    const MemCall c(handle);
    if (!c.open() || type_code == nullptr) return kSwFailed;
    return c.finish(detect(handle, c.record(), type_code));
}

TARNIV_API int TARNIV_STDCALL MEM_SetType(int handle, int type_code) {
    const registry::Lease lease(handle);
    ReaderHandle* record = lease.record();
    if (record == nullptr) return kSwFailed;
    const uint8_t type = static_cast<uint8_t>(type_code);
    if (!platform::run_guarded([&] { *static_cast<volatile uint8_t*>(&record->card_type) = type; })) return kSwFailed;
    return kSwOk;
}

TARNIV_API int TARNIV_STDCALL MEM_Reset(int handle, unsigned char* length, unsigned char* answer) {
    const MemCall c(handle);
    if (!c.open() || length == nullptr || answer == nullptr) return kSwFailed;
    return c.finish(reset_card(handle, c.record(), c.card_type(), length, answer));
}

}  // extern "C"

namespace {

int reset_card(int handle, ReaderHandle* record, uint8_t t, unsigned char* length, unsigned char* answer) {
    // Stage 1: detect, then reset for what was found.
    detect_into(handle, record, &t);
    int status;
    bool hard = false;
    if (has_family_reset(t) || common_reset_type(t)) {
        status = reset_once(record, t, length, answer, &hard);
        if (hard) return kSwNoAnswer;
    } else if (t == kCardTypeUnknown) {
        // Stage 2: nothing known yet; one more detection, and a common reset
        // gets no second chance here.
        if (detect_into(handle, record, &t) != kSwOk) return kSwNoAnswer;
        if (common_reset_type(t)) return reset_once(record, t, length, answer, &hard);
        if (!has_family_reset(t)) return kSwNoAnswer;
        status = family_reset(record, t, length, answer);
    } else {
        return kSwNoAnswer;
    }
    if (status == kSwOk) return kSwOk;

    // Stage 3: the reset failed; detect afresh and try once more.
    if (detect_into(handle, record, &t) != kSwOk) return kSwNoAnswer;
    if (has_family_reset(t)) return family_reset(record, t, length, answer);
    if (common_reset_type(t)) return reset_once(record, t, length, answer, &hard);
    return kSwNoAnswer;
}

}  // namespace
