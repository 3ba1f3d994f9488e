// SPDX-License-Identifier: MIT
// The tarniv-emu program: a reader that another process uses through the
// library's CT_open on the --link symlink; card images loaded strictly,
// changed by the library, saved on SIGUSR1 and on exit; the exchange log;
// and the fault plan in front of the firmware.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/run.h"
#include "emu/cards/card_image.h"
#include "emu/cards/image_file.h"
#include "emu/cards/processor_card.h"
#include "emu/firmware/firmware.h"
#include "emu/link/faults.h"
#include "link/status.h"
#include "tarniv.h"

namespace tarniv::test {
namespace {

bool is_link(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// tarniv-emu with a --link in a private directory.
class Served {
public:
    explicit Served(std::vector<std::string> args) : link_(dir_ / "com3") {
        args.insert(args.begin(), {"--link", link_});
        emu_ = std::make_unique<EmuProcess>(args, dir_ / "emu.out", dir_ / "emu.err");
        started_ = eventually([&] { return is_link(link_); });
    }
    bool started() const { return started_; }
    const std::string& link() const { return link_; }
    std::string err() const { return slurp(dir_ / "emu.err"); }
    EmuProcess& process() { return *emu_; }

private:
    TempDir dir_;
    std::string link_;
    std::unique_ptr<EmuProcess> emu_;
    bool started_ = false;
};

TEST(EmuProgram, ServesAReaderToAnotherProcess) {
    TempDir dir;
    std::string sample = slurp(std::string(TARNIV_SOURCE_DIR) + "/tools/samples/sle4442.txt");
    sample.replace(sample.find("code 0x123456"), 13, "code 0xC35A96");
    std::ofstream(dir / "card.txt") << sample;
    Served emu({"--card", "sle4442=" + dir / "card.txt", "--card", "processor", "--log", dir / "log"});
    ASSERT_TRUE(emu.started()) << emu.err();

    const int handle = CT_open(emu.link().c_str(), 9600, 'E');
    ASSERT_NE(handle, -1);
    unsigned char type = 0;
    EXPECT_EQ(MEM_GetType(handle, &type), kSwOk);
    EXPECT_EQ(type, 10);
    unsigned char data[4] = {};
    EXPECT_EQ(MEM_read_bin(handle, 0, 4, data), kSwOk);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{0xA2, 0x13, 0x10, 0x91}));
    unsigned char length = 0, atr[256];
    EXPECT_EQ(ICC_reset(handle, &length, atr), kSwOk);
    EXPECT_EQ(CT_close(handle), 0);

    // The tool as a third process, on the same port; its verification leaves
    // the code out of the reader's log too (compare commands and the security
    // memory read back are masked there by their shape).
    EXPECT_EQ(tarniv({"--port", emu.link(), "verify", "3", "C35A96"}).exit_code, 0);
    const std::string log = slurp(dir / "log");
    EXPECT_NE(log.find("> 12  80 FF 00 00 21 | 04 05 72 50 52 42 40 | 3A 04 12 50 40 33 | 3A 04 12 50 40 ** | "
                       "3A 04 12 50 40 ** |"),
              std::string::npos)
        << log;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream tokens(line.substr(13));  // after the time of day
        std::string t;
        while (tokens >> t) EXPECT_TRUE(t != "C3" && t != "5A" && t != "96") << line;
    }
    EXPECT_EQ(emu.process().stop(), 0);
    EXPECT_FALSE(is_link(emu.link())) << "the link goes with the reader";
}

