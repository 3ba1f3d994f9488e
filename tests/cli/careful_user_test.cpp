// The tool as a careful user meets it on every card kind: nothing burnt
// without --yes and a subcommand that says so, nothing reported done that the
// card does not show, nothing lost when the virtual reader dies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "cli/run.h"

namespace tarniv::test {
namespace {

std::string copy_of(const TempDir& dir, const std::string& sample) {
    const std::string path = dir / "card.txt";
    std::ofstream(path) << slurp(std::string(TARNIV_SOURCE_DIR) + "/tools/samples/" + sample + ".txt");
    return path;
}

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

}  // namespace
}  // namespace tarniv::test
