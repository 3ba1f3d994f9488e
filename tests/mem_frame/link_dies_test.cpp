// SPDX-License-Identifier: MIT
// The link dies after N programs: for every registered card type, every
// operation its route serves and every N from 0 up to the programs the
// operation sends, a reader that breaks down after N programs never yields
// 0x9000. The types, their operations, key codes and limits come from the
// family registry, so a family added there is held to this without a line
// here. Two ways of breaking down:
// - the link dies (every reply from then on is damaged): the frame's dead-link
//   latch holds every family to it, whatever the family judges;
// - the programs come back empty (a status and no samples, the link still
//   working): each family must judge every reply, down to the clock pulses
//   that only finish a card's output.
//
// Last, the cases of particular families that were written before the suite,
// with arguments of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emu/cards/registry.h"
#include "emu/cards/sle4428.h"
#include "emu/cards/type11.h"
#include "emu/cards/type12.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"
#include "mem/families/registry.h"
#include "mem/frame/frame.h"
#include "support/failing_reader.h"
#include "support/memory_card_reader.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

namespace {

namespace family = tarniv::mem::family;
using tarniv::emu::CardModel;

constexpr int kOk = 0x9000;

// The virtual card a type is tried on: its own model, or (a type only
// MEM_SetType names) the model of a type of its family with the same bit space.
const CardModel* model_for(const family::TypeInfo& t) {
    const family::Descriptor* d = family::family_of(t.code);
    if (!t.model.empty()) return tarniv::emu::find_card_model(t.model);
    for (const family::TypeInfo& u : d->types)
        if (!u.model.empty() && u.limits.bits == t.limits.bits) return tarniv::emu::find_card_model(u.model);
    return nullptr;
}

struct Operation {
    std::string name;
    std::function<int(int handle)> call;
};

// Every operation the type's route serves, with arguments inside its limits:
// away from the start of the card (where headers and protected bytes sit),
// short enough to keep the number of programs small.
std::vector<Operation> operations(const family::TypeInfo& t) {
    const tarniv::mem::Route& r = tarniv::mem::route(t.code);
    const int byte_at = t.limits.bytes / 2, bit_at = t.limits.bits / 2;
    const int bytes = std::min(12, t.limits.bytes - byte_at);
    // The protected-memory calls take bytes 4 on (0 to 3 hold the answer to
    // reset), or a bit address on the counter cards.
    const int protected_at = t.limits.bits > 0 ? bit_at : 4;
    static uint8_t buffer[64];
    static const uint8_t data[8] = {0x5A, 0x01, 0xA5, 0x01, 0x3C, 0x01, 0xC3, 0x01};  // also (byte, flag) pairs
    static const uint8_t bits[3] = {1, 0, 1};
    std::vector<Operation> ops;
    if (r.read_bin) ops.push_back({"read_bin", [=](int h) { return MEM_read_bin(h, byte_at, bytes, buffer); }});
    if (r.write_bin) ops.push_back({"write_bin", [=](int h) { return MEM_write_bin(h, byte_at, 4, data); }});
    if (r.read_bin_p) ops.push_back({"read_bin_p", [](int h) { return MEM_read_bin_p(h, 4, 4, buffer); }});
    if (r.write_bin_p) ops.push_back({"write_bin_p", [=](int h) { return MEM_write_bin_p(h, protected_at, 4, data); }});
    if (r.read_bit) ops.push_back({"read_bit", [=](int h) { return MEM_read_bit(h, bit_at, 12, buffer); }});
    if (r.write_bit) ops.push_back({"write_bit", [=](int h) { return MEM_write_bit(h, bit_at, 3, bits); }});
    if (r.erase_bit) ops.push_back({"erase_bit", [=](int h) { return MEM_erase_bit(h, bit_at); }});
    const family::Descriptor* d = family::family_of(t.code);
    for (const family::KeyRow& k : d->keys) {
        if (t.code < k.first_type || t.code > k.last_type) continue;
        const int key = k.key_value;
        ops.push_back({"verify " + std::to_string(key), [key](int h) {
                           uint8_t code[16];
                           std::fill(std::begin(code), std::end(code), 0xFF);
                           return MEM_verify(h, key, code);
                       }});
    }
    if (r.change_pin && t.code_key >= 0) {
        const int key = t.code_key;
        ops.push_back({"change_pin", [key](int h) {
                           const uint8_t old_code[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                         new_code[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
                           return MEM_change_pin(h, key, old_code, new_code);
                       }});
    }
    ops.push_back({"reset", [](int h) {
                       uint8_t length = 0, answer[64];
                       return MEM_Reset(h, &length, answer);
                   }});
    return ops;
}

bool is_program(const tarniv::emu::Bytes& c) { return c.size() >= 2 && c[0] == 0x80 && c[1] == 0xFF; }

// One session on a fresh card of the type: the card reset (some chips take
// no command before their reset), the type set, the card's code presented
// first where it has one (the factory code is all ones; a wrong one
// costs only this card's attempt), then the fault armed to strike after
// `after` programs, and the operation run. The status, and how many programs the operation sent.
struct Outcome {
    int status;
    int programs;
};
enum class Fault { kNone, kLinkDies, kEmptyPrograms };

Outcome run(const family::TypeInfo& t, const Operation& op, Fault fault, int after = 0) {
    tarniv::emu::Firmware firmware;
    const std::unique_ptr<tarniv::emu::VirtualCard> card = model_for(t)->make(nullptr, "");
    card->insert(firmware);
    tarniv::test::FailingReader reader(firmware);
    tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
    const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
    EXPECT_NE(handle, -1);
    uint8_t length = 0, answer[64];
    MEM_Reset(handle, &length, answer);
    EXPECT_EQ(MEM_SetType(handle, t.code), kOk);
    if (t.code_key >= 0) {
        uint8_t code[16];
        std::fill(std::begin(code), std::end(code), 0xFF);
        MEM_verify(handle, t.code_key, code);
    }
    const size_t before = server.exchanges().size();
    if (fault == Fault::kLinkDies) reader.link_dies_after(after);
    if (fault == Fault::kEmptyPrograms) reader.dead_after(after);
    const int status = op.call(handle);
    int programs = 0;
    const auto exchanges = server.exchanges();
    for (size_t i = before; i < exchanges.size(); ++i) programs += is_program(exchanges[i].command);
    EXPECT_EQ(CT_close(handle), 0);
    card->remove(firmware);
    return {status, programs};
}

// N = 0, 1, 2, ... up to the programs the operation sends; past 40 programs,
// the first 20 and then a spread that ends with the last one.
std::vector<int> deaths(int programs) {
    std::vector<int> n;
    for (int i = 0; i < programs && i < 20; ++i) n.push_back(i);
    if (programs <= 40) {
        for (int i = 20; i < programs; ++i) n.push_back(i);
    } else {
        for (int k = 1; k <= 20; ++k) n.push_back(20 + (programs - 1 - 20) * k / 20);
    }
    return n;
}

class LinkDiesAfterNPrograms : public ::testing::TestWithParam<uint8_t> {};

TEST_P(LinkDiesAfterNPrograms, NoReplyNeverReportsSuccess) {
    const family::TypeInfo& t = *family::type_info(GetParam());
    ASSERT_NE(model_for(t), nullptr) << "no virtual card for type " << int(t.code);
    for (const Operation& op : operations(t)) {
        const Outcome healthy = run(t, op, Fault::kNone);
        EXPECT_GT(healthy.programs, 0) << op.name << " sends nothing: the suite would show nothing";
        for (int n : deaths(healthy.programs)) {
            SCOPED_TRACE(op.name + ": " + std::to_string(healthy.programs) + " programs, the link dies after " +
                         std::to_string(n));
            EXPECT_NE(run(t, op, Fault::kLinkDies, n).status, kOk);
        }
    }
}

TEST_P(LinkDiesAfterNPrograms, EmptyProgramsNeverReportSuccess) {
    const family::TypeInfo& t = *family::type_info(GetParam());
    ASSERT_NE(model_for(t), nullptr) << "no virtual card for type " << int(t.code);
    for (const Operation& op : operations(t)) {
        const Outcome healthy = run(t, op, Fault::kNone);
        for (int n : deaths(healthy.programs)) {
            SCOPED_TRACE(op.name + ": " + std::to_string(healthy.programs) + " programs, empty after " +
                         std::to_string(n));
            EXPECT_NE(run(t, op, Fault::kEmptyPrograms, n).status, kOk);
        }
    }
}

std::vector<uint8_t> registered_types() {
    std::vector<uint8_t> codes;
    family::for_each_type([&](const family::Descriptor&, const family::TypeInfo& t) { codes.push_back(t.code); });
    return codes;
}

INSTANTIATE_TEST_SUITE_P(EveryRegisteredType, LinkDiesAfterNPrograms, ::testing::ValuesIn(registered_types()),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             const family::Descriptor* d = family::family_of(info.param);
                             return "type" + std::to_string(info.param) + "_" + std::string(d->family);
                         });

// ---- the frame's bound against a dead reader ----
//
// The first exchange of a memory-card call that gets no reply ends the call's
// exchanges, and a call whose procedure does not judge its last replies can
// no longer report success over a link that died.

// The AT88 kind's fuse programming (MEM_write_bin_p, address only) ends
// "whatever the card answers": over a silent reader it used to send all its
// programs, each waiting out its time-outs, and then report 0x9000.
TEST(LinkDies, ACallThatJudgesNoReplyFailsOverASilentReader) {
    // Serial: three read time-outs for the first byte; USB: 100 read attempts.
    for (const auto format : {tarniv::emu::LinkFormat::kSerial, tarniv::emu::LinkFormat::kUsb}) {
        SCOPED_TRACE(format == tarniv::emu::LinkFormat::kUsb ? "usb" : "serial");
        // Key 8: the key of the tests outside tests/usb. The USB reader answers
        // its identification at open, and nothing after it.
        tarniv::test::Reader reader(
            format,
            [](const tarniv::test::Bytes& c) {
                return c == tarniv::test::Bytes{0x80, 0x19, 0x00, 0x00, 0x00} ? tarniv::test::just({}, 0x9000)
                                                                               : tarniv::test::Response{};
            },
            8);
        const int h = reader.open(1);
        ASSERT_NE(h, -1);
        const size_t at_open = reader.commands().size();
        ASSERT_EQ(MEM_SetType(h, 15), 0x9000);
        EXPECT_EQ(MEM_write_bin_p(h, 1400, 0, nullptr), 0x6FF0);
        EXPECT_EQ(reader.commands().size(), at_open + 1);  // the unanswered program, and nothing after it
        // The latch lasts one call: the next call tries the link again.
        unsigned char type = 0;
        EXPECT_EQ(MEM_GetType(h, &type), 0x6FF0);
        EXPECT_EQ(reader.commands().size(), at_open + 2);
        EXPECT_EQ(CT_close(h), 0);
    }
}

// A reply that arrives whole is never a dead link, whatever its data-line
// bytes: a card that keeps the line high answers 0xFFFF as its status, and
// the operation goes on to judge it.
TEST(LinkDies, AWholeReplyWithAHighDataLineIsNoLinkFailure) {
    tarniv::test::Reader reader(tarniv::emu::LinkFormat::kSerial, [](const tarniv::test::Bytes&) { return tarniv::test::just({}, 0xFFFF); });
    const int h = reader.open();
    ASSERT_NE(h, -1);
    ASSERT_EQ(MEM_SetType(h, 15), 0x9000);
    EXPECT_EQ(MEM_write_bin_p(h, 1400, 0, nullptr), 0x9000);
    EXPECT_GT(reader.commands().size(), 1u);
    EXPECT_EQ(CT_close(h), 0);
}

// ---- cases of particular families, with arguments of their own ----

// The 416-bit card: programs that stop bringing samples part-way through an
// operation, and bring none from then on.
TEST(LinkDies, Type11CasesOfItsOwn) {
    struct Case {
        const char* name;
        std::function<int(int handle)> call;
    };
    uint8_t buffer[64] = {};
    const Case cases[] = {
        {"byte read", [&](int h) { return MEM_read_bin(h, 4, 20, buffer); }},
        {"bit read", [&](int h) { return MEM_read_bit(h, 100, 20, buffer); }},
        {"byte write", [&](int h) {
             const uint8_t v[2] = {0x5A, 0xA5};
             return MEM_write_bin(h, 20, 2, v);
         }},
        {"bit write", [&](int h) {
             const uint8_t bits[3] = {1, 0, 1};
             return MEM_write_bit(h, 200, 3, bits);
         }},
        {"erase", [&](int h) { return MEM_erase_bit(h, 200); }},
        {"code", [&](int h) {
             uint8_t code[2] = {0xFF, 0xFF};
             return MEM_verify(h, 2, code);
         }},
        {"erase key", [&](int h) {
             uint8_t key[4] = {0xFF, 0xFF, 0xFF, 0xFF};
             return MEM_verify(h, 0x14, key);
         }},
        {"code change", [&](int h) {
             const uint8_t old_code[2] = {0xFF, 0xFF}, new_code[2] = {1, 2};
             return MEM_change_pin(h, 2, old_code, new_code);
         }},
    };
    for (const Case& c : cases) {
        for (int failing : {0, 1, 2, 3, 5, 9, 17, 30, 60}) {
            SCOPED_TRACE(std::string(c.name) + " failing after " + std::to_string(failing));
            tarniv::emu::Firmware firmware;
            tarniv::emu::Type11Card card;
            firmware.microprogram().insert(&card);
            // The card opened with its code first, for the calls that write.
            uint8_t code[2] = {0xFF, 0xFF};
            {
                tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, firmware);
                const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
                ASSERT_NE(handle, -1);
                ASSERT_EQ(MEM_SetType(handle, 11), 0x9000);
                ASSERT_EQ(MEM_verify(handle, 2, code), 0x9000);
                EXPECT_EQ(CT_close(handle), 0);
            }
            tarniv::test::FailingReader reader(firmware);
            reader.dead_after(failing);
            tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
            const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
            ASSERT_NE(handle, -1);
            ASSERT_EQ(MEM_SetType(handle, 11), 0x9000);
            const int status = c.call(handle);
            // Only a call that was done before the reader broke may succeed.
            if (static_cast<int>(server.exchanges().size()) > failing) {
                EXPECT_NE(status, 0x9000);
            }
            EXPECT_EQ(CT_close(handle), 0);
            firmware.microprogram().remove();
        }
    }
}

// The 128-bit card, likewise.
TEST(LinkDies, Type12CasesOfItsOwn) {
    struct Case {
        const char* name;
        std::function<int(int handle)> call;
    };
    uint8_t buffer[64] = {};
    const Case cases[] = {
        {"byte read", [&](int h) { return MEM_read_bin(h, 4, 12, buffer); }},
        {"bit read", [&](int h) { return MEM_read_bit(h, 100, 20, buffer); }},
        {"bit write", [&](int h) {
             const uint8_t bits[3] = {1, 0, 1};
             return MEM_write_bit(h, 40, 3, bits);
         }},
        {"erase", [&](int h) { return MEM_erase_bit(h, 40); }},
    };
    for (const Case& c : cases) {
        for (int failing : {0, 1, 2, 3, 4, 5}) {
            SCOPED_TRACE(std::string(c.name) + " failing after " + std::to_string(failing));
            tarniv::emu::Firmware firmware;
            tarniv::emu::Type12Card card;
            firmware.microprogram().insert(&card);
            tarniv::test::FailingReader reader(firmware);
            reader.dead_after(failing);
            tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
            const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
            ASSERT_NE(handle, -1);
            ASSERT_EQ(MEM_SetType(handle, 12), 0x9000);
            const int status = c.call(handle);
            // Only a call that was done before the reader broke may succeed.
            if (static_cast<int>(server.exchanges().size()) > failing) {
                EXPECT_NE(status, 0x9000);
            }
            EXPECT_EQ(CT_close(handle), 0);
            firmware.microprogram().remove();
        }
    }
}

// A reader that goes silent in the middle of a long write: the call ends
// after the first exchange that gets no reply, reports a failure, and what was
// written before the silence stays on the card.
TEST(LinkDies, Sle4428LongWriteStopsAtTheFirstExchangeWithoutReply) {
    constexpr int kStart = 16, kLength = 1000;
    tarniv::emu::Sle4428Card card;
    const std::vector<uint8_t> before = tarniv::test::pattern(kLength, 3);
    for (int i = 0; i < kLength; ++i) card.set_memory(kStart + i, before[i]);
    tarniv::emu::Firmware firmware;
    firmware.microprogram().insert(&card);
    tarniv::test::FailingReader reader(firmware);
    tarniv::emu::PtyServer server(tarniv::emu::LinkFormat::kSerial, reader);
    const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
    ASSERT_NE(handle, -1);
    unsigned char type = 0;
    ASSERT_EQ(MEM_GetType(handle, &type), 0x9000);
    std::array<uint8_t, 2> code = {0xFF, 0xFF};
    ASSERT_EQ(MEM_verify(handle, 2, code.data()), 0x9000);

    const std::vector<uint8_t> data = tarniv::test::pattern(kLength, 101);
    reader.silent_after(300);
    const auto t0 = std::chrono::steady_clock::now();
    const int status = MEM_write_bin(handle, kStart, kLength, data.data());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    EXPECT_NE(status, 0x9000);
    // One program went unanswered, and nothing was sent after it: the call
    // took about one exchange's time-outs (three read attempts of one second).
    EXPECT_EQ(reader.unanswered(), 1);
    EXPECT_LT(seconds, 15.0);

    auto lock = firmware.microprogram().hold();
    const auto& memory = card.memory();
    int written = 0;
    while (written < kLength && memory[kStart + written] == data[written]) ++written;
    EXPECT_GT(written, 0);
    EXPECT_LT(written, kLength);
    // Past the bytes written before the silence, the card is as it was (one
    // byte may be the one the silence caught half-way).
    for (int i = written + 1; i < kLength; ++i) ASSERT_EQ(memory[kStart + i], before[i]) << i;
    lock.unlock();
    CT_close(handle);
    firmware.microprogram().remove();
}

}  // namespace
