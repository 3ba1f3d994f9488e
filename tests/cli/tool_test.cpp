// SPDX-License-Identifier: MIT
// The tarniv command end to end: the built program against its in-process
// virtual reader, the library reached through the ordinary serial path.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "cli/run.h"

namespace tarniv::test {
namespace {

const std::string kSample = std::string(TARNIV_SOURCE_DIR) + "/tools/samples/sle4442.txt";

// A copy of the sample card, with the code C3 5A 96 (bytes that no program of
// the library carries on its own, so that the trace can be searched for them).
class SampleCard {
public:
    SampleCard() {
        std::string text = slurp(kSample);
        text = std::regex_replace(text, std::regex("code 0x123456"), "code 0xC35A96");
        std::ofstream(dir_ / "card.txt") << text;
    }
    std::string card_argument() const { return "sle4442=" + dir_ / "card.txt"; }
    std::string path() const { return dir_ / "card.txt"; }

private:
    TempDir dir_;
};

struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> out;  // each must appear in standard output
};

void check(const Case& c, const std::vector<std::string>& prefix) {
    std::vector<std::string> args = prefix;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = tarniv(args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.exit_code, c.exit_code) << joined << "\n" << r.out << r.err;
    for (const std::string& want : c.out) EXPECT_NE(r.out.find(want), std::string::npos) << joined << ": " << want << "\n" << r.out;
}

TEST(Tool, ProcessorCardSubcommands) {
    const Case cases[] = {
        {{"version"}, 0, {"VELMORANDE SYSTEM CO.,LTD.01-11-27", "status 0x9000 success"}},
        {{"present"}, 0, {"card present: yes"}},
        {{"reset"}, 0, {"ATR     3B 04 54 4E 56 31"}},
        {{"reset", "--processor"}, 0, {"card    processor"}},
        {{"apdu", "00B0000004"}, 0, {"reply   00 00 00 00", "0x9000"}},
        {{"apdu", "00CA000000"}, 1, {"status 0x6D00 instruction not supported"}},
        {{"read-file", "0x10", "20"}, 0, {"0010: 00 00", "status 0x9000"}},
        {{"read-file", "0x7FFF", "2"}, 1, {"0x6B00 address out of range"}},
        {{"write-file", "0", "A1B2C3"}, 0, {"written 3"}},
        {{"detect"}, 0, {"processor card", "3B 04 54 4E 56 31"}},
    };
    for (const Case& c : cases) check(c, {"--virtual", "processor"});
}

TEST(Tool, MemoryCardSubcommands) {
    SampleCard card;
    const Case cases[] = {
        {{"detect"}, 0, {"type    10", "SLE4442", "ATR     A2 13 10 91"}},
        {{"read", "0", "32"}, 0, {"0000: A2 13 10 91 FF", "0010: FF", "status 0x9000 success"}},
        {{"read", "0x20", "6"}, 0, {"0020: 54 41 52 4E 49 56", "|TARNIV|"}},
        {{"read", "250", "10"}, 1, {"0x6282"}},
        {{"read", "256", "1"}, 1, {"0x6B00 address out of range"}},
        {{"verify", "3", "000000"}, 1, {"status 0x63C2 wrong code, 2 attempts left"}},
        {{"verify", "3", "000000"}, 1, {"status 0x63C1 wrong code, 1 attempt left"}},
        {{"verify", "3", "C35A96"}, 0, {"attempts 3", "status 0x9000 success"}},
        {{"verify", "2", "C35A"}, 1, {"0x6A86"}},  // a key code the card does not have
        {{"write", "0x40", "0102"}, 1, {"0x6581"}},  // no code presented in this session
        {{"write", "0x40", "0102", "--code", "C35A96"}, 0, {"written 2"}},
        {{"read", "0x40", "2"}, 0, {"0040: 01 02"}},
        {{"write-protected", "4", "77", "--code", "C35A96"}, 0, {"written and protected 1"}},
        {{"read-protected", "3", "2"}, 0, {"0003: 91 protected", "0004: 77 protected"}},
        {{"read-bits", "0", "8"}, 1, {"0x6FF0"}},  // the SLE4442 kind has no bit access
        {{"write-bits", "0", "01"}, 1, {"0x6FF0"}},
        {{"erase-bit", "0"}, 1, {"0x6FF0"}},
        {{"change-code", "3", "C35A96", "A1A2A3"}, 0, {"0x9000"}},
        {{"verify", "3", "A1A2A3"}, 0, {"attempts 3"}},
    };
    for (const Case& c : cases) check(c, {"--virtual", card.card_argument()});
    // The card kept all of it in its image.
    const std::string image = slurp(card.path());
    EXPECT_NE(image.find("code 0xA1A2A3"), std::string::npos) << image;
    EXPECT_NE(image.find("0040: 01 02"), std::string::npos) << image;
}

TEST(Tool, RawFilesInAndOut) {
    SampleCard card;
    TempDir dir;
    std::ofstream(dir / "in.bin", std::ios::binary) << "HELLO";
    EXPECT_EQ(tarniv({"--virtual", card.card_argument(), "write", "0x50", "--in", dir / "in.bin", "--code", "C35A96"}).exit_code, 0);
    EXPECT_EQ(tarniv({"--virtual", card.card_argument(), "read", "0x50", "5", "--out", dir / "out.bin"}).exit_code, 0);
    EXPECT_EQ(slurp(dir / "out.bin"), "HELLO");
    EXPECT_EQ(tarniv({"--virtual", card.card_argument(), "--no-save", "write", "0x50", "41", "--code", "C35A96"}).exit_code, 0);
    EXPECT_EQ(tarniv({"--virtual", card.card_argument(), "read", "0x50", "1", "--out", dir / "out.bin"}).exit_code, 0);
    EXPECT_EQ(slurp(dir / "out.bin"), "H") << "--no-save left the image alone";
}

TEST(Tool, CryptoUtilities) {
    TempDir dir;
    std::ofstream(dir / "abc") << "abc";
    const Case cases[] = {
        // FIPS 180 "abc"; the DES known answer of FIPS 81 ("Now is t").
        {{"sha1", "616263"}, 0, {"A9993E364706816ABA3E25717850C26C9CD0D89D"}},
        {{"sha1", "--in", dir / "abc"}, 0, {"A9993E364706816ABA3E25717850C26C9CD0D89D"}},
        {{"sha1", ""}, 0, {"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"}},
        {{"des", "0123456789ABCDEF", "4E6F772069732074"}, 0, {"3FA40E8A984D4815"}},
        {{"des", "-d", "0123456789ABCDEF", "3FA40E8A984D4815"}, 0, {"4E6F772069732074"}},
        {{"3des", "0123456789ABCDEF0123456789ABCDEF", "4E6F772069732074"}, 0, {"3FA40E8A984D4815"}},
        {{"mac", "0123456789ABCDEF", "4E6F772069732074"}, 0, {"mac  "}},
        {{"des", "0123", "00"}, 2, {}},
        {{"sha1", "ABC"}, 2, {}},
    };
    for (const Case& c : cases) check(c, {});
    // With K1 = K2 the retail MAC is the single MAC.
    const Outcome a = tarniv({"mac", "0123456789ABCDEF", "4E6F772069732074"});
    const Outcome b = tarniv({"3mac", "0123456789ABCDEF0123456789ABCDEF", "4E6F772069732074"});
    EXPECT_EQ(a.out, b.out);
}

TEST(Tool, JsonIsOneObjectWithStatusFields) {
    SampleCard card;
    const std::regex shape(R"(^\{("[a-z0-9_]+": ("[^"]*"|-?[0-9]+|true|false)(, )?)+\}\n$)");
    struct JsonCase {
        std::vector<std::string> args;
        std::vector<std::string> fields;
    } cases[] = {
        {{"--virtual", card.card_argument(), "read", "0x20", "2"}, {R"("data": "5441")", R"("address": 32)", R"("ok": true)"}},
        {{"--virtual", card.card_argument(), "verify", "3", "000000"},
         {R"("status": "0x63C2")", R"("status_text": "wrong code, 2 attempts left")", R"("attempts": 2)", R"("ok": false)"}},
        {{"--virtual", card.card_argument(), "detect"}, {R"("type": 10)", R"("atr": "A2 13 10 91")"}},
        {{"--virtual", "processor", "apdu", "00B0000002"}, {R"("reply": "00 00")", R"("status": "0x9000")"}},
        {{"sha1", "616263"}, {R"("sha1": "A9993E364706816ABA3E25717850C26C9CD0D89D")"}},
    };
    for (const JsonCase& c : cases) {
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = tarniv(args);
        EXPECT_TRUE(std::regex_match(r.out, shape)) << r.out;
        for (const std::string& f : c.fields) EXPECT_NE(r.out.find(f), std::string::npos) << f << " in " << r.out;
    }
}

