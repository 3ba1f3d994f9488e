// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "emu/cards/card_image.h"
#include "emu/cards/image_file.h"

using namespace tarniv::emu;

namespace {
std::string slurp_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
CardImage parse(const std::string& text) {
    std::istringstream in(text);
    return parse_card_image(in);
}
}  // namespace

TEST(CardImage, FormatThenParseGivesTheSameImage) {
    CardImage image;
    image.type = "sle4442";
    image.set_number("counter", 7);
    image.set_field("note", "x");
    std::vector<uint8_t> memory(37);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 7);
    image.set_block("memory", memory);
    image.set_block("empty", {});
    CardImage back = parse(format_card_image(image));
    EXPECT_EQ(back.type, "sle4442");
    EXPECT_EQ(back.number("counter"), 7u);
    EXPECT_EQ(*back.field("note"), "x");
    EXPECT_EQ(back.bytes("memory", 37), memory);
    EXPECT_TRUE(back.block("empty")->empty());
}

TEST(CardImage, MalformedImagesAreRefusedWithTheirLine) {
    struct Case {
        const char* text;
        int line;
    } cases[] = {
        {"counter 1\n", 1},                                      // no type first
        {"type a\nmemory\n0000: 00 11\n0003: 22\nend\n", 4},     // gap in addresses
        {"type a\nmemory\n0000: 0G\nend\n", 3},                  // bad byte
        {"type a\nmemory\n0000: 00\n", 2},                       // block not closed
        {"type a\nx 1 2\n", 2},                                  // two values
        {"type a\nx 1\nx 2\n", 3},                               // twice
        {"# c\n\ntype a\nmemory\nend\nend\n", 6},                // stray end
        {"type a\nmemory\n0000 00\nend\n", 3},                   // no colon
    };
    for (const Case& c : cases) {
        try {
            parse(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ImageError& e) {
            EXPECT_EQ(e.line, c.line) << c.text << " -> " << e.what();
        }
    }
    EXPECT_THROW(parse(""), ImageError);
    CardImage image = parse("type a\ncounter zz\n");
    EXPECT_THROW(image.number("counter"), ImageError);
    EXPECT_THROW(image.number("missing"), ImageError);
}

TEST(CardImage, SaveReplacesTheFileWhole) {
    char dir[] = "/tmp/tarniv-image.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/card.txt";
    CardImage a;
    a.type = "one";
    save_card_image(path, a);
    // A save that stopped before the rename leaves only a stray .tmp beside the image.
    { std::ofstream(path + ".tmp") << "type half"; }
    EXPECT_EQ(load_card_image(path).type, "one");
    CardImage b;
    b.type = "two";
    save_card_image(path, b);
    EXPECT_EQ(load_card_image(path).type, "two");
    // Each save has a temporary of its own: the stray one is neither used nor clobbered.
    EXPECT_EQ(slurp_file(path + ".tmp"), "type half");
    std::remove((path + ".tmp").c_str());
    std::remove(path.c_str());
    EXPECT_EQ(rmdir(dir), 0) << "a temporary was left behind";
}
