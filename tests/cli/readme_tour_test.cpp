// SPDX-License-Identifier: MIT
// The README's tour of the tool, played as a user types it: every "$ " line
// of its transcripts runs in a shell in a fresh directory (the samples at
// tools/samples, the built tarniv first on the PATH) and prints what the
// README shows under it.
#include <gtest/gtest.h>

#include <regex>

#include "cli/run.h"

namespace tarniv::test {
namespace {

struct Step {
    std::string command;
    std::vector<std::string> expected;
};

// The transcripts: ```text blocks whose first line is a "$ " command.
std::vector<std::vector<Step>> tour_transcripts(const std::string& readme) {
    std::vector<std::vector<Step>> transcripts;
    std::istringstream in(readme);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            if (line == "```text") {
                inside = true;
                transcripts.emplace_back();
            }
            continue;
        }
        if (line == "```") {
            inside = false;
            if (transcripts.back().empty()) transcripts.pop_back();
            continue;
        }
        std::vector<Step>& steps = transcripts.back();
        if (line.rfind("$ ", 0) == 0) {
            steps.push_back({line.substr(2), {}});
        } else if (steps.empty()) {
            inside = false;  // not a transcript (the card image format)
            transcripts.pop_back();
        } else if (!line.empty()) {
            steps.back().expected.push_back(line);
        }
    }
    return transcripts;
}

std::vector<std::string> output_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST(ReadmeTour, EveryCommandPrintsWhatTheReadmeShows) {
    const auto transcripts = tour_transcripts(slurp(std::string(TARNIV_SOURCE_DIR) + "/README.md"));
    ASSERT_GE(transcripts.size(), 2u);
    const std::string tool = TARNIV_TOOL_PATH;
    const std::string bin = tool.substr(0, tool.rfind('/'));
    for (const auto& steps : transcripts) {
        TempDir dir;
        std::system(("ln -s '" + std::string(TARNIV_SOURCE_DIR) + "/tools' '" + dir / "tools" + "'").c_str());
        for (const Step& step : steps) {
            SCOPED_TRACE(step.command);
            const Outcome r = run("/bin/sh", {"-c", "cd '" + dir.path() + "' && PATH='" + bin + "':\"$PATH\" && " + step.command});
            const std::vector<std::string> got = output_lines(r.out);
            ASSERT_EQ(got.size(), step.expected.size()) << r.out << r.err;
            for (size_t i = 0; i < got.size(); ++i) {
                // The card's random challenge is new on every run: its shape only.
                if (step.expected[i].rfind("random  ", 0) == 0)
                    EXPECT_TRUE(std::regex_match(got[i], std::regex("random  [0-9A-F]{16}"))) << got[i];
                else
                    EXPECT_EQ(got[i], step.expected[i]);
            }
        }
    }
}

}  // namespace
}  // namespace tarniv::test