TEST(ToolProgress, ABarOnATerminalForLongWorkAndNothingElsewhere) {
    // A slow reader (every reply 100 ms late) makes a whole SLE4428 read take
    // well over a second.
    Served emu({"--card", "sle4428", "--delay", "100"});
    ASSERT_TRUE(emu.started()) << emu.err();
    const std::string seen = run_on_terminal(TARNIV_TOOL_PATH, {"--port", emu.link(), "read", "0", "1024"});
    EXPECT_NE(seen.find("read ["), std::string::npos) << seen;
    EXPECT_NE(seen.find("/1024 bytes"), std::string::npos) << seen;
    EXPECT_NE(seen.find("B/s"), std::string::npos) << seen;
    EXPECT_NE(seen.find("left"), std::string::npos) << seen;
    // The same work with standard error not a terminal: no bar.
    const Outcome plain = tarniv({"--port", emu.link(), "read", "0", "1024"});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.err.find("bytes"), std::string::npos) << plain.err;
}

// A slow reader (every reply 100 ms late) and a short read that no bar
// covers: after a second the terminal says the run waits for the reader;
// off a terminal nothing is said.
TEST(ToolProgress, AWaitForTheReaderIsShownOnATerminal) {
    Served emu({"--card", "sle4442", "--delay", "100"});
    ASSERT_TRUE(emu.started()) << emu.err();
    const std::string seen = run_on_terminal(TARNIV_TOOL_PATH, {"--port", emu.link(), "read", "0", "4"});
    EXPECT_NE(seen.find("waiting for the reader ("), std::string::npos) << seen;
    const Outcome plain = tarniv({"--port", emu.link(), "read", "0", "4"});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.err.find("waiting"), std::string::npos) << plain.err;
}

TEST(EmuProgram, ProcessorCardImageRoundTrip) {
    TempDir dir;
    const std::string image = dir / "card.txt";
    std::vector<uint8_t> pattern(300);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
    {
        Served emu({"--card", "processor", "--image", image, "--save"});
        ASSERT_TRUE(emu.started()) << emu.err();
        const int handle = CT_open(emu.link().c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
        EXPECT_EQ(ICC_write_file(handle, 0x100, 300, pattern.data()), kSwOk);
        // On request: the image holds the change while the reader goes on serving.
        emu.process().signal(SIGUSR1);
        ASSERT_TRUE(eventually([&] { return slurp(image).find("0100: 01 08 0F 16") != std::string::npos; }))
            << emu.err();
        EXPECT_EQ(ICC_write_file(handle, 0, 2, pattern.data()), kSwOk);
        EXPECT_EQ(CT_close(handle), 0);
        EXPECT_EQ(emu.process().stop(), 0);  // and on exit
    }
    const emu::CardImage saved = emu::load_card_image(image);
    EXPECT_EQ(saved.type, "processor");
    const std::vector<uint8_t>& file = *saved.block("file");
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), file.begin() + 0x100));
    EXPECT_EQ(file[0], pattern[0]);

    // Reloaded (the model comes from the image's type line): the same contents.
    Served again({"--image", image});
    ASSERT_TRUE(again.started()) << again.err();
    const int handle = CT_open(again.link().c_str(), 9600, 'E');
    ASSERT_NE(handle, -1);
    std::vector<uint8_t> back(300);
    EXPECT_EQ(ICC_read_file(handle, 0x100, 300, back.data()), kSwOk);
    EXPECT_EQ(back, pattern);
    EXPECT_EQ(CT_close(handle), 0);
    EXPECT_EQ(emu::ProcessorCard(saved).to_image().blocks, saved.blocks);
}

