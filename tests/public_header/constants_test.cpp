// SPDX-License-Identifier: MIT
// The public header's constants are the library's own values: a status word
// named in tarniv.h is the one the library returns, a type code is what
// MEM_GetType reports for that card, and a key code is one that its card type
// accepts. tarniv_status.h names every status the library makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emu/cards/registry.h"
#include "link/handle.h"
#include "link/status.h"
#include "support/virtual_reader.h"
#include "tarniv.h"
#include "tarniv_status.h"

namespace {

// Each named constant is compared with the value in the library's own headers, so changing one
// side alone fails here. The macros with an argument are checked against written-out numbers
// instead.
TEST(PublicHeader, StatusWordsAreTheLibrarys) {
    EXPECT_EQ(TARNIV_SW_OK, tarniv::kSwOk);
    EXPECT_EQ(TARNIV_SW_FAILED, tarniv::kSwFailed);
    EXPECT_EQ(TARNIV_SW_NO_ANSWER, tarniv::kSwNoAnswer);
    EXPECT_EQ(TARNIV_SW_UNKNOWN_CARD, tarniv::kSwUnknownCard);
    EXPECT_EQ(TARNIV_SW_WRONG_LENGTH, tarniv::kSwWrongLength);
    EXPECT_EQ(TARNIV_SW_BAD_PARAMETER, tarniv::kSwBadParameter);
    EXPECT_EQ(TARNIV_SW_BAD_ADDRESS, tarniv::kSwBadAddress);
    EXPECT_EQ(TARNIV_SW_END_OF_DATA, tarniv::kSwEndOfData);
    EXPECT_EQ(TARNIV_SW_WRITE_FAILED, tarniv::kSwWriteFailed);
    EXPECT_EQ(TARNIV_SW_BLOCKED, tarniv::kSwBlocked);
    EXPECT_EQ(TARNIV_SW_ATTEMPTS_BASE, tarniv::kSwAttemptsBase);
    // The count sits in the low nibble: 0x63C0 with 2 gives 0x63C2, and 0x63C7 gives back 7.
    // 0x6983 must not pass for a count, or a blocked card would read as one with attempts left.
    EXPECT_EQ(TARNIV_SW_ATTEMPTS(2), 0x63C2);
    EXPECT_TRUE(TARNIV_SW_IS_ATTEMPTS(0x63C7));
    EXPECT_FALSE(TARNIV_SW_IS_ATTEMPTS(0x6983));
    EXPECT_EQ(TARNIV_SW_ATTEMPTS_LEFT(0x63C7), 7);
    EXPECT_EQ(TARNIV_TYPE_UNKNOWN, tarniv::kCardTypeUnknown);
}

// The key-code encoding: high nibble which code, low nibble its length.
TEST(PublicHeader, KeyCodesFollowTheirEncoding) {
    // Code 1 of length 4 is 1 << 4 | 4 = 0x14, and code 0 of length 3 is 0x03.
    EXPECT_EQ(TARNIV_KEY_CODE(1, 4), TARNIV_KEY_416BIT_ERASE);
    EXPECT_EQ(TARNIV_KEY_CODE(0, 3), TARNIV_KEY_SLE4442);
    // The zone codes are written out rather than computed, so a slip in the macro's shift cannot
    // repeat itself in the expected values. Zone 8 gives 0x82.
    const int zone_codes[] = {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x82};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(TARNIV_KEY_AT88_ZONE(k), zone_codes[k]) << k;
    for (int n = 0; n < 16; ++n) EXPECT_EQ(TARNIV_KEY_AT1608_PASSWORD(n), n << 4 | 3) << n;
}

// One card model in its own reader, with an open handle. The destructor closes the handle first;
// the members then go in reverse order, so the card is destroyed while the reader still exists.
// The unique_ptr member rules out copies, so no handle is closed twice.
struct Opened {
    tarniv::test::Reader reader;
    std::unique_ptr<tarniv::emu::VirtualCard> card;
    // -1 stands for no open handle: the tests assert against it before they use the handle, and
    // the destructor then skips CT_close.
    int handle = -1;
    explicit Opened(const std::string& model) {
        card = tarniv::emu::make_card(tarniv::emu::parse_card_choice(model));
        // The card goes in before the port is opened, so the first MEM_GetType on the handle
        // already finds it.
        card->insert(reader.firmware());
        handle = reader.open();
    }
    ~Opened() {
        if (handle != -1) CT_close(handle);
    }
};

TEST(PublicHeader, TypeCodesAreWhatDetectionReports) {
    const struct {
        const char* model;
        int type;
    } cases[] = {
        {"24c16", TARNIV_TYPE_24C16},         {"sle4428", TARNIV_TYPE_SLE4428},
        {"sle4442", TARNIV_TYPE_SLE4442},     {"type11", TARNIV_TYPE_416BIT},
        {"type12", TARNIV_TYPE_128BIT},       {"type13", TARNIV_TYPE_128BIT_B},
        {"at88-1568", TARNIV_TYPE_AT88_1568}, {"at88-16384", TARNIV_TYPE_AT88_16384},
        {"24c64", TARNIV_TYPE_24C64},         {"dataflash", TARNIV_TYPE_DATAFLASH},
        {"at1608", TARNIV_TYPE_AT1608},
    };
    for (const auto& c : cases) {
        // A new reader, card and handle for each row, so a type detected for one model cannot
        // carry over to the next.
        Opened o(c.model);
        ASSERT_NE(o.handle, -1) << c.model;
        unsigned char type = 0;
        EXPECT_EQ(MEM_GetType(o.handle, &type), TARNIV_SW_OK) << c.model;
        EXPECT_EQ(type, c.type) << c.model;
    }
}

// A named key code is one its type takes: the card compares the code (or the
// counted key answers blocked) instead of the call refusing the key code.
TEST(PublicHeader, KeyCodesAreAcceptedByTheirTypes) {
    struct Case {
        const char* model;
        int key;
        int code_length;
    };
    std::vector<Case> cases = {
        {"sle4428", TARNIV_KEY_SLE4428, 2},         {"sle4442", TARNIV_KEY_SLE4442, 3},
        {"type11", TARNIV_KEY_416BIT_CODE, 2},      {"type11", TARNIV_KEY_416BIT_ERASE, 4},
        {"at88-1568", TARNIV_KEY_AT88_CODE, 2},     {"at88-1568", TARNIV_KEY_AT88_ERASE6, 6},
        {"at88-1568", TARNIV_KEY_AT88_ERASE4, 4},   {"at88-1568", TARNIV_KEY_AT88_ERASE4_COUNTED, 4},
    };
    // The loops add the nine zone codes, 0x02 to 0x82, and the sixteen password codes, 0x03 to
    // 0xF3. A model listed several times gets a new card each time, so an attempt spent in one
    // case does not count in another.
    for (int k = 0; k < 9; ++k) cases.push_back({"at88-16384", TARNIV_KEY_AT88_ZONE(k), 2});
    for (int n = 0; n < 16; ++n) cases.push_back({"at1608", TARNIV_KEY_AT1608_PASSWORD(n), 3});
    for (const auto& c : cases) {
        Opened o(c.model);
        ASSERT_NE(o.handle, -1) << c.model;
        unsigned char type = 0;
        // Detection comes first because the key code is judged against the handle's card type.
        // Without a type, a refusal would say nothing about the key code.
        ASSERT_EQ(MEM_GetType(o.handle, &type), TARNIV_SW_OK) << c.model;
        // Eight bytes cover the longest code listed, which has six. The buffer is filled anew in
        // each round because MEM_verify may write to it.
        unsigned char code[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
        const int sw = MEM_verify(o.handle, c.key, code);
        // Whether the code matches is left open: an attempts status is as good as success here. No
        // answer is ruled out as well, since a failed link would otherwise pass for an accepted
        // key code.
        EXPECT_NE(sw, TARNIV_SW_BAD_PARAMETER) << c.model << " key 0x" << std::hex << c.key;
        EXPECT_NE(sw, TARNIV_SW_NO_ANSWER) << c.model << " key 0x" << std::hex << c.key;
        if (c.key == TARNIV_KEY_AT88_ERASE4_COUNTED) {
            EXPECT_EQ(sw, TARNIV_SW_BLOCKED);
        }
    }
}

TEST(StatusText, NamesEveryStatusTheLibraryMakes) {
    size_t count = 0;
    const tarniv_status_entry* table = tarniv_status_table(&count);
    ASSERT_GT(count, 0u);
    // The strict comparison of neighbours proves two things at once: ascending order and no status
    // listed twice.
    for (size_t i = 1; i < count; ++i) EXPECT_LT(table[i - 1].status, table[i].status) << "rows sorted, once each";
    // Searches the rows themselves, because tarniv_status_text also has words for statuses without
    // a row and so cannot show that one exists. A row that is found must also carry the same text
    // as the function returns.
    auto in_table = [&](int sw) {
        for (size_t i = 0; i < count; ++i)
            if (table[i].status == sw) return std::string(table[i].text) == tarniv_status_text(sw);
        return false;
    };
    const int named[] = {TARNIV_SW_OK,           TARNIV_SW_FAILED,           TARNIV_SW_NO_ANSWER,
                         TARNIV_SW_UNKNOWN_CARD, TARNIV_SW_WRONG_LENGTH,     TARNIV_SW_BAD_PARAMETER,
                         TARNIV_SW_BAD_ADDRESS,  TARNIV_SW_END_OF_DATA,      TARNIV_SW_WRITE_FAILED,
                         TARNIV_SW_BLOCKED,      TARNIV_SW_READ_FAILED,      TARNIV_SW_NOT_ADDRESSED,
                         TARNIV_SW_LAST_PAGE_REFUSED, TARNIV_SW_BAD_WRITE_LENGTH,
                         TARNIV_SW_ATTEMPT_NOT_SPENT, TARNIV_SW_CRYPTOGRAM_DIFFERS, TARNIV_SW_NEIGHBOUR_ERASED};
    for (int sw : named) EXPECT_TRUE(in_table(sw)) << std::hex << sw;
    // Every value of the low nibble, 63C0 to 63CF, needs its own row, and its text must give the
    // count in decimal: 63CA says 10.
    for (int n = 0; n < 16; ++n) {
        EXPECT_TRUE(in_table(TARNIV_SW_ATTEMPTS(n))) << n;
        EXPECT_NE(std::string(tarniv_status_text(TARNIV_SW_ATTEMPTS(n))).find(std::to_string(n) + " attempt"),
                  std::string::npos);
    }
}

// These statuses get a general text instead of one naming a single cause. In the last row 0x19000
// & 0xFFFF is 0x9000, hence success.
TEST(StatusText, OtherStatusesGetTheirClass) {
    const struct {
        int sw;
        const char* text;
    } cases[] = {
        {0x6110, "more reply bytes available"},
        {0x6C20, "wrong length expected: SW2 gives the card's length"},
        {0x0012, "the reader sent no status (a reply block under two bytes)"},
        {0x6A83, "error from the card"},
        {0x1234, "unknown status"},
        {0x19000, "success"},  // only the low 16 bits count
    };
    for (const auto& c : cases) EXPECT_STREQ(tarniv_status_text(c.sw), c.text) << std::hex << c.sw;
}

}  // namespace
