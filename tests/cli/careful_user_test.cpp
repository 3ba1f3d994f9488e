// SPDX-License-Identifier: MIT
// The tool as a careful user meets it on every card kind: nothing burnt
// without --yes and a subcommand that says so, nothing reported done that the
// card does not show, nothing lost when the virtual reader dies.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <fstream>
#include <sstream>

#include "cli/run.h"

namespace tarniv::test {
namespace {

using Bytes = std::vector<uint8_t>;

std::string copy_of(const TempDir& dir, const std::string& sample) {
    const std::string path = dir / "card.txt";
    std::ofstream(path) << slurp(std::string(TARNIV_SOURCE_DIR) + "/tools/samples/" + sample + ".txt");
    return path;
}

std::string json_quoted(const std::string& s) { return "\"" + s + "\""; }

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += a + " ";
    return s;
}

// write-protected on the kinds where the protected write is a fuse: refused
// with the subcommand that takes the step, and the image not touched at all
// (no fuse, no attempt, no byte).
TEST(CarefulUser, WriteProtectedNeverBurnsAFuse) {
    const struct {
        std::string sample, model;
        std::vector<std::string> args;
        std::string pointer;
    } cases[] = {
        {"at1608", "at1608", {"write-protected", "0x30", "00", "--code", "123456", "--key", "p7"}, "burn-fuse --yes"},
        {"at1608", "at1608", {"write-protected", "0x30", "00"}, "burn-fuse --yes"},
        {"at88-1568", "at88-1568", {"write-protected", "0", "00", "--code", "1234"}, "burn-fuse --bit"},
        {"at88-16384", "at88-16384", {"write-protected", "0", "00", "--code", "1234"}, "burn-fuse --bit"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string image = copy_of(dir, c.sample);
        const std::string before = slurp(image);
        std::vector<std::string> args = {"--virtual", c.model + "=" + image};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = tarniv(args);
        EXPECT_EQ(r.exit_code, 2) << joined(args) << r.out << r.err;
        EXPECT_NE(r.err.find(c.pointer), std::string::npos) << joined(args) << r.err;
        EXPECT_EQ(r.out.find("written and protected"), std::string::npos) << r.out;
        EXPECT_EQ(slurp(image), before) << joined(args);
    }
}

// The AT88 fuse step goes only by burn-fuse with --yes and its bit address.
TEST(CarefulUser, At88FuseOnlyByBurnFuse) {
    TempDir dir;
    const std::string image = copy_of(dir, "at88-1568");
    const std::string card = "at88-1568=" + image;
    EXPECT_EQ(tarniv({"--virtual", card, "burn-fuse", "--bit", "1529", "--code", "1234"}).exit_code, 2);
    EXPECT_EQ(tarniv({"--virtual", card, "burn-fuse", "--yes", "--code", "1234"}).exit_code, 2);  // no --bit
    EXPECT_NE(slurp(image).find("fuse 0x1"), std::string::npos);
    const Outcome r = tarniv({"--virtual", card, "burn-fuse", "--yes", "--bit", "1529", "--code", "1234"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(slurp(image).find("fuse 0x0"), std::string::npos) << slurp(image);
    EXPECT_NE(tarniv({"burn-fuse", "--help"}).out.find("cannot be undone"), std::string::npos);
}

// ---- a virtual reader that dies ----

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// tarniv-emu on a --link in `dir`, started in a child that first takes
// `setup` (a file-size limit, say).
class DyingEmu {
public:
    DyingEmu(const TempDir& dir, std::vector<std::string> args, const std::string& name = "com3",
             void (*setup)() = nullptr)
        : link_(dir / name), out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
        args.insert(args.begin(), {"--link", link_});
        std::ofstream{out_};  // an earlier run's path is not this one's (the link is made before it is printed)
        pid_ = fork();
        if (pid_ == 0) {
            std::freopen(out_.c_str(), "w", stdout);
            std::freopen(err_.c_str(), "w", stderr);
            if (setup) setup();
            std::vector<char*> argv{const_cast<char*>(TARNIV_EMU_PATH)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(TARNIV_EMU_PATH, argv.data());
            _exit(127);
        }
        started_ = eventually([&] { return exists(link_) && slurp(out_).find("/dev/") == 0; });
    }
    ~DyingEmu() { end(SIGKILL); }
    bool started() const { return started_; }
    std::string err() const { return slurp(err_); }
    std::string pts() const { return slurp(out_).substr(0, slurp(out_).find('\n')); }
    Outcome tool(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--port", link_});
        return tarniv(args);
    }
    // The signal, then the exit code (128 + N for a signal N).
    int end(int sig) {
        if (pid_ <= 0) return code_;
        kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }

private:
    std::string link_, out_, err_;
    pid_t pid_ = -1;
    int code_ = -1;
    bool started_ = false;
};

// A spent attempt, a changed code and a written byte are in the image while
// the reader still runs: a kill -9 right after the reply loses none of them.
TEST(CarefulUser, KilledEmulatorKeepsWhatItsRepliesShowed) {
    TempDir dir;
    const std::string image = copy_of(dir, "sle4442");
    {
        DyingEmu emu(dir, {"--card", "sle4442=" + image});
        ASSERT_TRUE(emu.started()) << emu.err();
        const Outcome wrong = emu.tool({"verify", "3", "000000"});
        EXPECT_NE(wrong.out.find("2 attempts left"), std::string::npos) << wrong.out;
        EXPECT_EQ(emu.end(SIGKILL), 128 + SIGKILL);
    }
    EXPECT_NE(slurp(image).find("counter 0x06"), std::string::npos) << slurp(image);
    {
        DyingEmu emu(dir, {"--card", "sle4442=" + image});
        ASSERT_TRUE(emu.started()) << emu.err();
        EXPECT_EQ(emu.tool({"write", "0x40", "C0DE", "--code", "123456"}).exit_code, 0);
        EXPECT_EQ(emu.tool({"change-code", "3", "123456", "ABCDEF"}).exit_code, 0);
        emu.end(SIGKILL);
    }
    const std::string after = slurp(image);
    EXPECT_NE(after.find("code 0xABCDEF"), std::string::npos) << after;
    EXPECT_NE(after.find("counter 0x07"), std::string::npos) << after;  // the right code restored them
    EXPECT_NE(after.find("0040: C0 DE"), std::string::npos) << after;

    // A data store is saved when its client closes the port (and within a
    // moment of a change).
    const std::string flash = dir / "flash.txt";
    {
        DyingEmu emu(dir, {"--card", "dataflash=" + flash}, "com4");
        ASSERT_TRUE(emu.started()) << emu.err();
        EXPECT_EQ(emu.tool({"write", "0x100", "0102030405060708"}).exit_code, 0);
        EXPECT_TRUE(eventually([&] { return slurp(flash).find("0100: 01 02 03 04 05 06 07 08") != std::string::npos; }))
            << slurp(flash);
        emu.end(SIGKILL);
    }
    EXPECT_NE(slurp(flash).find("0100: 01 02 03 04 05 06 07 08"), std::string::npos);
}

void limit_file_size() {
    const rlimit r{600, 600};
    setrlimit(RLIMIT_FSIZE, &r);
    signal(SIGXFSZ, SIG_DFL);  // as a shell's ulimit -f leaves it
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Under a file-size limit the reader does not die of SIGXFSZ: the save fails,
// the image stays whole, no temporary stays, the exit says 4 and why.
TEST(CarefulUser, EmulatorUnderAFileSizeLimitKeepsItsImage) {
    TempDir dir;
    const std::string image = copy_of(dir, "sle4442");
    const std::string before = slurp(image);
    DyingEmu emu(dir, {"--card", "sle4442=" + image}, "com3", limit_file_size);
    ASSERT_TRUE(emu.started()) << emu.err();
    // The spent attempt cannot be kept: no reply shows it.
    const Outcome wrong = emu.tool({"verify", "3", "000000"});
    EXPECT_EQ(wrong.exit_code, 1) << wrong.out;
    EXPECT_EQ(wrong.out.find("attempts left"), std::string::npos) << wrong.out;
    EXPECT_EQ(emu.end(SIGTERM), 4) << emu.err();
    EXPECT_NE(emu.err().find("could not be saved"), std::string::npos) << emu.err();
    EXPECT_EQ(slurp(image), before);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"card.txt", "com3.err", "com3.out"}));
}

// Temporaries a killed save left are removed at the next start: only names
// of the saves' own pattern, never one that is locked (a save under way).
TEST(CarefulUser, StaleTemporariesGoAtTheNextStart) {
    TempDir dir;
    const std::string image = copy_of(dir, "sle4442");
    std::ofstream(dir / "card.txt.tmp-Ab3dE9") << "type sle4442\ncoun";  // a killed save's
    std::ofstream(dir / "card.txt.tmp-LOCKED") << "being written";
    std::ofstream(dir / "card.txt.tmp-mine.bak") << "not the pattern";
    std::ofstream(dir / "other.txt.tmp-Ab3dE9") << "another file's";
    const int held = ::open((dir / "card.txt.tmp-LOCKED").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(tarniv({"--virtual", "sle4442=" + image, "read", "0", "4"}).exit_code, 0);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"card.txt", "card.txt.tmp-LOCKED", "card.txt.tmp-mine.bak",
                                                             "other.txt.tmp-Ab3dE9"}));
    ::close(held);
}

