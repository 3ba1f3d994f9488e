// SPDX-License-Identifier: MIT
// Block lines of a card image, read the quick way for the form images are
// written in and the general way for any other: both give the same bytes, and
// a faulty line is refused with its line number whichever way it is read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "emu/cards/card_image.h"

namespace {

using tarniv::emu::CardImage;
using tarniv::emu::ImageError;

CardImage parse(const std::string& text) {
    std::istringstream in(text);
    return tarniv::emu::parse_card_image(in);
}

TEST(CardImageBlockLines, EverySpellingGivesTheSameBytes) {
    const std::vector<uint8_t> want = {0x00, 0x1F, 0xA0, 0xff, 0x10};
    for (const std::string lines : {std::string("0000: 00 1F A0 FF\n0004: 10\n"), std::string("0000: 00 1f a0 ff  \n0004: 10\r\n"),
                                    std::string("  0000:  00\t1F A0 FF # a comment\n0004: 10\n"),
                                    std::string("000: 00 1F\n02: A0 FF 10\n")}) {
        SCOPED_TRACE(lines);
        const CardImage image = parse("type x\nmemory\n" + lines + "end\n");
        EXPECT_EQ(*image.block("memory"), want);
    }
}

TEST(CardImageBlockLines, FaultsNamedWithTheirLine) {
    struct Case {
        const char* lines;
        int line;
    };
    const Case cases[] = {
        {"0000: 00 11\n0003: 22\n", 4},                                         // address does not follow
        {"0000: 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00\n", 3},      // 17 bytes
        {"0000: 0G\n", 3}, {"0000: 001\n", 3}, {"0000:\n", 3}, {"0000 00\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        try {
            parse(std::string("type x\nmemory\n") + c.lines + "end\n");
            ADD_FAILURE() << "accepted";
        } catch (const ImageError& e) {
            EXPECT_EQ(e.line, c.line) << e.what();
        }
    }
}

TEST(CardImageBlockLines, LargeBlockRoundTrip) {
    CardImage image;
    image.type = "dataflash";
    std::vector<uint8_t> bytes(540672);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    image.set_block("memory", bytes);
    const CardImage back = parse(tarniv::emu::format_card_image(image));
    EXPECT_EQ(*back.block("memory"), bytes);
}

}  // namespace
