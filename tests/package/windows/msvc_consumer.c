/* SPDX-License-Identifier: MIT */
/* A caller built the way an MSVC toolchain builds one (clang for the MSVC
 * target, linked by lld-link against TARNIV.lib, no C runtime of its own):
 * stdcall and cdecl exports through the import library, with known answers.
 * The few system calls it needs are declared here; printf comes from msvcrt. */
#include <tarniv.h>

__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char *name, char *value,
                                                                      unsigned long size);
__declspec(dllimport) int __cdecl printf(const char *format, ...);

static int failures;

static void check(const char *what, int ok) {
    printf("%s %s\n", ok ? "ok:" : "FAILED:", what);
    if (!ok) ++failures;
}

static int same(const unsigned char *a, const unsigned char *b, int n) {
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i]) return 0;
    return 1;
}

static unsigned char schedule[768], reply[256], block[8], digest[20];

void __cdecl start(void) {
    /* FIPS 46-3 known answer: key 133457799BBCDFF1, 0123456789ABCDEF -> 85E813540F0AB405. */
    static const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    static const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    static const unsigned char cipher[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    static const unsigned char abc_digest[20] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                                 0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
    DESsubkey(schedule, key);        /* stdcall */
    DEScrypt(schedule, block, plain); /* cdecl */
    check("DESsubkey + DEScrypt", same(block, cipher, 8));
    DESdecrypt(schedule, block, cipher);
    check("DESdecrypt", same(block, plain, 8));
    SHA1((const unsigned char *)"abc", 3, digest);
    check("SHA1", same(digest, abc_digest, 20));
    check("CT_close of a bad handle", CT_close(0) == -1);

    char port[32];
    if (GetEnvironmentVariableA("TARNIV_TEST_COM", port, sizeof port) == 0) {
        check("TARNIV_TEST_COM is set", 0);
        ExitProcess(1);
    }
    int reader = CT_open(port, 9600, 'E');
    check("CT_open", reader != -1);
    unsigned char length = 0, type = 0;
    check("CT_version", CT_version(reader, &length, reply) == TARNIV_SW_OK && length == 34); /* cdecl */
    check("MEM_GetType", MEM_GetType(reader, &type) == TARNIV_SW_OK && type == 10);
    check("MEM_read_bin", MEM_read_bin(reader, 0x20, 6, reply) == TARNIV_SW_OK &&
                              same(reply, (const unsigned char *)"TARNIV", 6));
    check("CT_close", CT_close(reader) == 0);
    printf("%d passed, %d failed\n", 9 - failures, failures);
    ExitProcess(failures == 0 ? 0 : 1);
}
