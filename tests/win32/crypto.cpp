// The cryptographic utilities and their text twins through the DLL, resolved
// by name as an application would: the same answers as on Linux.
#include <cstring>

#include "harness.h"

namespace {

typedef void(__stdcall* SubkeyFn)(unsigned char*, const unsigned char*);
typedef void(__cdecl* CryptFn)(const unsigned char*, unsigned char*, const unsigned char*);
typedef void(__stdcall* DecryptFn)(const unsigned char*, unsigned char*, const unsigned char*);
typedef void(__stdcall* Sha1Fn)(const unsigned char*, int, unsigned char*);
typedef char*(__stdcall* BinToCHexFn)(char*, const unsigned char*, int);
typedef int(__stdcall* Sha1VbFn)(const char*, int, char*);
typedef int(__stdcall* DesVbFn)(int, const char*, int, const char*, char*);
typedef int(__stdcall* MacVbFn)(const char*, const char*, int, const char*, char*);

template <class T>
T fn(const char* name) {
    return reinterpret_cast<T>(wintest::by_name(name));
}

}  // namespace

WIN_TEST(des_known_answer_through_DEScrypt) {
    const unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const unsigned char plain[8] = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};  // "Now is t"
    const unsigned char cipher[8] = {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15};
    unsigned char schedule[768], out[8], back[8];
    fn<SubkeyFn>("DESsubkey")(schedule, key);
    fn<CryptFn>("DEScrypt")(schedule, out, plain);
    CHECK(std::memcmp(out, cipher, 8) == 0);
    fn<DecryptFn>("DESdecrypt")(schedule, back, out);
    CHECK(std::memcmp(back, plain, 8) == 0);
}

WIN_TEST(sha1_of_abc_on_this_processor) {
    const unsigned char abc[3] = {'a', 'b', 'c'};
    unsigned char md[20];
    fn<Sha1Fn>("SHA1")(abc, 3, md);
    char text[41];
    fn<BinToCHexFn>("BinToCHex")(text, md, 20);
    CHECK(std::strcmp(text, "A9993E364706816ABA3E25717850C26C9CD0D89D") == 0);
    // More than one block through the compression function.
    static unsigned char million[1000000];
    std::memset(million, 'a', sizeof million);
    fn<Sha1Fn>("SHA1")(million, sizeof million, md);
    fn<BinToCHexFn>("BinToCHex")(text, md, 20);
    CHECK(std::strcmp(text, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F") == 0);
}

WIN_TEST(text_twins) {
    char out[64];
    CHECK_EQ(fn<Sha1VbFn>("SHA1VB")("616263", 0, out), 1);
    CHECK(std::strcmp(out, "A9993E364706816ABA3E25717850C26C9CD0D89D") == 0);
    CHECK_EQ(fn<DesVbFn>("SingleDESVB")(1, "0123456789ABCDEF", 16, "4E6F772069732074", out), 8);
    CHECK(std::strcmp(out, "3FA40E8A984D4815") == 0);
    CHECK_EQ(fn<DesVbFn>("TripleDESVB")(1, "0123456789ABCDEF0123456789ABCDEF", 16, "4E6F772069732074", out), 16);
    CHECK(std::strcmp(out, "3FA40E8A984D4815") == 0);  // K1 = K2 is single DES
    CHECK_EQ(fn<MacVbFn>("SingleMACVB")("0123456789ABCDEF", "0000000000000000", 6, "616263", out), 16);
    char triple[64];
    CHECK_EQ(fn<MacVbFn>("TripleMACVB")("0123456789ABCDEF0123456789ABCDEF", "0000000000000000", 6, "616263", triple),
             16);
    CHECK(std::strcmp(out, triple) == 0);
    const unsigned char bytes[3] = {0x00, 0xAF, 0x5C};
    CHECK(std::strcmp(fn<BinToCHexFn>("BinToCHex")(out, bytes, 3), "00AF5C") == 0);
}
