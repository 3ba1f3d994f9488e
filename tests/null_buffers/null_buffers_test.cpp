// SPDX-License-Identifier: MIT
// Every export against a null pointer in each of its pointer arguments: a
// documented failure result, nothing sent to the reader, no other argument
// written, and no fault.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/status.h"
#include "support/virtual_reader.h"
#include "tarniv.h"

using tarniv::kSwOk, tarniv::kSwFailed, tarniv::kSwNoAnswer;

using namespace tarniv::test;

namespace {

struct Row {
    const char* call;
    std::function<long long()> run;
    long long expected;
};

}  // namespace

TEST(NullBuffers, EveryExportRefusesANullPointerArgument) {
    Reader reader;
    const int h = reader.open();
    ASSERT_NE(h, -1);
    unsigned char len = 0, reply[512], bytes[64] = {1, 2, 3, 4, 5, 6, 7, 8};
    int n = 0;
    char text[1100];
    const unsigned char command[] = {0x00, 0xB0, 0x00, 0x00, 0x04};
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const char* key_text = "0123456789ABCDEF0123456789ABCDEF";
    const char* data_text = "0011223344556677";
    unsigned char schedule[128] = {}, block[8] = {}, output[64] = {}, mac[8] = {};
    // A void export's "result": whether its outputs stayed untouched.
    const auto untouched = [&](const unsigned char* p, size_t size) {
        for (size_t i = 0; i < size; ++i)
            if (p[i] != 0) return 0LL;
        return 1LL;
    };
    const auto as_int = [](const void* p) { return p == nullptr ? 0LL : 1LL; };

    ASSERT_EQ(MEM_SetType(h, 10), kSwOk);  // the type-10 procedures are what a null pointer would reach
    const std::vector<Row> rows = {
        {"CT_open(name)", [&] { return (long long)CT_open(nullptr, 9600, 'E'); }, -1},
        {"CT_version(length)", [&] { return (long long)CT_version(h, nullptr, reply); }, kSwFailed},
        {"CT_version(reply)", [&] { return (long long)CT_version(h, &len, nullptr); }, kSwFailed},
        {"ICC_tsi_api(command)", [&] { return (long long)ICC_tsi_api(h, 5, nullptr, &len, reply); }, kSwFailed},
        {"ICC_tsi_api(length)", [&] { return (long long)ICC_tsi_api(h, 5, command, nullptr, reply); }, kSwFailed},
        {"ICC_tsi_api(reply)", [&] { return (long long)ICC_tsi_api(h, 5, command, &len, nullptr); }, kSwFailed},
        {"IsKeyInsert(name)", [&] { return (long long)IsKeyInsert(nullptr); }, 0},
        {"ICC_reset(length)", [&] { return (long long)ICC_reset(h, nullptr, reply); }, kSwFailed},
        {"ICC_reset(reply)", [&] { return (long long)ICC_reset(h, &len, nullptr); }, kSwFailed},
        {"ICC_tsi_apiT0(command)", [&] { return (long long)ICC_tsi_apiT0(h, 5, nullptr, &n, reply); }, kSwFailed},
        {"ICC_tsi_apiT0(length)", [&] { return (long long)ICC_tsi_apiT0(h, 5, command, nullptr, reply); }, kSwFailed},
        {"ICC_tsi_apiT0(reply)", [&] { return (long long)ICC_tsi_apiT0(h, 5, command, &n, nullptr); }, kSwFailed},
        {"ICC_read_file(data)", [&] { return (long long)ICC_read_file(h, 0, 4, nullptr); }, kSwFailed},
        {"ICC_write_file(data)", [&] { return (long long)ICC_write_file(h, 0, 4, nullptr); }, kSwFailed},
        {"CHexToBin(bytes)", [&] { return as_int(CHexToBin(nullptr, "00", 2)); }, 0},
        {"CHexToBin(text)", [&] { return as_int(CHexToBin(bytes, nullptr, 2)); }, 0},
        {"BinToCHex(text)", [&] { return as_int(BinToCHex(nullptr, bytes, 2)); }, 0},
        {"BinToCHex(bytes)", [&] { return as_int(BinToCHex(text, nullptr, 2)); }, 0},
        {"ICC_tsi_apiVB(length)", [&] { return (long long)ICC_tsi_apiVB(h, 0, "00B0000004", nullptr, text); }, kSwFailed},
        {"ICC_tsi_apiVB(reply)", [&] { return (long long)ICC_tsi_apiVB(h, 0, "00B0000004", &n, nullptr); }, kSwFailed},
        {"ICC_tsi_apiT0VB(length)", [&] { return (long long)ICC_tsi_apiT0VB(h, 0, "00B0000004", nullptr, text); },
         kSwFailed},
        {"ICC_tsi_apiT0VB(reply)", [&] { return (long long)ICC_tsi_apiT0VB(h, 0, "00B0000004", &n, nullptr); },
         kSwFailed},
        {"ICC_resetVB(length)", [&] { return (long long)ICC_resetVB(h, nullptr, text); }, kSwFailed},
        {"ICC_resetVB(reply)", [&] { return (long long)ICC_resetVB(h, &n, nullptr); }, kSwFailed},
        {"SingleDESVB(key)", [&] { return (long long)SingleDESVB(1, nullptr, 16, data_text, text); }, 0},
        {"SingleDESVB(data)", [&] { return (long long)SingleDESVB(1, key_text, 16, nullptr, text); }, 0},
        {"SingleDESVB(result)", [&] { return (long long)SingleDESVB(1, key_text, 16, data_text, nullptr); }, 0},
        {"TripleDESVB(key)", [&] { return (long long)TripleDESVB(1, nullptr, 16, data_text, text); }, 0},
        {"TripleDESVB(data)", [&] { return (long long)TripleDESVB(1, key_text, 16, nullptr, text); }, 0},
        {"TripleDESVB(result)", [&] { return (long long)TripleDESVB(1, key_text, 16, data_text, nullptr); }, 0},
        {"SingleMACVB(key)", [&] { return (long long)SingleMACVB(nullptr, key_text, 16, data_text, text); }, 0},
        {"SingleMACVB(iv)", [&] { return (long long)SingleMACVB(key_text, nullptr, 16, data_text, text); }, 0},
        {"SingleMACVB(data)", [&] { return (long long)SingleMACVB(key_text, key_text, 16, nullptr, text); }, 0},
        {"SingleMACVB(mac)", [&] { return (long long)SingleMACVB(key_text, key_text, 16, data_text, nullptr); }, 0},
        {"TripleMACVB(key)", [&] { return (long long)TripleMACVB(nullptr, key_text, 16, data_text, text); }, 0},
        {"TripleMACVB(iv)", [&] { return (long long)TripleMACVB(key_text, nullptr, 16, data_text, text); }, 0},
        {"TripleMACVB(data)", [&] { return (long long)TripleMACVB(key_text, key_text, 16, nullptr, text); }, 0},
        {"TripleMACVB(mac)", [&] { return (long long)TripleMACVB(key_text, key_text, 16, data_text, nullptr); }, 0},
        {"SHA1VB(data)", [&] { return (long long)SHA1VB(nullptr, 0, text); }, 0},
        {"SHA1VB(digest)", [&] { return (long long)SHA1VB("616263", 0, nullptr); }, 0},
        {"MEM_Reset(length)", [&] { return (long long)MEM_Reset(h, nullptr, reply); }, kSwFailed},
        {"MEM_Reset(answer)", [&] { return (long long)MEM_Reset(h, &len, nullptr); }, kSwFailed},
        {"MEM_GetType(type)", [&] { return (long long)MEM_GetType(h, nullptr); }, kSwFailed},
        {"MEM_read_bin(buffer)", [&] { return (long long)MEM_read_bin(h, 0, 4, nullptr); }, kSwFailed},
        {"MEM_write_bin(data)", [&] { return (long long)MEM_write_bin(h, 0x20, 4, nullptr); }, kSwFailed},
        {"MEM_read_bin_p(buffer)", [&] { return (long long)MEM_read_bin_p(h, 0, 4, nullptr); }, kSwFailed},
        {"MEM_write_bin_p(data)", [&] { return (long long)MEM_write_bin_p(h, 0, 4, nullptr); }, kSwFailed},
        // A null buffer with a length of 0 is refused too: the families never see one.
        {"MEM_read_bin(buffer), length 0", [&] { return (long long)MEM_read_bin(h, 0, 0, nullptr); }, kSwFailed},
        // Type 10 has no bit operations: the routing answers before any buffer counts.
        {"MEM_read_bit(bits)", [&] { return (long long)MEM_read_bit(h, 0, 4, nullptr); }, kSwNoAnswer},
        {"MEM_write_bit(bits)", [&] { return (long long)MEM_write_bit(h, 0, 4, nullptr); }, kSwNoAnswer},
        {"MEM_verify(code)", [&] { return (long long)MEM_verify(h, 3, nullptr); }, kSwFailed},
        {"MEM_change_pin(old)", [&] { return (long long)MEM_change_pin(h, 3, nullptr, bytes); }, kSwFailed},
        {"MEM_change_pin(new)", [&] { return (long long)MEM_change_pin(h, 3, bytes, nullptr); }, kSwFailed},
        {"MEM_AT1608_Auth(random)", [&] { return (long long)MEM_AT1608_Auth(h, nullptr, key); }, kSwFailed},
        {"MEM_AT1608_Auth(seed)", [&] { return (long long)MEM_AT1608_Auth(h, key, nullptr); }, kSwFailed},
        {"DESsubkey(schedule)", [&] { DESsubkey(nullptr, key); return 1LL; }, 1},
        {"DESsubkey(key)", [&] { DESsubkey(schedule, nullptr); return untouched(schedule, sizeof schedule); }, 1},
        {"DEScrypt(schedule)", [&] { DEScrypt(nullptr, block, key); return untouched(block, 8); }, 1},
        {"DEScrypt(output)", [&] { DEScrypt(schedule, nullptr, key); return 1LL; }, 1},
        {"DEScrypt(input)", [&] { DEScrypt(schedule, block, nullptr); return untouched(block, 8); }, 1},
        {"DESdecrypt(schedule)", [&] { DESdecrypt(nullptr, block, key); return untouched(block, 8); }, 1},
        {"DESdecrypt(output)", [&] { DESdecrypt(schedule, nullptr, key); return 1LL; }, 1},
        {"DESdecrypt(input)", [&] { DESdecrypt(schedule, block, nullptr); return untouched(block, 8); }, 1},
        {"SingleDES(key)", [&] { return (long long)SingleDES(1, nullptr, 8, bytes, output); }, 0},
        {"SingleDES(data)", [&] { return (long long)SingleDES(1, key, 8, nullptr, output); }, 0},
        {"SingleDES(output)", [&] { return (long long)SingleDES(1, key, 8, bytes, nullptr); }, 0},
        {"TripleDES(key)", [&] { return (long long)TripleDES(1, nullptr, 8, bytes, output); }, 0},
        {"TripleDES(data)", [&] { return (long long)TripleDES(1, key, 8, nullptr, output); }, 0},
        {"TripleDES(output)", [&] { return (long long)TripleDES(1, key, 8, bytes, nullptr); }, 0},
        {"SingleMAC(key)", [&] { return (long long)SingleMAC(nullptr, key, 8, bytes, mac); }, 0},
        {"SingleMAC(iv)", [&] { return (long long)SingleMAC(key, nullptr, 8, bytes, mac); }, 0},
        {"SingleMAC(data)", [&] { return (long long)SingleMAC(key, key, 8, nullptr, mac); }, 0},
        {"SingleMAC(mac)", [&] { return (long long)SingleMAC(key, key, 8, bytes, nullptr); }, 0},
        {"TripleMAC(key)", [&] { return (long long)TripleMAC(nullptr, key, 8, bytes, mac); }, 0},
        {"TripleMAC(iv)", [&] { return (long long)TripleMAC(key, nullptr, 8, bytes, mac); }, 0},
        {"TripleMAC(data)", [&] { return (long long)TripleMAC(key, key, 8, nullptr, mac); }, 0},
        {"TripleMAC(mac)", [&] { return (long long)TripleMAC(key, key, 8, bytes, nullptr); }, 0},
        {"SHA1(data)", [&] { SHA1(nullptr, 3, output); return untouched(output, 20); }, 1},
        {"SHA1(digest)", [&] { SHA1(bytes, 3, nullptr); return 1LL; }, 1},
    };
    const size_t sent_before = reader.commands().size();
    // The types whose MEM_write_bin_p takes no data accept a null pointer
    // there: the AT88 kind (address only) goes on to its card, and answers
    // (with no card in this reader, a failed read of its header).
    ASSERT_EQ(MEM_SetType(h, 15), kSwOk);
    EXPECT_NE(MEM_write_bin_p(h, 1400, 0, nullptr), kSwFailed);
    ASSERT_EQ(MEM_SetType(h, 10), kSwOk);
    const size_t sent_by_at88 = reader.commands().size() - sent_before;
    EXPECT_GT(sent_by_at88, 0u);
    for (const Row& row : rows) {
        std::memset(text, 0, sizeof text);
        EXPECT_EQ(row.run(), row.expected) << row.call;
        EXPECT_EQ(reader.commands().size(), sent_before + sent_by_at88) << row.call << " sent a command";
        EXPECT_EQ(text[0], 0) << row.call << " wrote its text output";
    }
    // The empty message needs no bytes: SHA1 of no data with a null buffer is its digest.
    SHA1(nullptr, 0, output);
    EXPECT_EQ(output[0], 0xDA);
    EXPECT_EQ(output[19], 0x09);
    EXPECT_EQ(CT_close(h), 0);
}
