// SPDX-License-Identifier: MIT
// The exchange trace and the virtual reader's log on an AT88SC1608-kind card:
// the passwords, the seed, the authentication response and the secret
// configuration bytes are masked; zone numbers, addresses, user data and the
// acknowledge bits are not (another family's code command has the same low
// bits as every command of this card on the line, and must not be taken for
// one). A reader's own reply after a code read is not the card's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/link/line_text.h"
#include "mem/families/at1608/programs.h"
#include "mem/families/sle4428/programs.h"
#include "mem/microprogram/program.h"

namespace {

namespace at1608 = tarniv::mem::at1608;
using tarniv::emu::LineMask;
using tarniv::mem::Program;
using Bytes = std::vector<uint8_t>;

std::string shown(const Program& p, LineMask& mask) { return tarniv::emu::command_text(p.data(), p.size(), mask); }
std::string reply(const Bytes& r, LineMask& mask) { return tarniv::emu::reply_text(r.data(), r.size(), mask); }

TEST(At1608TraceMask, ZonesAddressesAndAcknowledgesShowSecretsDoNot) {
    LineMask mask;
    // Zone 3 selected: the command 4D and the zone C0 (3, reversed) shown, and both acknowledges.
    EXPECT_EQ(shown(at1608::set_zone(3), mask).find("**"), std::string::npos);
    EXPECT_EQ(reply({0x00, 0x00}, mask), "00 00");
    // A user read at 0x10 (0x08 on the line) and its data.
    const std::string read = shown(at1608::read_address(at1608::kReadUser, 0x10), mask);
    EXPECT_EQ(read.find("**"), std::string::npos) << read;
    EXPECT_EQ(reply({0x00}, mask), "00");
    EXPECT_EQ(shown(at1608::read_last(2), mask).find("**"), std::string::npos);
    EXPECT_EQ(reply({0x54, 0x41}, mask), "54 41");
    // A user write: address and data shown.
    const uint8_t data[2] = {0xA1, 0xA2};
    EXPECT_EQ(shown(at1608::write_address(at1608::kWriteUser, 0x20), mask).find("**"), std::string::npos);
    EXPECT_EQ(shown(at1608::write_page(data, 2), mask).find("**"), std::string::npos);
    EXPECT_EQ(reply({0x00}, mask), "00");
    // Password 7 (12 34 56): its bytes masked; the counter read after it too.
    const uint8_t password[3] = {0x12, 0x34, 0x56};
    const std::string verify = shown(at1608::verify_password(7, password), mask);
    EXPECT_NE(verify.find("**"), std::string::npos);
    for (const char* b : {"48", "2C", "6A"}) EXPECT_EQ(verify.find(std::string(" ") + b + " "), std::string::npos) << verify;
    // The seed written at 0x30: its bytes masked.
    const uint8_t seed[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    shown(at1608::write_address(at1608::kWriteConfig, 0x30), mask);
    const std::string written = shown(at1608::write_page(seed, 8), mask);
    for (const char* b : {"88", "44", "CC", "22", "AA", "66", "EE"}) EXPECT_EQ(written.find(b), std::string::npos) << written;
}

// The SLE4428 kind's compare command is still masked as before.
TEST(At1608TraceMask, TheOtherFamilysCompareStaysMasked) {
    LineMask mask;
    const std::string compare = shown(tarniv::mem::sle4428::command(0xCD, 0xFE, 0x12), mask);
    EXPECT_NE(compare.find("**"), std::string::npos) << compare;
}

// After a program that clocks a code out (the SLE4442 kind's security
// memory read), a setting read is the reader's own answer: shown.
TEST(At1608TraceMask, ASettingReplyAfterACodeReadIsShown) {
    LineMask mask;
    Program security;
    security.send_byte(0x31).send_byte(0x00).send_byte(0x00).status_trailer();
    shown(security, mask);
    EXPECT_EQ(reply({0x07, 0x12}, mask), "** **");
    const uint8_t setting[5] = {0x80, 0x17, 0x48, 0x00, 0x01};
    tarniv::emu::command_text(setting, sizeof setting, mask);
    EXPECT_EQ(reply({0x03}, mask), "03");
}

}  // namespace
