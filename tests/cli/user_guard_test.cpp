// SPDX-License-Identifier: MIT
// What users keep, end to end through the programs as they run them: card
// images never lost, torn or clobbered; code bits never in a trace or log;
// no run reporting success for what did not happen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <regex>
#include <set>

#include "cli/run.h"

namespace tarniv::test {
namespace {

const std::string kSample = std::string(TARNIV_SOURCE_DIR) + "/tools/samples/sle4442.txt";  // code 12 34 56

std::string copy_sample(const TempDir& dir, const std::string& name = "card.txt") {
    std::ofstream(dir / name) << slurp(kSample);
    return dir / name;
}

bool is_link(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Runs `program` with a limit on the size of the files it writes (what a full
// or read-only disk does to a save, also for a user the permissions do not stop).
Outcome run_with_file_limit(const std::string& program, const std::vector<std::string>& args, rlim_t limit) {
    TempDir dir;
    const std::string out = dir / "out", err = dir / "err";
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen(out.c_str(), "w", stdout);
        std::freopen(err.c_str(), "w", stderr);
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the program
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out), slurp(err)};
}

// tarniv with standard error on a terminal (the progress bar's condition);
// standard output as a program reading it sees it.
Outcome tarniv_on_terminal(const std::vector<std::string>& args) {
    TempDir dir;
    const std::string out = dir / "out";
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::freopen(out.c_str(), "w", stdout);
        std::vector<char*> argv{const_cast<char*>(TARNIV_TOOL_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARNIV_TOOL_PATH, argv.data());
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), seen};
}

// tarniv-emu serving on a --link in a private directory.
class Emu {
public:
    explicit Emu(std::vector<std::string> args, std::string link = "") : link_(link.empty() ? dir_ / "com3" : link) {
        args.insert(args.begin(), {"--link", link_});
        process_ = std::make_unique<EmuProcess>(args, dir_ / "emu.out", dir_ / "emu.err");
        started_ = eventually([&] { return is_link(link_) && slurp(dir_ / "emu.out").find("/dev/") == 0; });
    }
    bool started() const { return started_; }
    const std::string& link() const { return link_; }
    std::string err() const { return slurp(dir_ / "emu.err"); }
    EmuProcess& process() { return *process_; }
    Outcome tool(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--port", link_});
        return tarniv(args);
    }

private:
    TempDir dir_;
    std::string link_;
    std::unique_ptr<EmuProcess> process_;
    bool started_ = false;
};

// ---- card images ----

TEST(UserGuard, EmulatorCardImageIsCreatedAndSavedOnSignalAndExit) {
    TempDir dir;
    const std::string image = dir / "new.txt";
    Emu emu({"--card", "sle4442=" + image});
    ASSERT_TRUE(emu.started()) << emu.err();
    // A new card: factory code FF FF FF.
    EXPECT_EQ(emu.tool({"write", "0x40", "AABB", "--code", "FFFFFF"}).exit_code, 0);
    emu.process().signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return slurp(image).find("0040: AA BB") != std::string::npos; })) << emu.err();
    EXPECT_EQ(emu.tool({"write", "0x42", "CC", "--code", "FFFFFF"}).exit_code, 0);
    EXPECT_EQ(emu.process().stop(), 0);
    EXPECT_NE(slurp(image).find("0040: AA BB CC"), std::string::npos);

    // The same through --image NEW --save, the model named by --card.
    const std::string other = dir / "other.txt";
    Emu second({"--card", "sle4428", "--image", other, "--save"});
    ASSERT_TRUE(second.started()) << second.err();
    EXPECT_EQ(second.tool({"write", "0x10", "55", "--code", "FFFF"}).exit_code, 0);
    EXPECT_EQ(second.process().stop(), 0);
    EXPECT_NE(slurp(other).find("type sle4428"), std::string::npos);
    EXPECT_NE(slurp(other).find("0010: 55"), std::string::npos);
}

