// SPDX-License-Identifier: MIT
// Replacing a file whole, as card images and the tool's output files are: the
// mode of the file replaced stays, a failure leaves the old file and no
// temporary, and a locked replacement is locked before anyone can open it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emu/files/replace_file.h"
#include "tests/emu_image/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using tarniv::emu::ReplaceError;
using tarniv::emu::ReplaceOptions;
using tarniv::emu::replace_file;

mode_t mode_of(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplaceFile, NewContentsTakeTheModeAskedFor) {
    ScratchDir dir;
    const fs::path file = dir.path / "card.txt";
    std::ofstream(file) << "old";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    for (const mode_t mode : {mode_t{0640}, mode_t{0604}}) {
        ReplaceOptions options;
        options.mode = mode;
        ::close(replace_file(file.string(), "new " + std::to_string(mode), options));
        EXPECT_EQ(slurp(file), "new " + std::to_string(mode));
        EXPECT_EQ(mode_of(file), mode);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"card.txt"}) << "a temporary was left behind";
}

TEST(ReplaceFile, AFailureKeepsTheOldFileAndLeavesNoTemporary) {
    ScratchDir dir;
    // A name held by a directory with something in it: the rename is refused
    // after the temporary was written.
    const fs::path taken = dir.path / "taken";
    fs::create_directory(taken);
    std::ofstream(taken / "inside") << "kept";
    try {
        ::close(replace_file(taken.string(), "new", ReplaceOptions{}));
        ADD_FAILURE() << "replaced a directory";
    } catch (const ReplaceError& e) {
        EXPECT_TRUE(e.made_temporary);
        EXPECT_NE(e.error_number, 0);
    }
    EXPECT_EQ(slurp(taken / "inside"), "kept");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken"}) << "a temporary was left behind";

    // No directory to put a temporary in: nothing is made anywhere.
    try {
        ::close(replace_file((dir.path / "missing" / "card.txt").string(), "new", ReplaceOptions{}));
        ADD_FAILURE() << "wrote into a missing directory";
    } catch (const ReplaceError& e) {
        EXPECT_FALSE(e.made_temporary);
        EXPECT_EQ(e.error_number, ENOENT);
        EXPECT_STREQ(e.what(), std::strerror(ENOENT));
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken"});
}

TEST(ReplaceFile, ALockedReplacementIsHeldFromTheMomentItHasTheName) {
    ScratchDir dir;
    const fs::path file = dir.path / "card.txt";
    std::ofstream(file) << "old";
    ReplaceOptions options;
    options.lock = true;
    const int held = replace_file(file.string(), "new", options);
    const int other = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the new file was not locked";
    ::close(held);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    EXPECT_EQ(slurp(file), "new");
}

}  // namespace