// The trace shows every exchange, and no code byte: the SLE4442 kind's compare
// and code update programs, the security memory read back, a processor card's
// VERIFY.
TEST(Tool, TraceMasksEveryCodeByte) {
    SampleCard card;
    // (B1 B2 B3, not bytes of the answer to reset, which the trace shows.)
    const std::set<std::string> secret{"C3", "5A", "96", "B1", "B2", "B3", "69", "F0"};
    const std::vector<std::vector<std::string>> runs = {
        {"--virtual", card.card_argument(), "verify", "3", "C35A96"},
        {"--virtual", card.card_argument(), "verify", "3", "C35AF0"},
        {"--virtual", card.card_argument(), "write", "0x60", "00", "--code", "C35A96"},
        {"--virtual", card.card_argument(), "change-code", "3", "C35A96", "B1B2B3"},
        {"--virtual", card.card_argument(), "change-code", "3", "B1B2B3", "C35A96"},
        {"--virtual", "processor", "apdu", "0020000104C35A9669"},
        {"--virtual", "processor", "apdu", "0024000108C35A9669B1B2B3F0"},
    };
    for (const auto& args : runs) {
        std::vector<std::string> a{"--trace"};
        a.insert(a.end(), args.begin(), args.end());
        const Outcome r = tarniv(a);
        ASSERT_NE(r.err.find("trace > 12  "), std::string::npos) << r.err;
        std::istringstream lines(r.err);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("trace ", 0) != 0) continue;
            // Only the bytes: up to the status word in replies.
            std::string bytes = line.substr(12, line.find("  0x") == std::string::npos ? std::string::npos
                                                                                       : line.find("  0x") - 12);
            std::istringstream tokens(bytes);
            std::string t;
            while (tokens >> t) EXPECT_EQ(secret.count(t), 0u) << "secret byte " << t << " in: " << line;
        }
        EXPECT_NE(r.err.find("**"), std::string::npos);
    }
}