TEST(EmuProgram, MalformedImageRefusedWithItsLine) {
    TempDir dir;
    const struct {
        std::string text;
        std::string reason;
    } images[] = {
        {"type sle4442\ncounter 0x07\ncode 0x123456\nprotection\n0000: F0 FF FF\nmemory\n", "line 6: "},
        {"# a comment\n\ntype sle4442\ncounter 0x07 0x08\n", "line 4: a field has one value"},
        {"type processor\natr 3B00\nfile\n0000: 00 01\n0004: 02\nend\n", "line 5: address 0004 does not follow"},
        {"type sle4442\ncounter 0x09\ncode 0x123456\n", "field 'counter'"},
    };
    for (const auto& img : images) {
        std::ofstream(dir / "bad.txt") << img.text;
        const Outcome r = run(TARNIV_EMU_PATH, {"--image", dir / "bad.txt"});
        EXPECT_EQ(r.exit_code, 4);
        EXPECT_NE(r.err.find(img.reason), std::string::npos) << r.err;
        const Outcome t = tarniv({"--virtual", (img.text.find("processor") != std::string::npos ? "processor=" : "sle4442=") +
                                                   dir / "bad.txt",
                                  "present"});
        EXPECT_EQ(t.exit_code, 4);  // an image that cannot be read
        EXPECT_NE(t.err.find(img.reason), std::string::npos) << t.err;
    }
    const Outcome missing = run(TARNIV_EMU_PATH, {"--image", dir / "none.txt"});
    EXPECT_EQ(missing.exit_code, 4);
    EXPECT_NE(missing.err.find("no such image"), std::string::npos);
}

// The fault plan in front of the firmware, reached by the library.
TEST(EmuFaults, PlanSpoilsTheAnswersItNames) {
    struct Case {
        const char* what;
        emu::FaultPlan plan;
        int first, second;  // status of the first two identification commands
    } cases[] = {
        {"busy twice: a command with INS 0E is repeated through it", {.busy_count = 2}, kSwOk, kSwOk},
        {"every reply with a wrong check byte", {.corrupt_every = 1}, kSwFailed, kSwFailed},
        {"every second reply cut short", {.drop_every = 2}, kSwOk, kSwFailed},
        {"busy once, for a command that is not repeated", {.busy_count = 1}, kSwNoAnswer, kSwOk},
    };
    for (const Case& c : cases) {
        emu::Firmware firmware;
        firmware.insert_card(std::make_shared<emu::ProcessorCard>());
        emu::FaultyResponder faulty(firmware, c.plan);
        emu::PtyServer server(emu::LinkFormat::kSerial, faulty);
        const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
        ASSERT_NE(handle, -1);
        const bool repeatable = c.plan.busy_count == 2;
        // 00 0E is the command the library repeats on 6F F0; 80 19 is not.
        const unsigned char command[5] = {static_cast<unsigned char>(repeatable ? 0x00 : 0x80),
                                          static_cast<unsigned char>(repeatable ? 0x0E : 0x19), 0, 0, 0};
        unsigned char length = 0, reply[256];
        const int first = ICC_tsi_api(handle, 5, command, &length, reply);
        const int second = ICC_tsi_api(handle, 5, command, &length, reply);
        if (repeatable) {
            EXPECT_NE(first, kSwNoAnswer) << c.what;
            EXPECT_EQ(faulty.commands(), 4u) << c.what;  // three for the first, one for the second
        } else {
            EXPECT_EQ(first, c.first) << c.what;
            EXPECT_EQ(second, c.second) << c.what;
        }
        CT_close(handle);
    }
}

TEST(EmuFaults, CardPulledAfterNCommands) {
    emu::Firmware firmware;
    firmware.insert_card(std::make_shared<emu::ProcessorCard>());
    emu::FaultyResponder faulty(firmware, {.pull_after = 2}, [&] { firmware.remove_card(); });
    emu::PtyServer server(emu::LinkFormat::kSerial, faulty);
    const int handle = CT_open(server.slave_path().c_str(), 9600, 'E');
    ASSERT_NE(handle, -1);
    EXPECT_EQ(ICC_present(handle), kSwOk);
    EXPECT_EQ(ICC_present(handle), kSwOk);
    EXPECT_EQ(ICC_present(handle), emu::Firmware::kSwNoCard);
    std::vector<uint8_t> data(200);
    EXPECT_EQ(ICC_read_file(handle, 0, 200, data.data()), emu::Firmware::kSwNoCard);
    CT_close(handle);
}

}  // namespace
}  // namespace tarniv::test