TEST(UserGuard, AChangeThatCannotBeSavedFailsTheRun) {
    TempDir dir;
    const std::string image = copy_sample(dir);
    const std::string before = slurp(image);
    // A spent attempt must be recorded: if it cannot be, the run failed.
    const Outcome wrong = run_with_file_limit(TARNIV_TOOL_PATH, {"--virtual", "sle4442=" + image, "--json", "verify", "3", "000000"}, 600);
    EXPECT_EQ(wrong.exit_code, 4) << wrong.out << wrong.err;
    EXPECT_NE(wrong.out.find("\"ok\": false"), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find("could not be saved"), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.out.find("\"ok\": true"), std::string::npos) << wrong.out;
    EXPECT_EQ(slurp(image), before);  // neither torn nor emptied
    // A run that changed nothing writes nothing, so it succeeds there.
    const Outcome read = run_with_file_limit(TARNIV_TOOL_PATH, {"--virtual", "sle4442=" + image, "read", "0x20", "4"}, 600);
    EXPECT_EQ(read.exit_code, 0) << read.err;

    // The emulator likewise: its exit says the change was lost.
    TempDir other;
    const std::string link = other / "com3";
    pid_t pid = fork();
    if (pid == 0) {
        freopen((other / "err").c_str(), "w", stderr);
        freopen((other / "out").c_str(), "w", stdout);
        const rlimit r{600, 600};
        setrlimit(RLIMIT_FSIZE, &r);
        signal(SIGXFSZ, SIG_IGN);
        execl(TARNIV_EMU_PATH, TARNIV_EMU_PATH, "--card", ("sle4442=" + image).c_str(), "--link", link.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_TRUE(eventually([&] { return is_link(link); }));
    EXPECT_EQ(tarniv({"--port", link, "verify", "3", "000000"}).exit_code, 1);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 4) << slurp(other / "err");
    EXPECT_EQ(slurp(image), before);
}

TEST(UserGuard, ParallelRunsOnOneImageTakeTurns) {
    TempDir dir;
    const std::string image = copy_sample(dir);
    ::chmod(image.c_str(), 0600);
    // Six wrong codes at once against three attempts: each run sees the one before.
    std::vector<pid_t> pids;
    for (int i = 0; i < 6; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            freopen((dir / ("out" + std::to_string(i))).c_str(), "w", stdout);
            freopen("/dev/null", "w", stderr);
            execl(TARNIV_TOOL_PATH, TARNIV_TOOL_PATH, "--virtual", ("sle4442=" + image).c_str(), "verify", "3", "000000",
                  nullptr);
            _exit(127);
        }
        pids.push_back(pid);
    }
    std::multiset<std::string> statuses;
    for (size_t i = 0; i < pids.size(); ++i) {
        waitpid(pids[i], nullptr, 0);
        std::smatch m;
        const std::string out = slurp(dir / ("out" + std::to_string(i)));
        if (std::regex_search(out, m, std::regex("status (0x[0-9A-F]{4})"))) statuses.insert(m[1]);
    }
    EXPECT_EQ(statuses, (std::multiset<std::string>{"0x63C2", "0x63C1", "0x63C0", "0x6983", "0x6983", "0x6983"}));
    EXPECT_NE(slurp(image).find("counter 0x00"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporaries left, nothing but the image (and the planted file below) in the directory.

    // A symlinked image updates its target; a planted link at a temporary-like name is not followed.
    TempDir second;
    const std::string target = copy_sample(second, "target.txt");
    ASSERT_EQ(::symlink(target.c_str(), (second / "card.txt").c_str()), 0);
    std::ofstream(second / "victim") << "keep";
    ASSERT_EQ(::symlink((second / "victim").c_str(), (second / "target.txt.tmp").c_str()), 0);
    ASSERT_EQ(::symlink((second / "victim").c_str(), (second / "card.txt.tmp").c_str()), 0);
    EXPECT_EQ(tarniv({"--virtual", "sle4442=" + second / "card.txt", "write", "0x40", "99", "--code", "123456"}).exit_code, 0);
    EXPECT_TRUE(is_link(second / "card.txt"));
    EXPECT_NE(slurp(target).find("0040: 99"), std::string::npos);
    EXPECT_EQ(slurp(second / "victim"), "keep");

    // A run holding the image: a second one waits, then says why it gave up.
    Emu emu({"--card", "sle4442=" + image});
    ASSERT_TRUE(emu.started()) << emu.err();
    const Outcome busy = tarniv({"--virtual", "sle4442=" + image, "read", "0", "4"});
    EXPECT_EQ(busy.exit_code, 4);
    EXPECT_NE(busy.err.find("in use by another run"), std::string::npos) << busy.err;
    EXPECT_NE(busy.err.find("waiting for " + image + ": another run holds this card image"), std::string::npos)
        << busy.err;  // the pause is explained as it begins
}

TEST(UserGuard, ImageNotationIsStrictAndCommentsSurviveASave) {
    TempDir dir;
    const std::string sample = slurp(kSample);
    const struct {
        std::string from, to, reason;
    } bad[] = {
        {"counter 0x07", "counter 07", "line 4: field 'counter' is not a number"},      // no octal
        {"code 0x123456", "code 123456", "line 5: field 'code' is 0x and 6 hex digits"},  // no decimal code
        {"code 0x123456", "code 0x1234", "line 5: field 'code' is 0x and 6 hex digits"},
        {"counter 0x07", "counter 0x07\nspeed 3", "line 5: unknown field 'speed'"},
        {"counter 0x07", "counter 9", "line 4: field 'counter' has three attempt bits"},
    };
    for (const auto& b : bad) {
        std::string text = sample;
        text.replace(text.find(b.from), b.from.size(), b.to);
        std::ofstream(dir / "bad.txt") << text;
        const Outcome t = tarniv({"--virtual", "sle4442=" + dir / "bad.txt", "read", "0", "1"});
        EXPECT_EQ(t.exit_code, 4) << b.to;
        EXPECT_NE(t.err.find(dir / "bad.txt: " + b.reason), std::string::npos) << t.err;
        const Outcome e = run(TARNIV_EMU_PATH, {"--image", dir / "bad.txt"});
        EXPECT_EQ(e.exit_code, 4);
        EXPECT_NE(e.err.find(b.reason), std::string::npos) << e.err;
    }
    // Decimal without leading zeros is a number too.
    std::string text = sample;
    text.replace(text.find("counter 0x07"), 12, "counter 7  # all three");
    std::ofstream(dir / "card.txt") << text;
    EXPECT_EQ(tarniv({"--virtual", "sle4442=" + dir / "card.txt", "verify", "3", "000000"}).exit_code, 1);
    const std::string saved = slurp(dir / "card.txt");
    EXPECT_NE(saved.find("# A sample SLE4442-kind card for the demo and the README tour."), std::string::npos) << saved;
    EXPECT_NE(saved.find("# one bit per byte 0 to 31, 0 = protected"), std::string::npos) << saved;
    EXPECT_NE(saved.find("counter 0x06  # all three"), std::string::npos) << saved;
    EXPECT_EQ(tarniv({"--virtual", "sle4442=" + dir / "card.txt", "verify", "3", "123456"}).exit_code, 0);

    // A missing image: tarniv-emu's --image without --save refuses it (4);
    // the tool's --virtual TYPE=IMAGE makes a fresh card there, as
    // tarniv-emu's --card TYPE=IMAGE does.
    EXPECT_EQ(run(TARNIV_EMU_PATH, {"--image", dir / "none.txt"}).exit_code, 4);
    EXPECT_EQ(tarniv({"--virtual", "sle4442=" + dir / "none.txt", "read", "0", "1"}).exit_code, 0);
    EXPECT_NE(slurp(dir / "none.txt").find("type sle4442"), std::string::npos);
}

TEST(UserGuard, LinkReplacesOnlyADeadLink) {
    TempDir dir;
    const std::string image = copy_sample(dir);
    const std::string before = slurp(image);
    const Outcome file = run(TARNIV_EMU_PATH, {"--card", "sle4442", "--link", image});
    EXPECT_EQ(file.exit_code, 2);
    EXPECT_EQ(slurp(image), before);
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0700), 0);
    EXPECT_EQ(run(TARNIV_EMU_PATH, {"--card", "sle4442", "--link", dir / "d"}).exit_code, 2);

    Emu live({"--card", "sle4442"}, dir / "com3");
    ASSERT_TRUE(live.started()) << live.err();
    const Outcome second = run(TARNIV_EMU_PATH, {"--card", "sle4442", "--link", dir / "com3"});
    EXPECT_EQ(second.exit_code, 2);
    EXPECT_NE(second.err.find("in use"), std::string::npos) << second.err;
    live.process().stop();
    EXPECT_FALSE(is_link(dir / "com3"));  // taken away at exit

    ASSERT_EQ(::symlink("/dev/pts/999999", (dir / "com3").c_str()), 0);  // an ended reader's
    Emu again({"--card", "sle4442"}, dir / "com3");
    EXPECT_TRUE(again.started()) << again.err();
}