// A --link left by a killed reader leads nowhere, even once another reader
// has the same terminal number.
TEST(CarefulUser, ADeadEmulatorsLinkNeverReachesAnotherReader) {
    TempDir dir;
    const std::string image = copy_of(dir, "sle4442");
    DyingEmu first(dir, {"--card", "sle4442=" + image});
    ASSERT_TRUE(first.started()) << first.err();
    const std::string pts = first.pts();
    first.end(SIGKILL);
    ASSERT_TRUE(exists(dir / "com3"));  // nobody removed it
    DyingEmu second(dir, {"--card", "24c16"}, "com4");
    ASSERT_TRUE(second.started()) << second.err();
    const Outcome r = tarniv({"--port", dir / "com3", "detect"});
    EXPECT_EQ(r.exit_code, 3) << "reached " << second.pts() << " (the dead one was " << pts << ")\n" << r.out;
    EXPECT_EQ(r.out.find("24C16"), std::string::npos) << r.out;
    // The next reader may take the dead one's link.
    DyingEmu third(dir, {"--card", "sle4442=" + image});
    EXPECT_TRUE(third.started()) << third.err();
    EXPECT_EQ(third.tool({"read", "0x20", "4"}).exit_code, 0);
}

// ---- what a read shows and a write counts ----

// A backup read and written back leaves codes, keys and counters as they
// were: read marks them, write leaves them alone unless --include-codes.
TEST(CarefulUser, BackupAndRestoreLeaveCodesAlone) {
    const struct {
        std::string sample, address, length, code, marked;
        std::vector<std::string> kept;  // image lines that must stay
    } cases[] = {
        {"sle4428", "4", "1020", "1234", "0x03FE-0x03FF security code",
         {"03F0: FF FF FF FF FF FF FF FF FF FF FF FF FF FF 12 34"}},
        {"at88-1568", "10", "20", "1234", "0x000A-0x000B security code",
         {"0000: F0 F0 FF FF FF FF FF FF FF FF 12 34", "0010: FF FF FF FF FF FF 10 20 30 40 50 60"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string image = copy_of(dir, c.sample);
        const std::string card = c.sample + "=" + image;
        const Outcome r = tarniv({"--virtual", card, "read", c.address, c.length, "--out", dir / "bk.bin"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.marked), std::string::npos) << r.out;
        const Outcome w = tarniv({"--virtual", card, "write", c.address, "--in", dir / "bk.bin", "--code", c.code});
        EXPECT_EQ(w.exit_code, 0) << w.out << w.err;
        EXPECT_NE(w.out.find("left alone (give --include-codes"), std::string::npos) << w.out;
        const std::string after = slurp(image);
        for (const std::string& line : c.kept) EXPECT_NE(after.find(line), std::string::npos) << c.sample << "\n" << after;
        // Not one attempt was spent on the way.
        const Outcome v = tarniv({"--virtual", card, "verify", "2", c.code});
        EXPECT_NE(v.out.find("attempts 8"), std::string::npos) << c.sample << v.out;
    }
}

// "written N" is what the read-back shows against what was there before;
// a request refused on its arguments sent nothing and says so.
TEST(CarefulUser, WrittenCountsWhatTheCardShows) {
    TempDir dir;
    const std::string image = copy_of(dir, "sle4442");
    const std::string card = "sle4442=" + image;
    // Bytes 0 to 3 are protected; three of them already hold what is asked.
    const Outcome p = tarniv({"--virtual", card, "--json", "write", "0", "A21310FF", "--code", "123456"});
    EXPECT_EQ(p.exit_code, 1) << p.out;
    EXPECT_NE(p.out.find("\"written\": 0"), std::string::npos) << p.out;
    const Outcome t = tarniv({"--virtual", card, "write", "0", "A21310FF", "--code", "123456"});
    EXPECT_NE(t.out.find("already so 3"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("unchanged 1"), std::string::npos) << t.out;
    // Past the end: refused before any exchange.
    const Outcome far = tarniv({"--virtual", card, "write", "0x300", "00"});
    EXPECT_EQ(far.exit_code, 1);
    EXPECT_NE(far.out.find("nothing was sent"), std::string::npos) << far.out;
    EXPECT_EQ(far.out.find("may have been written"), std::string::npos) << far.out;
    // With a code, such a range is refused before the code is presented: no attempt goes.
    const Outcome coded = tarniv({"--virtual", card, "write", "0x300", "00", "--code", "000000"});
    EXPECT_EQ(coded.exit_code, 2) << coded.out;
    EXPECT_NE(coded.err.find("no attempt spent"), std::string::npos) << coded.err;
    EXPECT_NE(slurp(image).find("counter 0x07"), std::string::npos);

    // The 128-bit kind: a 1 written over a 0 does not take, whatever the status says.
    const std::string bits = dir / "type12.txt";
    std::ofstream(bits) << slurp(std::string(TARNIV_SOURCE_DIR) + "/tools/samples/type12.txt");
    const Outcome before = tarniv({"--virtual", "type12=" + bits, "read-bits", "0", "4"});
    ASSERT_NE(before.out.find("bits    0001"), std::string::npos) << before.out;
    const Outcome wb = tarniv({"--virtual", "type12=" + bits, "write-bits", "0", "0101"});
    EXPECT_EQ(wb.exit_code, 1) << wb.out;
    EXPECT_NE(wb.out.find("3 of 4 bits hold the new values"), std::string::npos) << wb.out;
    EXPECT_EQ(wb.out.find("written 4"), std::string::npos) << wb.out;
}

// A forced --type that the card contradicts writes nothing without --force.
TEST(CarefulUser, ForcedTypeThatTheCardContradictsIsRefused) {
    TempDir dir;
    const std::string image = copy_of(dir, "24c16");
    const std::string before = slurp(image);
    const Outcome r = tarniv({"--virtual", "24c16=" + image, "--type", "19", "write", "0x100", "0011"});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.err.find("--type 19"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("answers as type 8"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(image), before);
    EXPECT_EQ(tarniv({"--virtual", "24c16=" + image, "--type", "8", "write", "0x100", "0011"}).exit_code, 0);
}

// A card pulled while it is read is reported, not read as FF; after a
// verification that failed on the way, the counter is read again.
TEST(CarefulUser, PulledCardAndLostVerificationAreTold) {
    TempDir dir;
    const std::string image = copy_of(dir, "sle4442");
    {
        DyingEmu emu(dir, {"--card", "sle4442=" + image, "--pull-after", "10"});
        ASSERT_TRUE(emu.started()) << emu.err();
        const Outcome r = emu.tool({"read", "0x20", "8"});
        EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
        EXPECT_NE(r.err.find("no longer in the reader"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("FF FF FF FF"), std::string::npos) << r.out;
    }
    const std::string card = dir / "4428.txt";
    std::ofstream(card) << slurp(std::string(TARNIV_SOURCE_DIR) + "/tools/samples/sle4428.txt");
    DyingEmu emu(dir, {"--card", "sle4428=" + card, "--drop-every", "5"}, "com4");
    ASSERT_TRUE(emu.started()) << emu.err();
    const Outcome v = emu.tool({"--type", "9", "verify", "2", "0000"});
    EXPECT_EQ(v.exit_code, 1) << v.out;
    EXPECT_NE(v.out.find("counter now shows attempts left: 7"), std::string::npos) << v.out;
    EXPECT_NE(slurp(card).find("03F0: FF FF FF FF FF FF FF FF FF FF FF FF FF FE 12 34"), std::string::npos);
}

// Every memory-card operation that an empty slot answers with 0x9000 (FF
// bytes, one bits, a full attempt counter) asks for the card again after it:
// pulled at any step of the run, the card is never reported as having
// answered. Each case runs with the pull at every command of its session, up
// to the first run the pull comes too late for.
TEST(CarefulUser, ACardPulledDuringAnyEmptySlotAnswerIsTold) {
    const struct {
        const char* model;
        std::vector<std::string> args;
        bool (*card_answered)(const Outcome&);  // the output shows the card's own answer
    } cases[] = {
        {"sle4442", {"verify", "3", "000000"},  // a wrong code: the card itself never answers 0x9000
         [](const Outcome& r) { return r.out.find("2 attempts left") != std::string::npos; }},
        {"sle4442", {"read-protected", "0", "4"},
         [](const Outcome& r) { return r.out.find("0000: A2 protected") != std::string::npos; }},
        {"type12", {"read-bits", "0", "16"},
         [](const Outcome& r) {
             const size_t at = r.out.find("bits    ");
             return at != std::string::npos && r.out.substr(at + 8, 16).find('0') != std::string::npos;
         }},
    };
    for (const auto& c : cases) {
        bool answered = false;
        int told_gone = 0;  // runs that said the card left after the operation
        for (int pull = 1; pull < 60 && !answered; ++pull) {
            SCOPED_TRACE(std::string(c.model) + " " + c.args[0] + " pulled after " + std::to_string(pull));
            TempDir dir;
            const std::string image = copy_of(dir, c.model);
            DyingEmu emu(dir, {"--card", std::string(c.model) + "=" + image, "--pull-after", std::to_string(pull)});
            ASSERT_TRUE(emu.started()) << emu.err();
            const Outcome r = emu.tool(c.args);
            answered = c.card_answered(r);
            // Pulled during detection or the operation: a failure, never the empty slot's success.
            if (r.exit_code == 0) EXPECT_TRUE(answered) << r.out << r.err;
            if (r.err.find("no longer in the reader") != std::string::npos) {
                EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
                ++told_gone;
            }
        }
        EXPECT_GT(told_gone, 0) << c.model << " " << c.args[0];
        EXPECT_TRUE(answered) << c.model << " " << c.args[0] << ": the card never answered";
    }
}

// A DataFlash write that meets one bad reply: whatever the tool reports of
// the range is what the image holds, and the page's other bytes stay (the
// read-back waits out a page program under way instead of the close cutting
// it short).
TEST(CarefulUser, DataFlashWriteUnderOneFaultReportsWhatTheImageHolds) {
    const std::string sample = slurp(std::string(TARNIV_SOURCE_DIR) + "/tools/samples/dataflash.txt");
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const char* fault : {"--drop-every", "--corrupt-every"})
        for (int n = 14; n <= 30; ++n) {
            SCOPED_TRACE(std::string(fault) + " " + std::to_string(n));
            TempDir dir;
            const std::string image = dir / "card.txt";
            std::ofstream(image) << sample;
            DyingEmu emu(dir, {"--card", "dataflash=" + image, fault, std::to_string(n)});
            ASSERT_TRUE(emu.started()) << emu.err();
            const Outcome r = emu.tool({"write", "0x100", "0102030405060708"});
            EXPECT_EQ(emu.end(SIGTERM), 0);
            const std::string after = slurp(image);
            EXPECT_NE(after.find("0000: 54 4E 56 31"), std::string::npos) << r.out << after.substr(0, 400);
            const size_t line = after.find("\n0100: ");
            ASSERT_NE(line, std::string::npos);
            int hold = 0;
            for (int i = 0; i < 8; ++i)
                hold += std::stoi(after.substr(line + 7 + 3 * i, 2), nullptr, 16) == data[i];
            if (r.exit_code == 0) EXPECT_EQ(hold, 8) << r.out;
            const size_t said = r.out.find("read back: ");
            if (said != std::string::npos) EXPECT_EQ(std::stoi(r.out.substr(said + 11)), hold) << r.out;
        }
}

// ---- honest words and exit codes ----

// A status said as it is meant for that card type and operation.
TEST(CarefulUser, StatusWordsSayWhatTheyMeanThere) {
    const struct {
        std::string sample;
        std::vector<std::string> args;
        int exit_code;
        std::string said, not_said;
    } cases[] = {
        {"at1608", {"burn-fuse", "--yes"}, 1, "needs the secure code", "did not read back"},
        {"type12", {"write", "0", "00"}, 1, "has no write: nothing was sent", "did not answer"},
        {"sle4442", {"read-bits", "0", "8"}, 1, "has no read-bits: nothing was sent", "did not answer"},
        {"24c64", {"write", "0", "--in", "/BIG"}, 1, "larger than the card", "not enough memory in the file"},
        {"at1608", {"read", "0x1F0", "0x20"}, 1, "zone border", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string image = copy_of(dir, c.sample);
        std::ofstream(dir / "big.bin") << std::string(0x2001, 'x');
        std::vector<std::string> args = {"--virtual", c.sample + "=" + image};
        for (const std::string& a : c.args) args.push_back(a == "/BIG" ? dir / "big.bin" : a);
        const Outcome r = tarniv(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << joined(args) << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << joined(args) << r.out;
        if (!c.not_said.empty()) EXPECT_EQ(r.out.find(c.not_said), std::string::npos) << joined(args) << r.out;
    }
}

// An empty reader is exit 3 for every subcommand that meets it; a busy
// reader is not an empty one.
TEST(CarefulUser, EmptyAndBusyReadersAreToldApart) {
    TempDir dir;
    DyingEmu empty(dir, {});
    ASSERT_TRUE(empty.started()) << empty.err();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"present"}, {"apdu", "00A4000000"}, {"fuses"}, {"auth", "random", "0011223344556677"},
             {"burn-fuse", "--yes"}}) {
        const Outcome r = empty.tool(args);
        EXPECT_EQ(r.exit_code, 3) << joined(args) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("no card"), std::string::npos) << joined(args) << r.out << r.err;
    }
    DyingEmu busy(dir, {"--card", "sle4442", "--busy", "1"}, "com4");
    ASSERT_TRUE(busy.started()) << busy.err();
    const Outcome r = busy.tool({"present"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out.find("card present: no\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("not known"), std::string::npos) << r.out;
}

// Codes from standard input or the environment; --key without --code.
TEST(CarefulUser, CodesStayOutOfTheProcessList) {
    TempDir dir;
    const std::string image = copy_of(dir, "sle4442");
    const std::string tool = std::string("'") + TARNIV_TOOL_PATH + "' --virtual sle4442=" + image;
    EXPECT_EQ(run("/bin/sh", {"-c", "echo 123456 | " + tool + " write 0x40 AA --code -"}).exit_code, 0);
    EXPECT_EQ(run("/bin/sh", {"-c", "C=123456 " + tool + " write 0x41 BB --code env:C"}).exit_code, 0);
    EXPECT_EQ(run("/bin/sh", {"-c", "printf '123456\\nA1A2A3\\n' | " + tool + " change-code 3 - -"}).exit_code, 0);
    EXPECT_EQ(run("/bin/sh", {"-c", "echo A1A2A3 | " + tool + " verify 3 -"}).exit_code, 0);
    const std::string after = slurp(image);
    EXPECT_NE(after.find("0040: AA BB"), std::string::npos) << after;
    EXPECT_NE(after.find("code 0xA1A2A3"), std::string::npos) << after;
    const Outcome bogus = tarniv({"bogus"});
    EXPECT_EQ(bogus.exit_code, 2);
    EXPECT_NE(bogus.err.find("unknown subcommand bogus"), std::string::npos) << bogus.err;
    const Outcome k = tarniv({"--virtual", "sle4442=" + image, "write", "0x40", "00", "--key", "3"});
    EXPECT_EQ(k.exit_code, 2);
    EXPECT_NE(k.err.find("give --code too"), std::string::npos) << k.err;
}

// The bytes of block `name` of a card image ("config", "user").
Bytes image_block(const std::string& image, const std::string& name) {
    std::istringstream in(image);
    std::string line;
    Bytes out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == name) {
            inside = true;
            continue;
        }
        if (!inside) continue;
        if (line == "end") break;
        std::istringstream l(line.substr(line.find(':') + 1));
        std::string byte;
        while (l >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return out;
}

// An AT88SC1608-kind zone that needs the authentication is read and written
// in the run that authenticates (--auth, the seed from standard input too); a
// wrong seed writes nothing; --auth on another kind is refused.
TEST(CarefulUser, At1608AuthenticationInTheSameRunAsTheReadAndWrite) {
    TempDir dir;
    const std::string image = copy_of(dir, "at1608");
    std::string text = slurp(image);
    const std::string access = "0010: FF 00 7F 01 BF 02 FF 03";
    ASSERT_NE(text.find(access), std::string::npos);
    text.replace(text.find(access), access.size(), "0010: FF 00 7F 01 BF 02 DF 03");  // zone 3: authentication first
    std::ofstream(image) << text;
    const std::string tool = std::string("'") + TARNIV_TOOL_PATH + "' --virtual at1608=" + image;

    EXPECT_NE(tarniv({"--virtual", "at1608=" + image, "read", "0x300", "4"}).exit_code, 0);
    const Outcome r = run("/bin/sh", {"-c", "echo 0011223344556677 | " + tool + " read 0x300 4 --auth -"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("FF FF FF FF"), std::string::npos) << r.out;
    const Outcome w = tarniv({"--virtual", "at1608=" + image, "write", "0x300", "A1A2", "--auth", "0011223344556677"});
    EXPECT_EQ(w.exit_code, 0) << w.out << w.err;
    EXPECT_EQ(image_block(slurp(image), "user").at(0x300), 0xA1);
    const Outcome wrong = tarniv({"--virtual", "at1608=" + image, "write", "0x302", "B1", "--auth", "0011223344556600"});
    EXPECT_NE(wrong.exit_code, 0);
    EXPECT_NE(wrong.out.find("authentication failed"), std::string::npos) << wrong.out;
    EXPECT_EQ(image_block(slurp(image), "user").at(0x302), 0xFF);

    const std::string sle = dir / "sle.txt";
    std::ofstream(sle) << slurp(std::string(TARNIV_SOURCE_DIR) + "/tools/samples/sle4442.txt");
    const Outcome other = tarniv({"--virtual", "sle4442=" + sle, "read", "0", "4", "--auth", "0011223344556677"});
    EXPECT_EQ(other.exit_code, 2);
    EXPECT_NE(other.err.find("--auth is for the AT88SC1608 kind"), std::string::npos) << other.err;
}

// A whole AT88SC1608-kind card in one command: every zone with the password
// its access needs (several --key, each naming the --code beside it), the
// configuration zone with the secure code; its passwords, counters, seed and
// cryptogram are left alone. Fewer --key than --code is refused up front.
TEST(CarefulUser, AWholeAt1608CardInOneWrite) {
    TempDir dir;
    const std::string image = copy_of(dir, "at1608");
    Bytes whole(0x800);
    for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>(i * 7 + 3);
    const Bytes config = image_block(slurp(image), "config");
    ASSERT_EQ(config.size(), 0x80u);
    whole.insert(whole.end(), config.begin(), config.end());
    const std::string file = dir / "whole.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()),
                                                static_cast<std::streamsize>(whole.size()));
    const Outcome refused = tarniv({"--virtual", "at1608=" + image, "write", "0", "--in", file, "--code", "111111",
                                    "--code", "222222", "--key", "p1"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("one --key for each"), std::string::npos) << refused.err;

    const Outcome w = tarniv({"--virtual", "at1608=" + image, "write", "0", "--in", file, "--code", "111111", "--key",
                              "p1", "--code", "222222", "--key", "p2", "--code", "123456", "--key", "p7"});
    EXPECT_EQ(w.exit_code, 0) << w.out << w.err;
    EXPECT_NE(w.out.find("left alone"), std::string::npos) << w.out;
    const std::string after = slurp(image);
    EXPECT_EQ(image_block(after, "user"), Bytes(whole.begin(), whole.begin() + 0x800));
    EXPECT_EQ(image_block(after, "config"), config);
}

// --virtual KIND=IMAGE with no such file makes a fresh card there, as
// tarniv-emu does, and says so.
TEST(CarefulUser, AVirtualCardWithoutItsImageIsAFreshOne) {
    TempDir dir;
    const std::string image = dir / "new.txt";
    const Outcome r = tarniv({"--virtual", "sle4442=" + image, "write", "0x40", "AA", "--code", "FFFFFF"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("a fresh sle4442 card"), std::string::npos) << r.err;
    EXPECT_NE(slurp(image).find("0040: AA"), std::string::npos) << slurp(image);
    // The second run finds it and says nothing of a fresh card.
    const Outcome again = tarniv({"--virtual", "sle4442=" + image, "read", "0x40", "1"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.err.find("fresh"), std::string::npos) << again.err;
}

// SIGTERM or SIGINT in the middle of a long --virtual write: the image keeps
// what the card took up to then (whole, the first pages written) and the run
// says so; exit 128 + the signal.
TEST(CarefulUser, AnInterruptedVirtualWriteKeepsWhatWasWritten) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const std::string image = dir / "df.txt", data = dir / "big.bin", err = dir / "err";
        Bytes big(540672);
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 251);
        std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(big.data()),
                                                    static_cast<std::streamsize>(big.size()));
        const pid_t pid = fork();
        if (pid == 0) {
            std::freopen((dir / "out").c_str(), "w", stdout);
            std::freopen(err.c_str(), "w", stderr);
            execl(TARNIV_TOOL_PATH, TARNIV_TOOL_PATH, "--virtual", ("dataflash=" + image).c_str(), "write", "0",
                  "--in", data.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Well into the write (a whole card takes several seconds).
        ASSERT_TRUE(eventually([&] { return slurp(err).find("fresh") != std::string::npos; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_NE(slurp(err).find("interrupted"), std::string::npos) << slurp(err);
        EXPECT_NE(slurp(err).find("holds what the card took"), std::string::npos) << slurp(err);
        const std::string kept = slurp(image);
        EXPECT_NE(kept.find("0000: 00 01 02 03 04 05 06 07"), std::string::npos) << kept.substr(0, 400);
        const Outcome readable = tarniv({"--virtual", "dataflash=" + image, "read", "0", "8"});
        EXPECT_EQ(readable.exit_code, 0) << readable.err;
    }
}

// The manual pages name every model, every option and every subcommand that
// their program's --help names (the models as tarniv-emu --help lists them).
TEST(CarefulUser, ManualPagesNameWhatTheHelpNames) {
    const std::string emu_help = run(TARNIV_EMU_PATH, {"--help"}).out;
    std::vector<std::string> models;
    {
        std::istringstream in(emu_help.substr(emu_help.find("Models:")));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line) && line.rfind("  --", 0) != 0) {
            const size_t at = line.find_first_not_of(' ');
            if (at != std::string::npos && at >= 30) models.push_back(line.substr(at, line.find(' ', at) - at));
        }
    }
    ASSERT_GT(models.size(), 10u);
    auto words_of = [](const std::string& help, const std::string& after) {
        std::vector<std::string> out;
        std::istringstream in(help.substr(help.find(after) + after.size()));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') out.push_back(line.substr(2, line.find(' ', 2) - 2));
        return out;
    };
    auto options_of = [](const std::string& help) {
        std::vector<std::string> out;
        for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
            size_t end = at + 2;
            while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
            if (end > at + 2 && (at == 0 || help[at - 1] == ' ' || help[at - 1] == ',')) out.push_back(help.substr(at, end - at));
        }
        return out;
    };
    const struct {
        std::string program, page;
        bool subcommands;
    } pages[] = {{TARNIV_EMU_PATH, "tarniv-emu.1.in", false}, {TARNIV_TOOL_PATH, "tarniv.1.in", true}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        std::string man = slurp(std::string(TARNIV_SOURCE_DIR) + "/man/" + p.page);
        for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.erase(at, 1);
        const std::string help = run(p.program, {"--help"}).out;
        for (const std::string& m : models) EXPECT_NE(man.find(m), std::string::npos) << "model " << m;
        for (const std::string& o : options_of(help)) {
            if (o != "--help") EXPECT_NE(man.find(o), std::string::npos) << "option " << o;
        }
        if (p.subcommands) {
            for (const std::string& c : words_of(help, "Subcommands:")) EXPECT_NE(man.find(c), std::string::npos) << c;
        }
    }
}

// Words and numbers as a careful user meets them: detect refuses a forced
// type it would not use; a number with a leading 0 is refused as in images;
// a short image line is blamed on itself; a file left alone says so once;
// verify --help names type 11's erase key.
TEST(CarefulUser, WordsAndNumbersMeanOneThing) {
    TempDir dir;
    const std::string image = copy_of(dir, "sle4442");
    const Outcome forced = tarniv({"--virtual", "sle4442=" + image, "--type", "10", "detect"});
    EXPECT_EQ(forced.exit_code, 2);
    EXPECT_NE(forced.err.find("--type"), std::string::npos) << forced.err;
    const Outcome octal = tarniv({"--virtual", "sle4442=" + image, "read", "010", "1"});
    EXPECT_EQ(octal.exit_code, 2);
    EXPECT_NE(octal.err.find("leading 0"), std::string::npos) << octal.err;
    EXPECT_EQ(tarniv({"--virtual", "sle4442=" + image, "read", "0x10", "1"}).exit_code, 0);

    std::string text = slurp(image);
    const size_t line = text.find("0010: ");
    ASSERT_NE(line, std::string::npos);
    text.replace(line, text.find('\n', line) - line, "0010: 41 42");
    std::ofstream(image) << text;
    int short_line = 1;
    for (size_t k = 0; k < line; ++k) short_line += text[k] == '\n';
    const Outcome bad = tarniv({"--virtual", "sle4442=" + image, "read", "0", "1"});
    EXPECT_EQ(bad.exit_code, 4);
    EXPECT_NE(bad.err.find("line " + std::to_string(short_line) + ": the line holds 2 bytes"), std::string::npos) << bad.err;

    const std::string good = copy_of(dir, "sle4442");
    const Outcome refused = tarniv({"--virtual", "sle4442=" + good, "read", "250", "10", "--out", dir / "out.bin"});
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_EQ((refused.out + refused.err).find("not written: not written"), std::string::npos) << refused.out;
    EXPECT_NE(tarniv({"verify", "--help"}).out.find("0x14"), std::string::npos);
}

// ports lists the USB keys and the virtual readers found here, as text and JSON.
TEST(CarefulUser, PortsListsKeysAndVirtualReaders) {
    TempDir dir;
    std::ofstream(dir / "zqkey3") << "";
    const std::string link = dir / "com9";
    EmuProcess emu({"--card", "sle4442", "--link", link}, dir / "emu.out", dir / "emu.err");
    ASSERT_TRUE(eventually([&] { return !slurp(dir / "emu.out").empty(); }));
    setenv("TARNIV_DEVICE_DIR", dir.path().c_str(), 1);
    const Outcome text = tarniv({"ports"});
    const Outcome json = tarniv({"--json", "ports"});
    unsetenv("TARNIV_DEVICE_DIR");
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("usb3"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("link " + link + " -> /dev/pts/"), std::string::npos) << text.out;
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(json.out.front(), '{');
    EXPECT_NE(json.out.find("\"usb\": [\"usb3\"]"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(json_quoted(link)), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"serial\": ["), std::string::npos) << json.out;
    EXPECT_EQ(emu.stop(), 0);
}

}  // namespace
}  // namespace tarniv::test
