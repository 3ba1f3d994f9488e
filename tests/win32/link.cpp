// SPDX-License-Identifier: MIT
// The reader link through the DLL, against the Linux-side virtual readers
// behind COM5 (serial blocks) and zqkey3 (USB messages).
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "harness.h"
#include "tarniv.h"

namespace {

typedef int(__stdcall* OpenFn)(const char*, int, int);
typedef int(__stdcall* CloseFn)(int);
typedef int(__cdecl* VersionFn)(int, unsigned char*, unsigned char*);
typedef int(__stdcall* ApiFn)(int, int, const unsigned char*, unsigned char*, unsigned char*);
typedef int(__stdcall* GetModeFn)(int);
typedef void(__stdcall* SetModeFn)(int, int);
typedef int(__stdcall* InsertFn)(const char*);

struct Link {
    OpenFn open = reinterpret_cast<OpenFn>(wintest::by_name("CT_open"));
    CloseFn close = reinterpret_cast<CloseFn>(wintest::by_name("CT_close"));
    VersionFn version = reinterpret_cast<VersionFn>(wintest::by_name("CT_version"));
    ApiFn api = reinterpret_cast<ApiFn>(wintest::by_name("ICC_tsi_api"));
    GetModeFn get_mode = reinterpret_cast<GetModeFn>(wintest::by_name("GetUsbOpenMode"));
    SetModeFn set_mode = reinterpret_cast<SetModeFn>(wintest::by_name("SetUsbOpenMode"));
    InsertFn key_insert = reinterpret_cast<InsertFn>(wintest::by_name("IsKeyInsert"));
};

const unsigned char kIdentify[] = {0x80, 0x19, 0x00, 0x00, 0x00};

}  // namespace

// Even and odd parity, again and again on the same port: the port layer gets
// past a port that refuses to set a parity a second time.
WIN_TEST(serial_port_opens_with_every_parity_repeatedly) {
    Link l;
    const int parities[] = {'E', 'E', 'E', 'O', 'O', 'N', 'E', 'e'};
    for (int parity : parities) {
        int h = l.open(wintest::serial_port(), 9600, parity);
        CHECK(h != -1);
        unsigned char len = 0, reply[255];
        CHECK_EQ(l.version(h, &len, reply), TARNIV_SW_OK);
        CHECK_EQ(l.close(h), 0);
    }
}

WIN_TEST(serial_reader_identifies_itself) {
    Link l;
    int h = l.open(wintest::serial_port(), 9600, 'E');
    CHECK(h != -1 && h != 0);
    unsigned char len = 0, reply[255];
    CHECK_EQ(l.version(h, &len, reply), TARNIV_SW_OK);
    CHECK_EQ(len, 34);
    CHECK(std::memcmp(reply, "VELMORANDE SYSTEM CO.,LTD.01-11-27", 34) == 0);
    // A setting write and read back through the firmware.
    const unsigned char write[] = {0x80, 0x17, 0x56, 0x00, 0x01, 0x00};
    CHECK_EQ(l.api(h, 6, write, &len, reply), TARNIV_SW_OK);
    // Only the low 8 bits of the length count: 261 sends five bytes.
    CHECK_EQ(l.api(h, 261, kIdentify, &len, reply), TARNIV_SW_OK);
    CHECK_EQ(len, 34);
    CHECK_EQ(l.close(h), 0);
    CHECK_EQ(l.close(h), -1);
}

// Wine does not enforce the exclusive share mode on a port behind a
// pseudo-terminal, so a second open is not checked here (the Linux suite does).
WIN_TEST(serial_port_that_is_not_there) {
    Link l;
    CHECK_EQ(l.open("COM199", 9600, 'E'), -1);
    CHECK_EQ(l.open("", 9600, 'E'), -1);
}

