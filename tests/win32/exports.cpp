// SPDX-License-Identifier: MIT
// Every export by name and by ordinal, and the stack balance of each calling
// convention. Arguments are harmless: handle 0, integer 0, pointers to a zeroed
// scratch area, the empty text.
#include <cstring>

#include "harness.h"

namespace {

struct Export {
    const char* name;
    int ordinal;
    const char* args;  // h handle 0, i integer 0, p scratch buffer, s empty text, 1 integer 1
    bool cdecl_;
};

const Export kExports[] = {
    {"DEScrypt", 1, "ppp", true},      {"DESdecrypt", 2, "ppp", false},   {"DESsubkey", 3, "pp", false},
    {"BinToCHex", 4, "ppi", false},    {"CHexToBin", 5, "psi", false},    {"CT_close", 6, "h", false},
    {"CT_open", 7, "sii", false},      {"CT_version", 8, "hpp", true},    {"GetUsbOpenMode", 9, "i", false},
    {"ICC_present", 10, "h", false},   {"ICC_read_file", 11, "hiip", false}, {"ICC_reset", 12, "hpp", false},
    {"ICC_resetVB", 13, "hpp", false}, {"ICC_set_NAD", 14, "hi", false},  {"ICC_tsi_api", 15, "hippp", false},
    {"ICC_tsi_apiT0", 16, "hippp", false}, {"ICC_tsi_apiT0VB", 17, "hispp", false},
    {"ICC_tsi_apiVB", 18, "hispp", false}, {"ICC_write_file", 19, "hiip", false},
    {"IsKeyInsert", 20, "s", false},   {"MEM_AT1608_Auth", 21, "hpp", false}, {"MEM_AT88_SetFusepin", 22, "1", false},
    {"MEM_GetType", 23, "hp", false},  {"MEM_Reset", 24, "hpp", false},   {"MEM_SetType", 25, "hi", false},
    {"MEM_change_pin", 26, "hipp", false}, {"MEM_erase_bit", 27, "hi", false}, {"MEM_read_bin", 28, "hiip", false},
    {"MEM_read_bin_p", 29, "hiip", false}, {"MEM_read_bit", 30, "hiip", false}, {"MEM_verify", 31, "hip", false},
    {"MEM_write_bin", 32, "hiip", false}, {"MEM_write_bin_p", 33, "hiip", false}, {"MEM_write_bit", 34, "hiip", false},
    {"SHA1", 35, "pip", false},        {"SHA1VB", 36, "sip", false},      {"SetUsbOpenMode", 37, "ii", false},
    {"SingleDES", 38, "ipipp", false}, {"SingleDESVB", 39, "ispsp", false}, {"SingleMAC", 40, "ppipp", false},
    {"SingleMACVB", 41, "ssisp", false}, {"TripleDES", 42, "ipipp", false}, {"TripleDESVB", 43, "ispsp", false},
    {"TripleMAC", 44, "ppipp", false}, {"TripleMACVB", 45, "ssisp", false},
};

unsigned char scratch[8][4096];
const char empty_text[] = "";

}  // namespace

WIN_TEST(every_export_resolves_by_name_and_ordinal) {
    for (const Export& e : kExports) {
        void* named = wintest::by_name(e.name);
        void* numbered = wintest::by_ordinal(e.ordinal);
        if (named == nullptr || named != numbered) wintest::fail(e.name, "ordinal does not match", e.ordinal);
    }
    // Nothing beyond the 45 ordinals.
    CHECK(wintest::by_ordinal(46) == nullptr);
}

WIN_TEST(every_export_keeps_the_stack_balanced) {
    for (const Export& e : kExports) {
        void* fn = wintest::by_name(e.name);
        if (fn == nullptr) continue;
        uintptr_t args[8];
        const size_t count = std::strlen(e.args);
        for (size_t i = 0; i < count; ++i) {
            std::memset(scratch[i], 0, sizeof scratch[i]);
            switch (e.args[i]) {
                case 'h':
                case 'i': args[i] = 0; break;
                case '1': args[i] = 1; break;
                case 's': args[i] = reinterpret_cast<uintptr_t>(empty_text); break;
                default: args[i] = reinterpret_cast<uintptr_t>(scratch[i]); break;
            }
        }
        const uint32_t popped = wintest::call_counting_pops(fn, args, count, nullptr);
        const uint32_t expected = e.cdecl_ || sizeof(void*) == 8 ? 0 : 4 * count;
        if (popped != expected) wintest::fail_eq(e.name, popped, expected, "stack balance", 0);
    }
}