// ---- arguments refused before anything is sent ----

TEST(UserGuard, ArgumentsThatDoNotFitAreRefused) {
    TempDir dir;
    const std::string image = copy_sample(dir);
    const std::string before = slurp(image);
    const std::vector<std::vector<std::string>> refused = {
        {"write-protected", "0x10000000A", "77", "--code", "123456"},
        {"write", "0x100000040", "00", "--code", "123456"},
        {"read-protected", "0x100000000", "1"},
        {"read-bits", "0x100000000", "1"},
        {"write-bits", "0x100000000", "1", "--code", "123456"},
        {"erase-bit", "4294967306", "--code", "123456"},
        {"verify", "3", "12"},
        {"verify", "3", "12345678"},
        {"change-code", "3", "123456", "AABBCCDD"},
        {"change-code", "3", "1234", "AABBCC"},
        {"write", "0x40", "00", "--key", "3", "--code", "12"},
        {"write", "0x40", "00", "--code", "1234"},  // the card type's code has 3 bytes
        {"--parity", "e", "read", "0", "1"},
        {"--parity", "X", "read", "0", "1"},
        {"--baud", "0", "read", "0", "1"},
    };
    for (const auto& args : refused) {
        std::vector<std::string> a{"--virtual", "sle4442=" + image};
        a.insert(a.end(), args.begin(), args.end());
        const Outcome r = tarniv(a);
        std::string joined;
        for (const auto& s : args) joined += s + " ";
        EXPECT_EQ(r.exit_code, 2) << joined << r.out << r.err;
        EXPECT_EQ(slurp(image), before) << joined;  // no byte protected, no attempt spent
    }
    EXPECT_EQ(tarniv({"des", "0123456789ABCDEF"}).exit_code, 2);
    EXPECT_EQ(tarniv({"mac", "0123456789ABCDEF"}).exit_code, 2);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"--delay", "abc"}, {"--card"}, {"--card", "nosuch"}, {"--card", "sle4442", "--card", "sle4428"},
             {"--card", "processor", "--card", "processor"}})
        EXPECT_EQ(run(TARNIV_EMU_PATH, args).exit_code, 2) << args[0];
}

