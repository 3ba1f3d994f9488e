// SPDX-License-Identifier: MIT
// The tool and the virtual reader with the 416-bit protected card (type 11)
// and the 128-bit cards (types 12 and 13): the sample images, the bit
// subcommands, verify and change-code, and the image kept between runs.
#include <gtest/gtest.h>

#include <regex>

#include "cli/run.h"
#include "tarniv.h"

namespace tarniv::test {
namespace {

const std::string kSamples = std::string(TARNIV_SOURCE_DIR) + "/tools/samples/";

struct Step {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> out;  // each must appear in standard output
};

// Runs the steps one after the other on one image (each run saves it back).
void run_steps(const std::string& card, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        std::vector<std::string> args = {"--virtual", card};
        args.insert(args.end(), s.args.begin(), s.args.end());
        const Outcome r = tarniv(args);
        std::string joined;
        for (const auto& a : s.args) joined += a + " ";
        EXPECT_EQ(r.exit_code, s.exit_code) << joined << "\n" << r.out << r.err;
        for (const std::string& want : s.out)
            EXPECT_NE(r.out.find(want), std::string::npos) << joined << ": " << want << "\n" << r.out;
    }
}

TEST(ToolType11, SampleCardThroughItsSubcommands) {
    TempDir dir;
    std::ofstream(dir / "card.txt") << slurp(kSamples + "type11.txt");
    run_steps("type11=" + dir / "card.txt",
              {
                  {{"detect"}, 0, {"type    11", "ATR     01 0C 54 41"}},
                  {{"read", "2", "6"}, 0, {"0002: 54 41 52 4E 49 56"}},
                  // The code is not shown to a closed card.
                  {{"read", "8", "2"}, 0, {"0008: FF FF"}},
                  {{"write", "0x20", "00"}, 1, {"0x6581"}},
                  {{"verify", "2", "1235"}, 1, {"0x63C3", "attempts 3"}},
                  {{"verify", "2", "1234"}, 0, {"attempts 4"}},
                  {{"write", "0x20", "0F", "--code", "1234"}, 0, {"written 1"}},
                  {{"read", "0x20", "1"}, 0, {"0020: 0F"}},
                  {{"write-bits", "0x100", "0110", "--code", "1234"}, 0, {"written 4"}},
                  {{"read-bits", "0x100", "4"}, 0, {"bits    0110"}},
                  {{"erase-bit", "0x101", "--code", "1234"}, 0, {"0x9000"}},
                  {{"read-bits", "0x100", "4"}, 0, {"bits    1111"}},
                  {{"change-code", "2", "1234", "5678"}, 0, {"0x9000"}},
                  {{"verify", "2", "1234"}, 1, {"0x63C3"}},
                  {{"verify", "2", "5678"}, 0, {"attempts 4"}},
                  {{"verify", "0x14", "A0A1A2A3"}, 0, {"attempts 64"}},
                  {{"change-code", "0x12", "5678", "1234"}, 1, {"0x6A86"}},
              });
    const std::string image = slurp(dir / "card.txt");
    EXPECT_NE(image.find("0000: 01 0C 54 41 52 4E 49 56 56 78 FF"), std::string::npos) << image;
}

TEST(ToolType11, TraceShowsNoCodeOrKeyByte) {
    TempDir dir;
    std::string sample = slurp(kSamples + "type11.txt");
    sample.replace(sample.find("12 34 FF"), 8, "C3 5A FF");
    sample.replace(sample.find("A0 A1 A2 A3"), 11, "9C A7 E1 D6");
    std::ofstream(dir / "card.txt") << sample;
    for (const std::vector<std::string>& verify : {std::vector<std::string>{"verify", "2", "C35A"},
                                                   std::vector<std::string>{"verify", "0x14", "9CA7E1D6"},
                                                   std::vector<std::string>{"change-code", "2", "C35A", "A1A2"}}) {
        std::vector<std::string> args = {"--virtual", "type11=" + dir / "card.txt", "--trace"};
        args.insert(args.end(), verify.begin(), verify.end());
        const Outcome r = tarniv(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("trace > "), std::string::npos);
        std::istringstream tokens(r.err);
        std::string t;
        while (tokens >> t)
            EXPECT_TRUE(t != "C3" && t != "5A" && t != "9C" && t != "A7" && t != "E1" && t != "D6" && t != "A1" &&
                        t != "A2")
                << t;
        // The status bytes of a program that presents a code sample the data
        // line, which the reader drives with the last bit: masked with the reply.
        std::istringstream lines(r.err);
        std::string line;
        bool presented = false;
        int hidden = 0;
        while (std::getline(lines, line)) {
            if (line.rfind("trace >", 0) == 0) presented = line.find("50 12 ") != std::string::npos;
            if (line.rfind("trace <", 0) == 0 && presented) {
                EXPECT_NE(line.find("0x****"), std::string::npos) << line;
                ++hidden;
            }
        }
        EXPECT_GT(hidden, 0);
    }
}

TEST(ToolType12, SampleCardsThroughTheBitSubcommands) {
    TempDir dir;
    std::ofstream(dir / "card.txt") << slurp(kSamples + "type12.txt");
    run_steps("type12=" + dir / "card.txt",
              {
                  {{"detect"}, 0, {"type    12", "ATR     28 0C 54 4E"}},
                  {{"read-bits", "64", "8"}, 0, {"bits    11110000"}},
                  {{"write-bits", "80", "0101"}, 0, {"written 4"}},
                  {{"read", "10", "1"}, 0, {"000A: FA"}},
                  // Bit 76 (byte 9) written and byte 10 brought back.
                  {{"erase-bit", "76"}, 0, {"0x9000"}},
                  {{"read", "9", "2"}, 0, {"0009: EF FF"}},
                  {{"erase-bit", "120"}, 1, {"0x6B00"}},
                  {{"write", "0", "00"}, 1, {"0x6FF0"}},
                  {{"verify", "2", "0000"}, 1, {"0x6FF0"}},
              });
    const std::string image = slurp(dir / "card.txt");
    EXPECT_NE(image.find("0000: 28 0C 54 4E 56 31 FF FF 0F EF FF"), std::string::npos) << image;

    // The second header: the same chip, detected as type 13.
    std::string second = std::regex_replace(slurp(kSamples + "type12.txt"), std::regex("type type12"), "type type13");
    second = std::regex_replace(second, std::regex("0000: 28 0C"), "0000: 01 F6");
    std::ofstream(dir / "card13.txt") << second;
    run_steps("type13=" + dir / "card13.txt", {{{"detect"}, 0, {"type    13"}}, {{"read", "0", "2"}, 0, {"01 F6"}}});
    run_steps("type13", {{{"detect"}, 0, {"type    13", "ATR     01 F6 FF FF"}}});
}

TEST(EmuProgramType11, ServesTheCardAndKeepsItsCodeOutOfTheLog) {
    TempDir dir;
    std::string sample = slurp(kSamples + "type11.txt");
    // A code and a key of bytes that no program carries on its own.
    sample.replace(sample.find("12 34 FF"), 8, "C3 5A FF");
    sample.replace(sample.find("A0 A1 A2 A3"), 11, "9C A7 E1 D6");
    std::ofstream(dir / "card.txt") << sample;
    const std::string link = dir / "com3";
    EmuProcess emu({"--card", "type11=" + dir / "card.txt", "--log", dir / "log", "--link", link},
                   dir / "emu.out", dir / "emu.err");
    ASSERT_TRUE(eventually([&] { return slurp(dir / "emu.out").find('/') != std::string::npos; }))
        << slurp(dir / "emu.err");
    ASSERT_TRUE(eventually([&] { return std::ifstream(link).good(); }));
    EXPECT_EQ(tarniv({"--port", link, "verify", "2", "C35A"}).exit_code, 0);
    EXPECT_EQ(tarniv({"--port", link, "verify", "0x14", "9CA7E1D6"}).exit_code, 0);
    EXPECT_EQ(emu.stop(), 0);
    const std::string log = slurp(dir / "log");
    EXPECT_NE(log.find("3A 04 50 12 40 **"), std::string::npos) << log;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream tokens(line.size() > 13 ? line.substr(13) : line);
        std::string t;
        while (tokens >> t) EXPECT_TRUE(t != "C3" && t != "5A" && t != "9C" && t != "A7" && t != "E1" && t != "D6") << line;
    }
    // The image is saved on exit: the attempts and the erase counter as the
    // verifications left them.
    EXPECT_NE(slurp(dir / "card.txt").find("0000: 01 0C 54 41 52 4E 49 56 C3 5A FF"), std::string::npos);
}

}  // namespace
}  // namespace tarniv::test
