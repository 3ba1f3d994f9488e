// SPDX-License-Identifier: MIT
// The tool and the virtual reader with an AT88SC1608 kind card: the sample
// image, passwords by number, fuses, authentication, and no secret in a trace
// or a log (the card takes its bytes bit-reversed, so both forms are searched).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "cli/run.h"
#include "tarniv.h"

namespace tarniv::test {
namespace {

const std::string kSample = std::string(TARNIV_SOURCE_DIR) + "/tools/samples/at1608.txt";

uint8_t rev(uint8_t x) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (x & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
    return r;
}

// A copy of the sample card.
class SampleCard {
public:
    SampleCard() { std::ofstream(dir_ / "card.txt") << slurp(kSample); }
    std::string argument() const { return "at1608=" + dir_ / "card.txt"; }
    std::string path() const { return dir_ / "card.txt"; }

private:
    TempDir dir_;
};

void expect_run(const std::vector<std::string>& args, int exit_code, const std::vector<std::string>& out) {
    const Outcome r = tarniv(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.exit_code, exit_code) << joined << "\n" << r.out << r.err;
    for (const std::string& want : out)
        EXPECT_NE((r.out + r.err).find(want), std::string::npos) << joined << ": " << want << "\n" << r.out << r.err;
}

TEST(At1608Tool, SampleCardSubcommands) {
    SampleCard card;
    const std::vector<std::string> v = {"--virtual", card.argument()};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), v.begin(), v.end());
        return args;
    };
    expect_run(with({"detect"}), 0, {"type    21", "AT88SC1608", "ATR     2C AA 55 A1"});
    expect_run(with({"read", "0", "6"}), 0, {"0000: 54 41 52 4E 49 56"});
    expect_run(with({"read", "0x200", "2"}), 1, {"0x6281"});  // zone 2 reads need password 10
    expect_run(with({"verify", "p10", "000000"}), 1, {"attempts 7", "0x63C7"});
    expect_run(with({"verify", "p10", "AAAAAA"}), 0, {"attempts 8"});
    expect_run(with({"verify", "p16", "AAAAAA"}), 2, {"password number is 0 to 15"});
    expect_run(with({"write", "0x1FE", "01020304"}), 1, {"0x6581"});  // zone 1 writes need password 1
    expect_run(with({"write", "0x1FC", "01020304", "--code", "111111", "--key", "p1"}), 0, {"written 4"});
    expect_run(with({"read", "0x1FC", "4"}), 0, {"01FC: 01 02 03 04"});
    // A read password, like a write one, counts only in the session that uses it.
    expect_run(with({"write", "0x200", "C0DE", "--code", "222222", "--key", "p2"}), 0, {"written 2"});
    expect_run(with({"read", "0x200", "2", "--code", "AAAAAA", "--key", "p10"}), 0, {"0200: C0 DE"});
    expect_run(with({"read", "0x200", "2", "--code", "AAAAAB", "--key", "p10"}), 1, {"not accepted", "0x63C7"});
    expect_run(with({"read", "0x200", "2", "--code", "AAAA", "--key", "p10"}), 2, {"3"});
    expect_run(with({"fuses"}), 0, {"fuses   07", "intact  FAB CMA PER"});
    expect_run(with({"burn-fuse"}), 2, {"cannot be undone: give --yes"});
    expect_run(with({"fuses"}), 0, {"fuses   07"});
    expect_run(with({"burn-fuse", "--yes"}), 1, {"0x6581"});  // the secure code not presented
    expect_run(with({"burn-fuse", "--yes", "--code", "123456"}), 0, {"fuses   06", "intact  CMA PER"});
    expect_run(with({"auth", "0102030405060708", "0011223344556677"}), 0, {"authenticated yes"});
    expect_run(with({"auth", "random", "0011223344556678"}), 1, {"attempts 7", "0x63C7"});
    expect_run(with({"auth", "0102", "0011223344556677"}), 2, {"8 bytes"});
    // Everything went into the image.
    const std::string image = slurp(card.path());
    EXPECT_NE(image.find("fuses 0x06"), std::string::npos) << image;
    EXPECT_NE(image.find("01F0: FF FF FF FF FF FF FF FF FF FF FF FF 01 02 03 04"), std::string::npos) << image;
    // The seed from standard input.
    const Outcome piped = run("/bin/sh", {"-c", std::string("echo 0011223344556677 | '") + TARNIV_TOOL_PATH +
                                                    "' --virtual " + card.argument() + " auth random -"});
    EXPECT_EQ(piped.exit_code, 0) << piped.out << piped.err;
}

