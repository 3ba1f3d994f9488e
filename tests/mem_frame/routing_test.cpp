// SPDX-License-Identifier: MIT
// Routing of the memory-card exports by the handle's type code, the key codes
// of MEM_verify and MEM_change_pin, and the handle checks of every export.
//
// The expected shape is written out here cell by cell. A cell that no family
// serves must answer 0x6FF0 before anything is sent; a cell that a family
// serves must hold that family's procedure once the family is built (add its
// types to kBuiltTypes) and, until then, answer like an empty cell.
#include <bitset>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixture.h"
#include "link/status.h"
#include "mem/frame/frame.h"

using tarniv::kSwOk, tarniv::kSwFailed, tarniv::kSwNoAnswer, tarniv::kSwBadParameter, tarniv::kSwAttemptsBase;

namespace memtest {
namespace {

using tarniv::mem::Route;
using tarniv::mem::VerifyKey;

// Types whose family procedures are in the tree.
const std::bitset<256> kBuiltTypes = [] {
    std::bitset<256> b;
    for (int t : std::initializer_list<int>{8, 9, 10, 14, 15, 16, 17, 18, 19, 20, 21}) b.set(t);
    for (int t : std::initializer_list<int>{11, 12, 13}) b.set(t);  // 416-bit and 128-bit cards
    return b;
}();

std::bitset<256> types(std::initializer_list<int> list) {
    std::bitset<256> b;
    for (int t : list) b.set(t);
    return b;
}

struct Operation {
    const char* name;
    std::bitset<256> routed;  // the types a family serves
    std::function<int(int handle)> call;
    std::function<bool(const Route&)> has_procedure;
};

const std::vector<Operation>& operations() {
    static unsigned char buffer[512];
    static const std::vector<Operation> ops = {
        {"MEM_read_bin", types({8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21}),
         [](int h) { return MEM_read_bin(h, 0, 4, buffer); }, [](const Route& r) { return r.read_bin != nullptr; }},
        {"MEM_write_bin", types({8, 9, 10, 11, 14, 15, 16, 18, 19, 20, 21}),
         [](int h) { return MEM_write_bin(h, 0, 4, buffer); }, [](const Route& r) { return r.write_bin != nullptr; }},
        {"MEM_read_bin_p", types({9, 10}), [](int h) { return MEM_read_bin_p(h, 0, 4, buffer); },
         [](const Route& r) { return r.read_bin_p != nullptr; }},
        {"MEM_write_bin_p", types({9, 10, 14, 15, 16, 17, 18, 21}),
         [](int h) { return MEM_write_bin_p(h, 0, 4, buffer); },
         [](const Route& r) { return r.write_bin_p != nullptr; }},
        {"MEM_read_bit", types({11, 12, 13, 14, 15, 16, 17, 18}), [](int h) { return MEM_read_bit(h, 0, 4, buffer); },
         [](const Route& r) { return r.read_bit != nullptr; }},
        {"MEM_write_bit", types({11, 12, 13, 14, 15, 16, 17, 18}),
         [](int h) { return MEM_write_bit(h, 0, 4, buffer); }, [](const Route& r) { return r.write_bit != nullptr; }},
        {"MEM_erase_bit", types({11, 12, 13, 14, 15, 16, 17, 18}), [](int h) { return MEM_erase_bit(h, 0); },
         [](const Route& r) { return r.erase_bit != nullptr; }},
    };
    return ops;
}

// The key codes each type accepts in MEM_verify, and what it answers for the rest.
bool verify_accepts(int type, uint8_t key) {
    switch (type) {
        case 9: return key == 0x02;
        case 10: return key == 0x03;
        case 11: return key == 0x02 || key == 0x14;
        case 14: case 15: case 16: case 17: return key == 0x02 || key == 0x16 || key == 0x24 || key == 0x34;
        case 18: return (key & 0x0F) == 0x02 && (key >> 4) <= 8;
        case 21: return (key & 0x0F) == 0x03;
        default: return false;
    }
}
int verify_refusal(int type) {
    return type == 9 || type == 10 || type == 11 || type == 21 ? kSwBadParameter : kSwNoAnswer;
}
// MEM_change_pin: the one accepted key code (-1: the type changes no code).
int pin_key(int type) {
    if (type == 9 || type == 11 || (type >= 14 && type <= 18)) return 0x02;
    if (type == 10) return 0x03;
    return -1;
}

using Routing = MemTest;

TEST_F(Routing, EveryCellOfEveryDispatchedExport) {
    for (const Operation& op : operations()) {
        for (int type = 0; type < 256; ++type) {
            SCOPED_TRACE(std::string(op.name) + " on type " + std::to_string(type));
            const bool routed = op.routed.test(type);
            // The table itself: a procedure exactly where a built family serves the cell.
            EXPECT_EQ(op.has_procedure(tarniv::mem::route(static_cast<uint8_t>(type))),
                      routed && kBuiltTypes.test(type));
            if (routed && kBuiltTypes.test(type)) continue;  // the family's own tests take it from here
            ASSERT_EQ(MEM_SetType(handle, type), kSwOk);
            const size_t before = exchanges();
            EXPECT_EQ(op.call(handle), kSwNoAnswer);
            EXPECT_EQ(exchanges(), before);
        }
    }
}

TEST_F(Routing, TypeIsReadAfreshAtEveryCall) {
    // The low byte of MEM_SetType's argument is the type: 256 + 17 is 17.
    ASSERT_EQ(MEM_SetType(handle, 256 + 17), kSwOk);
    EXPECT_EQ(stored_type(), 17);
    unsigned char buffer[8];
    EXPECT_EQ(MEM_read_bin(handle, 0, 1, buffer), kSwNoAnswer);
    // MEM_SetType(300) stores 44, a code no family has: every operation refuses it.
    ASSERT_EQ(MEM_SetType(handle, 300), kSwOk);
    EXPECT_EQ(stored_type(), 44);
    for (const Operation& op : operations()) EXPECT_EQ(op.call(handle), kSwNoAnswer) << op.name;
    EXPECT_EQ(MEM_verify(handle, 2, buffer), kSwNoAnswer);
    EXPECT_EQ(MEM_change_pin(handle, 2, buffer, buffer), kSwNoAnswer);
    EXPECT_EQ(exchanges(), 0u);
}

TEST_F(Routing, VerifyKeyCodes) {
    for (int type = 0; type < 256; ++type) {
        ASSERT_EQ(MEM_SetType(handle, type), kSwOk);
        for (int key = 0; key < 256; ++key) {
            const bool accepted = verify_accepts(type, static_cast<uint8_t>(key));
            const VerifyKey* row = tarniv::mem::verify_key(static_cast<uint8_t>(type), static_cast<uint8_t>(key));
            ASSERT_EQ(row != nullptr, accepted) << "type " << type << " key " << key;
            if (accepted && kBuiltTypes.test(type)) continue;
            unsigned char code[8] = {0x11, 0x22, 0x33, 0x44};
            const size_t before = exchanges();
            // Only the low byte of the key code counts.
            ASSERT_EQ(MEM_verify(handle, key + 0x300, code), accepted ? kSwNoAnswer : verify_refusal(type))
                << "type " << type << " key " << key;
            ASSERT_EQ(exchanges(), before);
            ASSERT_EQ(code[0], 0x11);
        }
    }
}

TEST_F(Routing, VerifyKeyTableNamesTheCodesPlace) {
    struct Case {
        int type;
        uint8_t key;
        int address;
        int key_bytes;
    };
    const Case cases[] = {
        {11, 0x14, 40, 0},   {14, 0x02, 80, 0},   {17, 0x16, 176, 6},  {15, 0x24, 1248, 4},
        {16, 0x34, 1248, 0}, {18, 0x02, 80, 0},   {18, 0x12, 168, 0},  {18, 0x22, 192, 0},
        {18, 0x32, 4312, 0}, {18, 0x42, 4336, 0}, {18, 0x52, 8456, 0}, {18, 0x62, 8480, 0},
        {18, 0x72, 12600, 0}, {18, 0x82, 12624, 0}, {10, 0x03, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " key " + std::to_string(c.key));
        const VerifyKey* row = tarniv::mem::verify_key(static_cast<uint8_t>(c.type), c.key);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->address, c.address);
        EXPECT_EQ(row->key_bytes, c.key_bytes);
    }
}

TEST_F(Routing, ChangePinKeyCodes) {
    for (int type = 0; type < 256; ++type) {
        ASSERT_EQ(MEM_SetType(handle, type), kSwOk);
        for (int key = 0; key < 256; ++key) {
            const int accepted = pin_key(type);
            if (accepted == key && kBuiltTypes.test(type)) continue;
            const unsigned char old_code[4] = {1, 2, 3, 4}, new_code[4] = {5, 6, 7, 8};
            const int expected = accepted < 0 ? kSwNoAnswer : key == accepted ? kSwNoAnswer : kSwBadParameter;
            const size_t before = exchanges();
            ASSERT_EQ(MEM_change_pin(handle, key, old_code, new_code), expected) << "type " << type << " key " << key;
            ASSERT_EQ(exchanges(), before);
        }
    }
}

// Every export that takes a handle refuses 0, -1, a closed handle and a value
// that was never opened, and sends nothing.
TEST_F(Routing, BadHandles) {
    const int closed = handle;
    ASSERT_EQ(CT_close(closed), 0);
    handle = -1;
    server.clear_exchanges();
    unsigned char buffer[64] = {}, length = 0x77, type = 0x77;
    for (int bad : {0, -1, closed, 0x1234}) {
        SCOPED_TRACE(bad);
        for (const Operation& op : operations()) EXPECT_EQ(op.call(bad), kSwFailed) << op.name;
        EXPECT_EQ(MEM_verify(bad, 3, buffer), kSwFailed);
        EXPECT_EQ(MEM_change_pin(bad, 3, buffer, buffer), kSwFailed);
        EXPECT_EQ(MEM_SetType(bad, 10), kSwFailed);
        EXPECT_EQ(MEM_GetType(bad, &type), kSwFailed);
        EXPECT_EQ(MEM_Reset(bad, &length, buffer), kSwFailed);
    }
    EXPECT_EQ(length, 0x77);
    EXPECT_EQ(type, 0x77);
    EXPECT_EQ(exchanges(), 0u);
}

TEST(FusePin, SetFromTheLowByte) {
    EXPECT_EQ(tarniv::mem::fuse_pin_flag(), 1);
    struct Case {
        int value;
        int flag;
    };
    for (Case c : {Case{0, 0}, Case{7, 1}, Case{256, 0}, Case{0x101, 1}, Case{-256, 0}, Case{1, 1}}) {
        EXPECT_EQ(MEM_AT88_SetFusepin(c.value), kSwOk);
        EXPECT_EQ(tarniv::mem::fuse_pin_flag(), c.flag) << c.value;
    }
}

// The authentication has no handle check of its own: for a value that is no
// open reader its first exchange fails, and it answers as for a silent card.
TEST(At1608Auth, AValueThatIsNoReaderIsNotAnswered) {
    const unsigned char random[8] = {}, seed[8] = {};
    EXPECT_EQ(MEM_AT1608_Auth(0, random, seed), kSwNoAnswer);
}

// ---- the attempts value and the verify-then-store of a code change ----

struct FakeFamily {
    static inline int status = kSwOk;
    static inline uint8_t attempts = 0;
    static inline bool deliver = true;
    static inline int verified = 0, stored = 0;
    static inline tarniv::mem::VerifyCall last{};
    static inline Bytes seen_code;