TEST(Tool, ConventionsAndErrors) {
    // --help on every subcommand, --version.
    for (const char* sub : {"version", "present", "detect", "reset", "read", "write", "read-bits", "write-bits",
                            "erase-bit", "read-protected", "write-protected", "verify", "change-code", "apdu",
                            "read-file", "write-file", "des", "3des", "mac", "3mac", "sha1"}) {
        const Outcome r = tarniv({sub, "--help"});
        EXPECT_EQ(r.exit_code, 0) << sub;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << sub << r.out;
    }
    EXPECT_NE(tarniv({"--version"}).out.find("tarniv 0.1.0"), std::string::npos);

    // One-line reasons on standard error.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string reason;
    } errors[] = {
        {{"--port", "/nonexistent/tty", "present"}, 3, "tarniv: cannot open the reader on /nonexistent/tty\n"},
        {{"present"}, 2, "tarniv: no reader: give --port NAME or --virtual CARD\n"},
        {{"--virtual", "nosuchcard", "present"}, 2, "unknown card 'nosuchcard'"},
        {{"--virtual", "processor", "read-file", "zz", "1"}, 2, "tarniv: bad offset 'zz' (decimal or 0x hex)\n"},
        {{"--virtual", "processor", "apdu", "00B"}, 2, "odd number of hex digits"},
    };
    for (const auto& e : errors) {
        const Outcome r = tarniv(e.args);
        EXPECT_EQ(r.exit_code, e.exit_code) << r.err;
        EXPECT_NE(r.err.find(e.reason), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// The library writes nothing on its own: without --trace nothing reaches
// standard error, and no progress bar appears when it is not a terminal.
TEST(Tool, QuietWithoutTraceOrTerminal) {
    SampleCard card;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--virtual", "processor", "read-file", "0", "8000"}, {"--virtual", card.card_argument(), "read", "0", "256"}}) {
        const Outcome r = tarniv(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
    }
}

// The shared object exports the 45 functions and nothing else.
TEST(Library, ExportsOnlyTheFortyFiveFunctions) {
    const Outcome r = run("/usr/bin/nm", {"-D", "--defined-only", TARNIV_SO_PATH});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> exported;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream t(line);
        std::string address, kind, name;
        t >> address >> kind >> name;
        EXPECT_EQ(kind, "T") << line;
        exported.insert(name);
    }
    std::set<std::string> declared;
    std::istringstream def(slurp(std::string(TARNIV_SOURCE_DIR) + "/src/exports/tarniv.def"));
    const std::regex export_line(R"(^\s+([A-Za-z0-9_]+) @[0-9]+)");
    while (std::getline(def, line)) {
        std::smatch m;
        if (std::regex_search(line, m, export_line)) declared.insert(m[1]);
    }
    EXPECT_EQ(declared.size(), 45u);
    EXPECT_EQ(exported, declared);
}

}  // namespace
}  // namespace tarniv::test