WIN_TEST(usb_reader_and_the_shared_table) {
    Link l;
    CHECK_EQ(l.get_mode(1), 1);
    CHECK_EQ(l.get_mode(0), 0);
    CHECK_EQ(l.get_mode(9), 0);
    CHECK_EQ(l.key_insert(wintest::usb_port()), 1);
    CHECK_EQ(l.key_insert("usbx"), 0);
    int h = l.open(wintest::usb_port(), 2, 0);
    CHECK(h != -1);
    CHECK_EQ(l.get_mode(3), 2);
    CHECK_EQ(l.open(wintest::usb_port(), 1, 0), -1);
    unsigned char len = 0, reply[255];
    CHECK_EQ(l.version(h, &len, reply), TARNIV_SW_OK);
    CHECK(len != 34);  // the reader's own text: no substitution on this link
    CHECK_EQ(l.close(h), 0);
    CHECK_EQ(l.get_mode(3), 1);
    int a = l.open(wintest::usb_port(), 1, 0), b = l.open(wintest::usb_port(), 1, 0);
    CHECK(a != -1 && b != -1);
    CHECK_EQ(l.api(a, 5, kIdentify, &len, reply), TARNIV_SW_OK);
    CHECK_EQ(l.api(b, 5, kIdentify, &len, reply), TARNIV_SW_OK);
    l.close(a);
    l.close(b);
}

WIN_TEST(bad_handles_and_faulting_buffers) {
    Link l;
    unsigned char len = 0x77, reply[255];
    const int bad[] = {0, -1, 0x1234, 0x7FFF0000};
    for (int h : bad) {
        CHECK_EQ(l.api(h, 5, kIdentify, &len, reply), TARNIV_SW_FAILED);
        CHECK_EQ(l.version(h, &len, reply), TARNIV_SW_FAILED);
        CHECK_EQ(l.close(h), -1);
    }
    CHECK_EQ(len, 0x77);
    int h = l.open(wintest::serial_port(), 9600, 'E');
    CHECK(h != -1);
    unsigned char* dead = static_cast<unsigned char*>(wintest::inaccessible_page());
    CHECK_EQ(l.api(h, 5, kIdentify, &len, dead), TARNIV_SW_FAILED);
    len = 0x77;
    CHECK_EQ(l.api(h, 5, dead, &len, reply), TARNIV_SW_FAILED);
    CHECK_EQ(len, 0);  // the serial link has set the count to 0 on failure
    CHECK_EQ(l.api(h, 5, kIdentify, dead, reply), TARNIV_SW_FAILED);
    CHECK_EQ(l.api(h, 5, kIdentify, &len, reply), TARNIV_SW_OK);
    l.close(h);
    int closed = h;
    CHECK_EQ(l.api(closed, 5, kIdentify, &len, reply), TARNIV_SW_FAILED);
}

// Replies read as they arrive keep the byte-by-byte deadlines: a reader whose
// reply comes one byte every 900 ms is still heard; one byte every 1400 ms is
// past the one-second read time-out of a byte and fails.
WIN_TEST(serial_reply_one_byte_at_a_time) {
    Link l;
    const char* slow = std::getenv("TARNIV_TEST_SLOW_COM");
    const char* slower = std::getenv("TARNIV_TEST_SLOWER_COM");
    CHECK(slow != nullptr && slower != nullptr);
    if (slow == nullptr || slower == nullptr) return;
    const unsigned char setting[] = {0x80, 0x17, 0x56, 0x00, 0x01, 0x00};  // answered 90 00: six bytes
    unsigned char len = 0xEE, reply[255];
    int h = l.open(slow, 9600, 'E');
    CHECK(h != -1);
    const DWORD start = GetTickCount();
    CHECK_EQ(l.api(h, 6, setting, &len, reply), TARNIV_SW_OK);
    CHECK_EQ(len, 0);
    CHECK(GetTickCount() - start >= 4000);  // five gaps of 900 ms
    CHECK_EQ(l.close(h), 0);
    h = l.open(slower, 9600, 'E');
    CHECK(h != -1);
    CHECK_EQ(l.api(h, 6, setting, &len, reply), TARNIV_SW_FAILED);
    CHECK_EQ(len, 0);
    CHECK_EQ(l.close(h), 0);
}