    static int verify(tarniv::ReaderHandle*, const tarniv::mem::VerifyCall& call) {
        ++verified;
        last = call;
        seen_code.assign(call.code, call.code + 4);
        if (deliver) *call.attempts = attempts;
        call.code[1] = 0xC0;  // a procedure may use the buffer as it likes
        return status;
    }
    static int store(tarniv::ReaderHandle*, const uint8_t*, const uint8_t* new_code) {
        ++stored;
        seen_code.assign(new_code, new_code + 4);
        return kSwOk;
    }
    static void reset() {
        status = kSwOk;
        attempts = 0;
        deliver = true;
        verified = stored = 0;
    }
};

TEST(VerifyFrame, AttemptsValueReplacesByteZeroOnSuccessOnly) {
    const VerifyKey key{10, 10, 0xFF, 0x03, &FakeFamily::verify, -1, 3};
    struct Case {
        const char* name;
        int status;
        bool deliver;
        uint8_t attempts;
        Bytes after;
    };
    const Case cases[] = {
        {"success with attempts", kSwOk, true, 3, {3, 0xC0, 0x33, 0x44}},
        {"success without attempts value", kSwOk, false, 7, {0, 0xC0, 0x33, 0x44}},
        {"wrong code", kSwAttemptsBase + 1, true, 1, {0x11, 0xC0, 0x33, 0x44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFamily::reset();
        FakeFamily::status = c.status;
        FakeFamily::deliver = c.deliver;
        FakeFamily::attempts = c.attempts;
        uint8_t code[4] = {0x11, 0x22, 0x33, 0x44};
        EXPECT_EQ(tarniv::mem::run_verify(nullptr, key, 0x03, code), c.status);
        EXPECT_EQ(Bytes(code, code + 4), c.after);
        EXPECT_EQ(FakeFamily::last.key_bytes, 3);
        EXPECT_EQ(FakeFamily::last.key_code, 0x03);
    }
}

TEST(ChangePinFrame, VerifiesTheOldCodeFirstAndStopsOnFailure) {
    const VerifyKey key{9, 9, 0xFF, 0x02, &FakeFamily::verify, -1, 2};
    Route r;
    r.pin_key = 2;
    r.pin_refused = kSwBadParameter;
    r.pin_verifies_first = true;
    r.change_pin = &FakeFamily::store;
    const uint8_t old_code[4] = {0xAA, 0xBB, 0xCC, 0xDD}, new_code[4] = {1, 2, 3, 4};

    FakeFamily::reset();
    FakeFamily::attempts = 5;
    EXPECT_EQ(tarniv::mem::change_pin(nullptr, r, &key, 2, old_code, new_code), kSwOk);
    EXPECT_EQ(FakeFamily::verified, 1);
    EXPECT_EQ(FakeFamily::stored, 1);
    EXPECT_EQ(FakeFamily::seen_code, (Bytes{1, 2, 3, 4}));
    // The caller's old code is presented from a copy and never written.
    EXPECT_EQ(Bytes(old_code, old_code + 4), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));

    FakeFamily::reset();
    FakeFamily::status = kSwAttemptsBase + 2;
    EXPECT_EQ(tarniv::mem::change_pin(nullptr, r, &key, 2, old_code, new_code), kSwAttemptsBase + 2);
    EXPECT_EQ(FakeFamily::stored, 0);

    FakeFamily::reset();
    EXPECT_EQ(tarniv::mem::change_pin(nullptr, r, &key, 3, old_code, new_code), kSwBadParameter);
    EXPECT_EQ(FakeFamily::verified, 0);
}

// ---- the argument adaptations ----

struct Seen {
    static inline int a = 0, b = 0;
    static inline const void* p = nullptr;
};
int fake_bytes(tarniv::ReaderHandle*, int a, int b, const uint8_t* p) {
    Seen::a = a, Seen::b = b, Seen::p = p;
    return kSwOk;
}
int fake_bits(tarniv::ReaderHandle*, int a, int b, uint8_t* p) { return fake_bytes(nullptr, a, b, p); }
int fake_address(tarniv::ReaderHandle*, int a) { return fake_bytes(nullptr, a, -7, nullptr); }
int fake_handle(tarniv::ReaderHandle*) { return fake_bytes(nullptr, -7, -7, nullptr); }
int fake_verify(tarniv::ReaderHandle*, int a, const uint8_t* p, uint8_t*) { return fake_bytes(nullptr, a, -7, p); }
int fake_change(tarniv::ReaderHandle*, int a, const uint8_t* p) { return fake_bytes(nullptr, a, -7, p); }

TEST(Adapters, PassOnWhatTheRowSays) {
    using namespace tarniv::mem;
    const uint8_t data[4] = {};
    uint8_t out[4] = {}, attempts = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
        int a, b;
        const void* p;
    };
    const VerifyCall call{0x93, 1248, 6, out, &attempts};
    const Case cases[] = {
        {"length as its low byte", [&] { return length_low_byte<fake_bytes>(nullptr, 0x1F0, 0x1234, data); }, 0x1F0,
         0x34, data},
        {"bit address as its low byte", [&] { return bit_address_low_byte<fake_bits>(nullptr, 0x1FE, 9, out); }, 0xFE,
         9, out},
        {"address only", [&] { return address_only<fake_address>(nullptr, 300, 5, data); }, 300, -7, nullptr},
        {"handle only", [&] { return handle_only<fake_handle>(nullptr, 300, 5, data); }, -7, -7, nullptr},
        {"verify with length", [&] { return verify_with_length<fake_verify>(nullptr, call); }, 6, -7, out},
        {"verify at address", [&] { return verify_at_address<fake_verify>(nullptr, call); }, 1248, -7, out},
        {"verify numbered", [&] { return verify_numbered<fake_verify>(nullptr, call); }, 9, -7, out},
        {"store code at", [&] { return store_code_at<fake_bytes, 0x3FE, 2>(nullptr, out, data); }, 0x3FE, 2, data},
        {"change code with length", [&] { return change_code_with_length<fake_change, 3>(nullptr, out, data); }, 3,
         -7, data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), kSwOk);
        EXPECT_EQ(Seen::a, c.a);
        EXPECT_EQ(Seen::b, c.b);
        EXPECT_EQ(Seen::p, c.p);
    }
}

}  // namespace
}  // namespace memtest
