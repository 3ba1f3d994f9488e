// SPDX-License-Identifier: MIT
// The virtual reader's processor card and slot on their own: the card answers
// as an ISO/IEC 7816-4 card would, the slot splits and joins what one exchange
// cannot carry.
#include <gtest/gtest.h>

#include "emu/cards/processor_card.h"
#include "emu/firmware/firmware.h"

namespace {

using tarniv::emu::Bytes;
using tarniv::emu::Firmware;
using tarniv::emu::ProcessorCard;

TEST(ProcessorCard, AnswersByInstruction) {
    ProcessorCard card({0x3B, 0x00}, 0x100);
    Bytes contents(0x100);
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<uint8_t>(i);
    card.set_file(contents);
    struct Case {
        Bytes apdu, answer;
    };
    const Case cases[] = {
        {{0x00, 0xB0, 0x00, 0xFE, 0x02}, {0xFE, 0xFF, 0x90, 0x00}},
        {{0x00, 0xB0, 0x00, 0xFE, 0x04}, {0xFE, 0xFF, 0x62, 0x82}},  // end of file before Le bytes
        {{0x00, 0xB0, 0x01, 0x00, 0x01}, {0x6B, 0x00}},              // offset beyond the end
        {{0x00, 0xB0, 0x81, 0x00, 0x01}, {0x6A, 0x82}},              // short file identifier: none here
        {{0x00, 0xB0, 0x00, 0x00}, {0x67, 0x00}},
        {{0x00, 0xD0, 0x00, 0x10, 0x02, 0xAA, 0xBB}, {0x90, 0x00}},
        {{0x00, 0xB0, 0x00, 0x0F, 0x04}, {0x0F, 0xAA, 0xBB, 0x12, 0x90, 0x00}},
        {{0x00, 0xD0, 0x00, 0xFF, 0x02, 0xAA, 0xBB}, {0x6B, 0x00}},  // does not fit: nothing written
        {{0x00, 0xB0, 0x00, 0xFF, 0x01}, {0xFF, 0x90, 0x00}},
        {{0x00, 0xD0, 0x00, 0x10, 0x03, 0xAA}, {0x67, 0x00}},
        {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, {0x6D, 0x00}},
        {{0x80, 0xB0, 0x00, 0x00, 0x01}, {0x6E, 0x00}},
    };
    for (const Case& c : cases) EXPECT_EQ(card.process(c.apdu), c.answer);
}

TEST(ProcessorCard, Reads256BytesWithLeZero) {
    ProcessorCard card;
    const Bytes answer = card.process({0x00, 0xB0, 0x00, 0x00, 0x00});
    ASSERT_EQ(answer.size(), 258u);
    EXPECT_EQ(answer[256], 0x90);
}

Bytes reply(const tarniv::emu::Response& r) { return r.size() == 1 ? r[0].inf : Bytes{0xDE, 0xAD}; }

TEST(Slot, StaleTailIsDroppedByAShortCommand) {
    Firmware fw;
    auto card = std::make_shared<ProcessorCard>();
    fw.insert_card(card);
    EXPECT_EQ(reply(fw.respond({0x80, 0x17, 0xFE, 0x70, 0x01, 0x55})), (Bytes{0x90, 0x00}));
    fw.respond({0x00, 0xB0, 0x00, 0x00, 0x01});
    EXPECT_EQ(card->last_command(), (Bytes{0x00, 0xB0, 0x00, 0x00, 0x01}));
}

TEST(Slot, HeldBytesAreDeliveredOnce) {
    Firmware fw;
    fw.insert_card(std::make_shared<ProcessorCard>());
    EXPECT_EQ(reply(fw.respond({0x00, 0xB0, 0x00, 0x00, 0x00})).size(), 255u);
    EXPECT_EQ(reply(fw.respond({0x80, 0x17, 0x48, 0x00, 0x01})), (Bytes{0x03, 0x90, 0x00}));
    EXPECT_EQ(reply(fw.respond({0x80, 0x17, 0xD9, 0x80, 0x03})), (Bytes{0x00, 0x90, 0x00, 0x90, 0x00}));
    EXPECT_EQ(reply(fw.respond({0x80, 0x17, 0x48, 0x00, 0x01})), (Bytes{0x00, 0x90, 0x00}));
}

// A command of class 80 whose instruction the reader does not know is the
// card's (GET DATA and other proprietary commands): it reaches the card and
// its answer comes back; the reader's own 80 instructions stay the reader's.
TEST(Slot, CommandsTheReaderDoesNotKnowGoToTheCard) {
    Firmware fw;
    auto card = std::make_shared<ProcessorCard>();
    fw.insert_card(card);
    const Bytes get_data = {0x80, 0xCA, 0x9F, 0x7F, 0x00};
    EXPECT_EQ(reply(fw.respond(get_data)), (Bytes{0x6E, 0x00}));  // this card knows no class 80
    EXPECT_EQ(card->last_command(), get_data);
    EXPECT_EQ(reply(fw.respond({0x80, 0x17, 0x48, 0x00, 0x01})).size(), 3u);
    EXPECT_EQ(card->last_command(), get_data);
}

TEST(Slot, EmptySlot) {
    Firmware fw;
    const uint8_t sw1 = Firmware::kSwNoCard >> 8, sw2 = Firmware::kSwNoCard & 0xFF;
    EXPECT_EQ(reply(fw.respond({0x00, 0x12, 0x00, 0x00, 0x00})), (Bytes{sw1, sw2}));
    EXPECT_EQ(reply(fw.respond({0x00, 0xB0, 0x00, 0x00, 0x01})), (Bytes{sw1, sw2}));
    EXPECT_EQ(reply(fw.respond({0x80, 0x17, 0x01, 0x01, 0x00})), (Bytes{sw1, sw2}));
}

}  // namespace
