// SPDX-License-Identifier: MIT
// The two-wire EEPROM models as chips on the contacts: the write page that
// wraps round, sequential reads that roll over at the end of the memory, the
// write cycle during which the chip answers nothing, the card image, and the
// same effect for equivalent programs.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "emu/cards/two_wire_eeprom.h"
#include "mem/families/eeprom/programs.h"
#include "support/memory_card_ops.h"
#include "support/memory_card_reader.h"
#include "support/program_variants.h"

namespace {

using tarniv::emu::Eeprom24c16Card;
using tarniv::emu::Eeprom24c64Card;
using tarniv::mem::Program;
namespace eeprom = tarniv::mem::eeprom;
using Bytes = std::vector<uint8_t>;

template <class Card>
struct Kind;
template <>
struct Kind<Eeprom24c64Card> {
    static constexpr int kType = 19, kBytes = 0x2000, kChipPage = 32;
    static Program write_address(int a) { return eeprom::two_byte::write_address(a); }
    static Program data(const uint8_t* d, int k) { return eeprom::two_byte::write_data(d, k); }
    static Program read_address(int a) { return eeprom::two_byte::read_address(a); }
};
template <>
struct Kind<Eeprom24c16Card> {
    static constexpr int kType = 8, kBytes = 0x800, kChipPage = 16;
    static Program write_address(int a) { return eeprom::one_byte::write_address(a); }
    static Program data(const uint8_t* d, int k) { return eeprom::one_byte::write_data(d, k); }
    static Program read_address(int a) { return eeprom::one_byte::read_address(a); }
};

template <class Card>
class TwoWireModel : public tarniv::test::MemoryCardTest<Card> {
protected:
    using K = Kind<Card>;
    Bytes run(const Program& p) {
        uint8_t length = 0, reply[256];
        ICC_tsi_api(this->handle, p.size(), p.data(), &length, reply);
        return Bytes(reply, reply + length);
    }
    // 40 ms with the lines left alone (longer than any write cycle here), then
    // the data line released and looked at: the chip shows where it stands.
    void wait() {
        Program p;
        p.step(1, {tarniv::mem::op::kWaitLongE3}).release_data().status_trailer();
        run(p);
    }
    Bytes memory() {
        return this->with_card([](Card& c) { return c.memory(); });
    }
};
using Kinds = ::testing::Types<Eeprom24c64Card, Eeprom24c16Card>;
TYPED_TEST_SUITE(TwoWireModel, Kinds);

TYPED_TEST(TwoWireModel, WritesWrapInsideTheChipPage) {
    using K = typename TestFixture::K;
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    const int page_start = 3 * K::kChipPage, at = page_start + K::kChipPage - 4;
    ASSERT_EQ(this->run(K::write_address(at)), Bytes{0x00});
    ASSERT_EQ(this->run(K::data(data.data(), 8)), Bytes{0x00});
    this->wait();
    const Bytes m = this->memory();
    EXPECT_EQ(Bytes(m.begin() + at, m.begin() + at + 4), Bytes(data.begin(), data.begin() + 4));
    EXPECT_EQ(Bytes(m.begin() + page_start, m.begin() + page_start + 4), Bytes(data.begin() + 4, data.end()));
    EXPECT_EQ(m[static_cast<size_t>(page_start + 4)], 0xFF);
    EXPECT_EQ(m[static_cast<size_t>(page_start + K::kChipPage)], 0xFF);  // the next page untouched
}

TYPED_TEST(TwoWireModel, SequentialReadsRollOverAtTheEnd) {
    using K = typename TestFixture::K;
    this->with_card([](TypeParam& c) {
        for (int i = 0; i < K::kBytes; ++i) c.set_memory(i, static_cast<uint8_t>(i * 7));
        return 0;
    });
    ASSERT_EQ(this->run(K::read_address(K::kBytes - 3)), Bytes{0x00});
    const Bytes back = this->run(eeprom::read_eight_acknowledged());
    ASSERT_EQ(back.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        const int a = (K::kBytes - 3 + i) % K::kBytes;
        EXPECT_EQ(tarniv::mem::reverse_bits(back[static_cast<size_t>(i)]), static_cast<uint8_t>(a * 7)) << i;
    }
}

TYPED_TEST(TwoWireModel, NoAcknowledgeDuringTheWriteCycle) {
    using K = typename TestFixture::K;
    // The next program right after the stop: only the command gap between them.
    this->firmware.microprogram().set_line_time_per_byte(0);
    const uint8_t d = 0x42;
    ASSERT_EQ(this->run(K::write_address(0x10)), Bytes{0x00});
    ASSERT_EQ(this->run(K::data(&d, 1)), Bytes{0x00});
    EXPECT_EQ(this->run(K::write_address(0x10)), Bytes{0xFF});  // busy: its device byte is not taken
    EXPECT_EQ(this->memory()[0x10], 0xFF);                      // nor is the byte in yet
    this->wait();
    EXPECT_EQ(this->memory()[0x10], 0x42);
    EXPECT_EQ(this->run(K::write_address(0x10)), Bytes{0x00});
    EXPECT_EQ(this->with_card([](TypeParam& c) { return c.writes(); }), 1);
}

TYPED_TEST(TwoWireModel, PowerGoneDuringTheWriteCycleLosesTheWrite) {
    using K = typename TestFixture::K;
    this->firmware.microprogram().set_line_time_per_byte(0);
    const uint8_t d = 0x42;
    this->run(K::write_address(0x10));
    this->run(K::data(&d, 1));
    this->firmware.microprogram().remove();
    this->firmware.microprogram().insert(&this->card);
    this->wait();
    EXPECT_EQ(this->memory()[0x10], 0xFF);
}

TYPED_TEST(TwoWireModel, ImageSavedAndLoadedWhole) {
    using K = typename TestFixture::K;
    TypeParam card;
    for (int i = 0; i < K::kBytes; i += 5) card.set_memory(i, static_cast<uint8_t>(i));
    card.set_write_cycle(12'000'000);
    std::istringstream in(tarniv::emu::format_card_image(card.to_image()));
    const TypeParam loaded(tarniv::emu::parse_card_image(in));
    EXPECT_EQ(loaded.memory(), card.memory());
    EXPECT_EQ(loaded.write_cycle(), 12'000'000u);
    EXPECT_EQ(TypeParam().to_image().field("write_cycle_us"), nullptr);  // the chip's own cycle is not written

    const std::string type = TypeParam::kTypeName;
    for (const std::string& text : {std::string("type sle4442\nmemory\n0000: 00\nend\n"),
                                   "type " + type + "\nmemory\n0000: 00\nend\n",
                                   "type " + type + "\nwrite_cycle_us 10000001\nmemory\n0000: 00\nend\n"}) {
        std::istringstream bad(text);
        EXPECT_THROW(TypeParam{tarniv::emu::parse_card_image(bad)}, tarniv::emu::ImageError) << text;
    }
}

TYPED_TEST(TwoWireModel, SameEffectUnderEquivalentPrograms) {
    using K = typename TestFixture::K;
    auto make = [] {
        auto card = std::make_unique<TypeParam>();
        for (int i = 0; i < 64; ++i) card->set_memory(i, static_cast<uint8_t>(i));
        return card;
    };
    auto ops = [](tarniv::emu::Firmware& fw) {
        return tarniv::test::through_library(fw, K::kType, [](int h) {
            std::string out;
            const Bytes data = tarniv::test::pattern(37, 9);
            out += tarniv::test::status_text(MEM_write_bin(h, 0x1D, 37, data.data()));
            Bytes back(80);
            out += tarniv::test::status_text(MEM_read_bin(h, 0x10, 80, back.data()));
            out += tarniv::test::text_of(back);
            unsigned char length = 0, answer[4] = {};
            out += tarniv::test::status_text(MEM_Reset(h, &length, answer));
            out += tarniv::test::text_of(Bytes(answer, answer + 4));
            EXPECT_EQ(out.substr(0, 10), "9000 9000 ");
            return out;
        });
    };
    tarniv::testing::expect_same_effect(make, ops,
                                        [](tarniv::emu::ContactCard& c) { return static_cast<TypeParam&>(c).dump(); });
}

}  // namespace