// ---- files the tool reads and writes ----

TEST(UserGuard, OutputFilesAreReplacedWholeAndOnlyAfterAGoodRead) {
    TempDir dir;
    const std::string image = copy_sample(dir);
    const Outcome in_dir = tarniv({"--virtual", "sle4442=" + image, "write", "0x40", "--in", dir.path()});
    EXPECT_EQ(in_dir.exit_code, 4) << in_dir.err;
    EXPECT_NE(in_dir.err.find("cannot read"), std::string::npos);

    std::ofstream(dir / "keep.bin") << "precious";
    const Outcome failed = tarniv({"--virtual", "sle4442=" + image, "read", "0xF0", "32", "--out", dir / "keep.bin"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(slurp(dir / "keep.bin"), "precious");
    const Outcome good = tarniv({"--virtual", "sle4442=" + image, "read", "0x20", "4", "--out", dir / "keep.bin"});
    EXPECT_EQ(good.exit_code, 0) << good.err;
    EXPECT_EQ(slurp(dir / "keep.bin"), "TARN");
}

TEST(UserGuard, AFailedWriteSaysWhatTheCardNowHolds) {
    TempDir dir;
    const std::string image = copy_sample(dir);
    const std::string card = "sle4442=" + image;
    // Byte 0x12 protected for good: a write from 0x10 stops there, after two bytes.
    ASSERT_EQ(tarniv({"--virtual", card, "write-protected", "0x12", "00", "--code", "123456"}).exit_code, 0);
    const Outcome r = tarniv({"--virtual", card, "--json", "write", "0x10", "A1A2A3A4", "--code", "123456"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("\"written\": 2"), std::string::npos) << r.out;
    const Outcome text = tarniv({"--virtual", card, "write", "0x10", "B1B2B3B4", "--code", "123456"});
    EXPECT_NE(text.out.find("2 of 4 bytes hold the new data"), std::string::npos) << text.out;
}

// ---- secrets ----

// Every exchange line that shows a masked byte shows its reply and status
// masked too; and none of the code bytes appears anywhere.
void expect_masked(const std::string& trace, const std::set<std::string>& secret, const std::string& what) {
    std::istringstream lines(trace);
    std::string line;
    bool previous_masked = false;
    int masked_programs = 0;
    while (std::getline(lines, line)) {
        const bool command = line.find(" > ") != std::string::npos;
        const bool reply = line.find(" < ") != std::string::npos;
        if (!command && !reply) continue;
        if (command) {
            previous_masked = line.find("80 FF") != std::string::npos && line.find("**") != std::string::npos;
            masked_programs += previous_masked;
        } else if (previous_masked) {
            EXPECT_TRUE(line.find("0x****") != std::string::npos || line.find("** **") != std::string::npos)
                << what << ": status in clear after a masked program: " << line;
        }
        const size_t from = line.find("  ") == std::string::npos ? 0 : line.find("  ");
        std::istringstream tokens(line.substr(from, line.find(" (") == std::string::npos ? std::string::npos : line.find(" (") - from));
        std::string t;
        while (tokens >> t) EXPECT_EQ(secret.count(t), 0u) << what << ": secret byte " << t << " in: " << line;
    }
    EXPECT_GT(masked_programs, 0) << what;
}

TEST(UserGuard, TraceAndLogMaskCodesAndTheSamplesThatCarryThem) {
    TempDir dir;
    std::string text = slurp(kSample);
    text.replace(text.find("code 0x123456"), 13, "code 0xC35A96");
    std::ofstream(dir / "card.txt") << text;
    // SLE4442 verify: the trace masks every status after a masked code byte.
    const Outcome v = tarniv({"--trace", "--virtual", "sle4442=" + dir / "card.txt", "verify", "3", "C35A96"});
    EXPECT_EQ(v.exit_code, 0);
    expect_masked(v.err, {"C3", "5A", "96"}, "SLE4442 verify");

    // SLE4428 code update by a plain write at 0x3FE, and its read-back (the
    // write's own, after the code was presented); in the
    // tool's trace and in the emulator's log, where no caller marks it secret.
    Emu emu({"--card", "sle4428=" + dir / "4428.txt", "--log", dir / "log"});
    ASSERT_TRUE(emu.started()) << emu.err();
    // The code bytes are written only when asked for by name.
    const Outcome w = emu.tool({"--trace", "write", "0x3FE", "E7B9", "--code", "FFFF", "--include-codes"});
    EXPECT_EQ(w.exit_code, 0) << w.out << w.err;
    expect_masked(w.err, {"E7", "B9"}, "SLE4428 code write, trace");
    EXPECT_EQ(emu.tool({"--trace", "verify", "2", "E7B9"}).exit_code, 0);
    emu.process().stop();
    expect_masked(slurp(dir / "log"), {"E7", "B9"}, "SLE4428, log");

    // Processor-card commands that carry reference data.
    for (const std::string apdu : {"002C000108C35A9669C35A9669", "0021000104C35A9669", "0028000104C35A9669",
                                   "0026000104C35A9669", "002D000104C35A9669", "0086000104C35A9669"}) {
        const Outcome p = tarniv({"--trace", "--virtual", "processor", "apdu", apdu});
        EXPECT_NE(p.err.find("trace > 12  " + apdu.substr(0, 2) + " " + apdu.substr(2, 2)), std::string::npos) << p.err;
        for (const std::string secret : {"C3", "5A", "96", "69"})
            EXPECT_EQ(p.err.find(" " + secret), std::string::npos) << apdu << ": " << p.err;
    }

    // A program reply whose status bytes read FF FF (a high data line) still shows its data.
    const Outcome atr = tarniv({"--trace", "--virtual", "sle4442=" + dir / "card.txt", "detect"});
    EXPECT_NE(atr.err.find("A2 13 10 91  0xFFFF"), std::string::npos) << atr.err;
}

// A program reply whose status reads FF FF arrived whole over the USB key link
// too: the trace shows its data there as on the serial link.
TEST(UserGuard, TraceShowsProgramDataOverTheUsbLinkToo) {
    TempDir keys;
    Emu emu({"--usb", "--card", "sle4442"}, keys / "zqkey6");
    ASSERT_TRUE(emu.started()) << emu.err();
    setenv("TARNIV_DEVICE_DIR", keys.path().c_str(), 1);
    const Outcome atr = tarniv({"--trace", "--port", "usb6", "detect"});
    unsetenv("TARNIV_DEVICE_DIR");
    EXPECT_EQ(atr.exit_code, 0) << atr.out << atr.err;
    EXPECT_NE(atr.err.find("A2 13 10 91  0xFFFF"), std::string::npos) << atr.err;
}

// ---- honest results ----

TEST(UserGuard, AnEmptySlotIsNoCardNotASuccess) {
    Emu empty({});
    ASSERT_TRUE(empty.started()) << empty.err();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--type", "10", "verify", "3", "123456"}, {"--type", "10", "write", "0", "00"}, {"read", "0", "4"},
             {"detect"}, {"reset"}}) {
        const Outcome r = empty.tool(args);
        EXPECT_EQ(r.exit_code, 3) << args[0] << r.out;
        EXPECT_NE(r.err.find("no card"), std::string::npos) << r.err;
    }
}

// A card pulled in the middle of a write: the empty slot reads as a floating
// data line, so the tool counts nothing from it and says it cannot tell.
TEST(UserGuard, ACardPulledMidWriteIsNotCountedFromTheEmptySlot) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        TempDir dir;
        const std::string image = copy_sample(dir);
        Emu emu({"--card", "sle4442=" + image, "--pull-after", "64"});  // the write first probes and reads its range: that counts too
        ASSERT_TRUE(emu.started()) << emu.err();
        std::vector<std::string> args{"write", "0x40", std::string(128, 'A'), "--code", "123456"};
        if (json) args.insert(args.begin(), "--json");
        const Outcome r = emu.tool(args);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find("read back: 0 of"), std::string::npos) << r.out;
        if (json) {
            EXPECT_NE(r.out.find("\"written\": null"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find("no longer in the reader"), std::string::npos) << r.out;
        }
        EXPECT_EQ(emu.process().stop(), 0);
        EXPECT_NE(slurp(image).find("0040: AA"), std::string::npos);  // what the card took before it left
    }
}