// A reader that sends two empty blocks straight ahead of every reply, all in
// one burst: an exchange takes the first block only (its PCB is the status)
// and the next one's purge drops the rest; the waiting command reads block
// after block out of the burst and ends on the answer, without waiting for a
// time-out.
WIN_TEST(serial_blocks_in_one_burst_are_taken_one_at_a_time) {
    Link l;
    const char* port = std::getenv("TARNIV_TEST_BURST_COM");
    CHECK(port != nullptr);
    if (port == nullptr) return;
    int h = l.open(port, 9600, 'E');
    CHECK(h != -1);
    unsigned char len = 0xEE, reply[255];
    for (int i = 0; i < 2; ++i) {
        len = 0xEE;
        CHECK_EQ(l.api(h, 5, kIdentify, &len, reply), 0x0000);
        CHECK_EQ(len, 0);
    }
    const unsigned char wait_three[] = {0x80, 0x17, 0x56, 0x00, 0x01, 0x03};
    const unsigned char wait_off[] = {0x80, 0x17, 0x56, 0x00, 0x01, 0x00};
    // Not a reader command: the reader passes it to the processor card, which knows no class 80 (6E 00).
    const unsigned char waiting[] = {0x80, 0xCE, 0x00, 0x00, 0x00};
    CHECK_EQ(l.api(h, 6, wait_three, &len, reply), 0x0000);
    const DWORD start = GetTickCount();
    len = 0xEE;
    CHECK_EQ(l.api(h, 5, waiting, &len, reply), 0x6E00);
    CHECK_EQ(len, 0);
    CHECK(GetTickCount() - start < 900);
    CHECK_EQ(l.api(h, 5, kIdentify, &len, reply), 0x0000);
    CHECK_EQ(l.api(h, 6, wait_off, &len, reply), 0x0000);
    CHECK_EQ(l.api(h, 5, waiting, &len, reply), 0x0000);  // no waiting mode: the first block answers
    CHECK_EQ(l.close(h), 0);
}

// tcp:// and rfc2217:// through Winsock, to tarniv-emu --listen and
// --listen-rfc2217 on the Linux side (names in TARNIV_TEST_TCP and
// TARNIV_TEST_RFC2217): the identification, a command, 0xFF bytes both ways.
WIN_TEST(network_ports_reach_the_virtual_reader) {
    Link l;
    for (const char* variable : {"TARNIV_TEST_TCP", "TARNIV_TEST_RFC2217"}) {
        const char* name = std::getenv(variable);
        CHECK(name != nullptr);
        if (name == nullptr) continue;
        const int h = l.open(name, 9600, 'E');
        CHECK(h != -1);
        if (h == -1) continue;
        unsigned char len = 0, reply[255];
        CHECK_EQ(l.version(h, &len, reply), 0x9000);
        CHECK(len > 0);
        // A reader setting of FF bytes written and read back.
        const unsigned char write[] = {0x80, 0x17, 0x56, 0x10, 0x03, 0xFF, 0xFF, 0xFF};
        const unsigned char read[] = {0x80, 0x17, 0x56, 0x10, 0x03};
        CHECK_EQ(l.api(h, sizeof write, write, &len, reply), 0x9000);
        CHECK_EQ(l.api(h, sizeof read, read, &len, reply), 0x9000);
        CHECK_EQ(len, 3);
        CHECK(reply[0] == 0xFF && reply[1] == 0xFF && reply[2] == 0xFF);
        CHECK_EQ(l.close(h), 0);
    }
    // Nothing listens on port 1: the open fails.
    CHECK_EQ(l.open("tcp://127.0.0.1:1", 9600, 'E'), -1);
}
