// SPDX-License-Identifier: MIT
// The tool with the blank-header memory cards: detection names each kind,
// whole-card files go in and out, and the card image keeps what was written.
#include <gtest/gtest.h>

#include "cli/run.h"

namespace tarniv::test {
namespace {

const std::string kSamples = std::string(TARNIV_SOURCE_DIR) + "/tools/samples/";

TEST(ToolMemoryKinds, DetectNamesEachKind) {
    struct Case {
        const char* card;
        const char* type;
        const char* name;
    };
    const Case cases[] = {
        {"24c16", "type    8", "24C16 kind"},
        {"24c64", "type    19", "24C64 kind"},
        {"dataflash", "type    20", "serial DataFlash card"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        const Outcome r = tarniv({"--virtual", std::string(c.card) + "=" + kSamples + c.card + ".txt", "--no-save", "detect"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.type), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.name), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("ATR     54 4E 56 31"), std::string::npos) << r.out;  // "TNV1", the samples' first bytes
    }
}

TEST(ToolMemoryKinds, FilesInAndOutAndTheImageKeepsThem) {
    struct Case {
        const char* card;
        int bytes;
    };
    for (const Case c : {Case{"24c16", 0x800}, Case{"24c64", 0x2000}, Case{"dataflash", 3 * 264 + 17}}) {
        SCOPED_TRACE(c.card);
        TempDir dir;
        std::system(("cp '" + kSamples + c.card + ".txt' '" + dir / "card.txt" + "'").c_str());
        std::string data;
        for (int i = 0; i < c.bytes; ++i) data += static_cast<char>(i * 7 + 3);
        std::ofstream(dir / "in.bin", std::ios::binary) << data;
        const std::string card = std::string(c.card) + "=" + dir / "card.txt";
        const Outcome w = tarniv({"--virtual", card, "write", "0", "--in", dir / "in.bin"});
        ASSERT_EQ(w.exit_code, 0) << w.out << w.err;
        const Outcome r = tarniv({"--virtual", card, "read", "0", std::to_string(c.bytes), "--out", dir / "out.bin"});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(slurp(dir / "out.bin"), data);
        // Out of range: a failure status and exit code, nothing written.
        const Outcome bad = tarniv({"--virtual", card, "read", "-1", "4"});
        EXPECT_NE(bad.exit_code, 0) << bad.out;
    }
}

}  // namespace
}  // namespace tarniv::test