TEST(UserGuard, TheCardForgetsItsCodeWhenTheClientClosesThePort) {
    TempDir dir;
    const std::string image = copy_sample(dir);
    Emu emu({"--card", "sle4442=" + image});
    ASSERT_TRUE(emu.started()) << emu.err();
    EXPECT_EQ(emu.tool({"verify", "3", "123456"}).exit_code, 0);
    EXPECT_EQ(emu.tool({"write", "0x40", "77"}).exit_code, 1);  // a new run, a card that lost power
    EXPECT_EQ(emu.tool({"write", "0x40", "77", "--code", "123456"}).exit_code, 0);
    EXPECT_EQ(emu.process().stop(), 0);
    EXPECT_NE(slurp(image).find("0040: 77"), std::string::npos);
}

// Every client run meets the card as the first one did: the reader's lines
// after a power-down are those of power-up (line 7, the DataFlash card's data
// out, an input again).
TEST(UserGuard, EveryKindAnswersTheNextClientAfterPowerDown) {
    const std::string samples = std::string(TARNIV_SOURCE_DIR) + "/tools/samples/";
    for (const char* kind : {"sle4442", "sle4428", "at1608", "24c64", "24c16", "dataflash", "at88-1568", "at88-16384"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        std::ofstream(dir / "card.txt") << slurp(samples + kind + ".txt");
        Emu emu({"--card", std::string(kind) + "=" + dir / "card.txt"});
        ASSERT_TRUE(emu.started()) << emu.err();
        const Outcome first = emu.tool({"detect"});
        EXPECT_EQ(first.exit_code, 0) << first.out;
        const Outcome second = emu.tool({"detect"});
        EXPECT_EQ(second.exit_code, 0) << second.out;
        EXPECT_EQ(second.out, first.out);
        const Outcome read = emu.tool({"read", "0", "4"});
        EXPECT_EQ(read.exit_code, 0) << read.out;
        EXPECT_EQ(emu.process().stop(), 0);
    }
}

TEST(UserGuard, ProgressBarNeverChangesAResult) {
    TempDir dir;
    const std::string card = "sle4442=" + copy_sample(dir);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"read", "0", "300"}, {"read", "0xF0", "32"}, {"read", "256", "4"}}) {
        std::vector<std::string> a{"--virtual", card, "--json"};
        a.insert(a.end(), args.begin(), args.end());
        const Outcome pipe = tarniv(a);
        const Outcome terminal = tarniv_on_terminal(a);
        EXPECT_EQ(pipe.out, terminal.out) << args[1];
        EXPECT_EQ(pipe.exit_code, terminal.exit_code);
        EXPECT_NE(pipe.out.find("\"length\": 0"), std::string::npos) << pipe.out;
    }
}