// Every byte a SEND step carries in `line` ("3A 04 12 50 40 XX").
std::vector<std::string> sent_bytes(const std::string& line) {
    std::vector<std::string> out;
    static const std::regex send("3A 04 12 50 40 ([0-9A-F*]{2})");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), send); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// Command lines ("> 12  ...") and reply lines ("< 12  ..."): no secret among
// the SEND data bytes or the reply data; the response that follows the
// verify-authentication command (ED) in a program of its own is all masked.
void expect_no_secret(const std::string& text, const std::set<std::string>& secret) {
    std::istringstream lines(text);
    std::string line;
    bool after_auth_command = false;
    while (std::getline(lines, line)) {
        if (line.find("> 12  ") != std::string::npos) {
            const std::vector<std::string> sent = sent_bytes(line);
            for (const std::string& b : sent) EXPECT_EQ(secret.count(b), 0u) << "secret byte " << b << " in: " << line;
            if (after_auth_command)
                for (const std::string& b : sent) EXPECT_EQ(b, "**") << line;
            after_auth_command = !sent.empty() && sent[0] == "ED";
        } else if (const size_t at = line.find("< 12  "); at != std::string::npos) {
            // The answer to reset is public (detection shows it), though its
            // bytes happen to equal some of the secrets' above.
            if (line.find("< 12  2C AA 55 A1  ") != std::string::npos) continue;
            std::istringstream tokens(line.substr(at + 6));
            std::string t;
            while (tokens >> t && t.rfind("0x", 0) != 0 && t[0] != '(')
                EXPECT_EQ(secret.count(t), 0u) << "secret byte " << t << " in: " << line;
        }
    }
}

TEST(At1608Tool, TraceAndLogShowNoPasswordSeedOrResponse) {
    SampleCard card;
    // Password 7 is 12 34 56, the seed 00 11 22 33 44 55 66 77 (sent to the
    // card below in a write); on the line they stand reversed.
    std::set<std::string> secret;
    for (uint8_t b : {0x12, 0x34, 0x56, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", b);
        secret.insert(text);
        std::snprintf(text, sizeof text, "%02X", rev(b));
        secret.insert(text);
    }
    secret.erase("00");  // every acknowledge
    const std::vector<std::vector<std::string>> runs = {
        {"verify", "p7", "123456"},
        {"write", "0x830", "0011223344556677", "--code", "123456", "--key", "p7", "--include-codes"},
        {"read", "0x830", "8"},
        {"read", "0x840", "0x40"},
        {"auth", "0102030405060708", "0011223344556677"},
    };
    for (const auto& args : runs) {
        std::vector<std::string> a{"--trace", "--virtual", card.argument()};
        a.insert(a.end(), args.begin(), args.end());
        const Outcome r = tarniv(a);
        EXPECT_NE(r.err.find("trace > 12  "), std::string::npos) << r.err;
        expect_no_secret(r.err, secret);
        if (args[0] != "read") EXPECT_NE(r.err.find("**"), std::string::npos) << r.err;
    }

    // The virtual reader's log knows nothing of the tool's secret marks: the
    // command shapes alone must hide the same bytes.
    TempDir dir;
    const std::string link = dir / "com3";
    EmuProcess emu({"--card", card.argument(), "--log", dir / "log", "--link", link}, dir / "emu.out", dir / "emu.err");
    ASSERT_TRUE(eventually([&] {
        struct stat st;
        return ::lstat(link.c_str(), &st) == 0;
    }));
    for (const auto& args : runs) {
        std::vector<std::string> a{"--port", link};
        a.insert(a.end(), args.begin(), args.end());
        EXPECT_EQ(tarniv(a).exit_code, 0);
    }
    EXPECT_EQ(emu.stop(), 0);
    const std::string log = slurp(dir / "log");
    ASSERT_NE(log.find("80 FF 00 00 56"), std::string::npos) << log;  // the password verification was logged
    expect_no_secret(log, secret);
}

}  // namespace
}  // namespace tarniv::test
