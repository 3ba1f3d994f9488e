// SPDX-License-Identifier: MIT
// The tarniv command on AT88 protected cards of both geometries, from the
// sample images, through its in-process virtual reader.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/run.h"

namespace tarniv::test {
namespace {

struct At88Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> out;
};

void run_cases(const std::string& card, const std::vector<At88Case>& cases) {
    for (const At88Case& c : cases) {
        std::vector<std::string> args = {"--virtual", card};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = tarniv(args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.exit_code, c.exit_code) << joined << "\n" << r.out << r.err;
        for (const std::string& want : c.out) EXPECT_NE(r.out.find(want), std::string::npos) << joined << ": " << want << "\n" << r.out;
    }
}

TEST(ToolAt88, SmallCardFromItsSample) {
    TempDir dir;
    std::ofstream(dir / "card.txt") << slurp(std::string(TARNIV_SOURCE_DIR) + "/tools/samples/at88-1568.txt");
    run_cases("at88-1568=" + dir / "card.txt",
              {
                  {{"detect"}, 0, {"type    15", "1568 bits", "ATR     F0 F0"}},
                  {{"verify", "2", "1235"}, 1, {"0x63C7"}},
                  {{"verify", "2", "1234"}, 0, {"attempts 8"}},
                  {{"write", "40", "A1B2C3"}, 1, {"0x6581"}},  // no code in this session
                  {{"write", "40", "A1B2C3", "--code", "1234"}, 0, {"written 3"}},
                  {{"read", "40", "3"}, 0, {"0028: A1 B2 C3"}},
                  {{"write-bits", "400", "0110", "--code", "1234"}, 0, {"written 4"}},
                  {{"read-bits", "400", "6"}, 0, {"bits    011011"}},
                  {{"erase-bit", "400", "--code", "1234"}, 0, {"0x9000"}},
                  {{"read-bits", "400", "4"}, 0, {"bits    1111"}},
                  {{"verify", "0x16", "102030405060"}, 0, {"attempts 0"}},
                  {{"verify", "0x34", "E1E2E3E4"}, 1, {"0x6983"}},
                  {{"verify", "0x12", "1234"}, 1, {"0x6FF0"}},
                  // The fuse line low: outside the application zones nothing changes.
                  {{"--fuse-pin", "0", "write", "4", "00", "--code", "1234"}, 1, {"0x6581"}},
                  {{"--fuse-pin", "1", "write", "4", "00", "--code", "1234"}, 0, {"written 1"}},
                  {{"--fuse-pin", "2", "detect"}, 2, {}},
                  {{"change-code", "2", "1234", "ABCD"}, 0, {"0x9000"}},
                  {{"verify", "2", "ABCD"}, 0, {"attempts 8"}},
              });
    const std::string image = slurp(dir / "card.txt");
    EXPECT_NE(image.find("type at88-1568"), std::string::npos) << image;
    EXPECT_NE(image.find("0000: F0 F0 FF FF 00 FF FF FF FF FF AB CD FF"), std::string::npos) << image;
    EXPECT_NE(image.find("0020: FF FF FF FF FF FF FF FF A1 B2 C3"), std::string::npos) << image;
}

TEST(ToolAt88, LargeCardZoneCodes) {
    TempDir dir;
    std::ofstream(dir / "card.txt") << slurp(std::string(TARNIV_SOURCE_DIR) + "/tools/samples/at88-16384.txt");
    run_cases("at88-16384=" + dir / "card.txt",
              {
                  {{"detect"}, 0, {"type    18", "16384 bits"}},
                  {{"verify", "0x22", "2121"}, 0, {"attempts 8"}},
                  {{"verify", "0x82", "2525"}, 1, {"0x63C7"}},
                  {{"write", "2040", "0102030405060708", "--code", "1234"}, 0, {"written 8"}},
                  {{"read", "2040", "8"}, 0, {"07F8: 01 02 03 04 05 06 07 08"}},
              });
}

TEST(ToolAt88, VirtualReaderOffersBothGeometries) {
    const Outcome r = run(TARNIV_EMU_PATH, {"--help"});
    EXPECT_NE(r.out.find("at88-1568"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("at88-16384"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarniv::test