TEST(UserGuard, JsonOnEveryRun) {
    TempDir dir;
    const std::string card = "sle4442=" + copy_sample(dir);
    const std::vector<std::vector<std::string>> runs = {
        {"--json", "read"},                                          // refused command line
        {"--json", "--port", dir / "no-such-port", "read", "0", "1"},  // no reader
        {"--json", "--virtual", card, "verify", "3", "12"},          // wrong code length
        {"--json", "--virtual", card, "write", "0", "--in", dir / "missing.bin"},
    };
    for (const auto& args : runs) {
        const Outcome r = tarniv(args);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(r.out.front(), '{') << r.out;
        EXPECT_NE(r.out.find("\"ok\": false"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"error\": \""), std::string::npos) << r.out;
    }
}

TEST(UserGuard, ClosingAPortPutsItsSettingsBack) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    tio.c_lflag |= ECHO | ICANON | ISIG;
    tio.c_iflag |= ICRNL;
    tio.c_oflag |= OPOST;
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
    char name[64];
    ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
    // Nobody answers on the other side: the tool fails, but the terminal is left as it was.
    const Outcome r = tarniv({"--port", name, "version"});
    EXPECT_NE(r.exit_code, 0);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), tio.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_EQ(after.c_iflag, tio.c_iflag);
    EXPECT_EQ(after.c_oflag, tio.c_oflag);
    EXPECT_EQ(after.c_cflag, tio.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B38400));
    close(slave);
    close(master);
}

TEST(UserGuard, EmulatorStopsAtOnceAndACutCardComesBack) {
    TempDir dir;
    const std::string image = copy_sample(dir);
    {
        Emu slow({"--card", "sle4442", "--delay", "20000"});
        ASSERT_TRUE(slow.started()) << slow.err();
        const pid_t client = fork();
        if (client == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execl(TARNIV_TOOL_PATH, TARNIV_TOOL_PATH, "--port", slow.link().c_str(), "version", nullptr);
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reply is being delayed now
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(slow.process().stop(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        kill(client, SIGKILL);
        waitpid(client, nullptr, 0);
    }
    // The power goes in the middle of the write's programs; the next run finds the card again.
    Emu cut({"--card", "sle4442=" + image, "--cut-power", "12"});
    ASSERT_TRUE(cut.started()) << cut.err();
    EXPECT_NE(cut.tool({"write", "0x40", "01020304", "--code", "123456"}).exit_code, 0);
    const Outcome after = cut.tool({"read", "0x40", "4"});
    EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
}

TEST(UserGuard, RunWithoutACommandPrintsItsUsage) {
    const Outcome r = run("/bin/bash", {std::string(TARNIV_SOURCE_DIR) + "/run"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("./run test"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("set -"), std::string::npos) << r.out;
    EXPECT_NE(slurp(std::string(TARNIV_SOURCE_DIR) + "/README.md").find("Memory-card types that work today"),
              std::string::npos);
}

}  // namespace
}  // namespace tarniv::test
