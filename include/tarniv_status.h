/* SPDX-License-Identifier: MIT */
/**
 * @file tarniv_status.h
 * @brief Status words in words: a header-only companion of tarniv.h.
 *
 * Nothing here is exported by the library: the table and the functions are
 * static inline, compiled into the program that includes this header, so the
 * library keeps exactly its 45 exports. Include tarniv.h first or not at all:
 * this header stands alone.
 *
 * The texts name what a status means in general. Where a card type gives a
 * status a meaning of its own (0x6F00 from a type-21 or AT88 card is a missing
 * acknowledge, not an unknown card; 0x6200 from type 19 an address that was
 * not acknowledged, from types 12 and 13 a bit address outside the card), the
 * documentation of each call in tarniv.h says so.
 */
#ifndef TARNIV_STATUS_H
#define TARNIV_STATUS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup tarniv_status_text Status words in words
 * @brief tarniv_status_text() and the table behind it.
 * @{
 */

/** @brief One row of the status-word table. */
struct tarniv_status_entry {
    int status;       /**< the status word, 0x0000 to 0xFFFF */
    const char *text; /**< what it means, in lower-case words */
};

/**
 * @brief The table of every status word the library makes or passes on by name.
 *
 * Besides the library's own statuses it holds the ISO/IEC 7816-4 words a
 * processor card commonly answers, and one row for each of the sixteen
 * wrong-code statuses 0x63C0 to 0x63CF.
 * @param[out] count the number of rows (may be null).
 * @return the first row; the rows are sorted by status word.
 */
static inline const struct tarniv_status_entry *tarniv_status_table(size_t *count) {
    static const struct tarniv_status_entry table[] = {
        {0x6200, "warning: no information given (type 19: address not acknowledged; types 12, 13: bit address outside the card)"},
        {0x6281, "part of the data may be corrupted: a read exchange failed"},
        {0x6282, "end of data: the range runs past the end, or the card sent fewer bytes than asked"},
        {0x6300, "verification failed: the attempt could not be spent"},
        {0x63C0, "wrong code, 0 attempts left"},
        {0x63C1, "wrong code, 1 attempt left"},
        {0x63C2, "wrong code, 2 attempts left"},
        {0x63C3, "wrong code, 3 attempts left"},
        {0x63C4, "wrong code, 4 attempts left"},
        {0x63C5, "wrong code, 5 attempts left"},
        {0x63C6, "wrong code, 6 attempts left"},
        {0x63C7, "wrong code, 7 attempts left"},
        {0x63C8, "wrong code, 8 attempts left"},
        {0x63C9, "wrong code, 9 attempts left"},
        {0x63CA, "wrong code, 10 attempts left"},
        {0x63CB, "wrong code, 11 attempts left"},
        {0x63CC, "wrong code, 12 attempts left"},
        {0x63CD, "wrong code, 13 attempts left"},
        {0x63CE, "wrong code, 14 attempts left"},
        {0x63CF, "wrong code, 15 attempts left"},
        {0x6400, "execution error"},
        {0x6500, "memory failure: the last partial page was not acknowledged"},
        {0x6581, "write failed: the data did not read back as written"},
        {0x6582, "write failed after an erase: a byte beside the range in its 16-bit word may read FF (types 14 to 16)"},
        {0x6700, "wrong length: the input is too long for the call"},
        {0x6982, "security status not satisfied"},
        {0x6983, "blocked: no attempts left"},
        {0x6984, "reference data not usable"},
        {0x6985, "conditions of use not satisfied"},
        {0x6A80, "incorrect data"},
        {0x6A81, "function not supported"},
        {0x6A82, "file not found"},
        {0x6A84, "length refused (type 19 write: 0 or over 8192 bytes)"},
        {0x6A86, "parameter refused: key code or length"},
        {0x6A88, "reference data not found"},
        {0x6B00, "address out of range"},
        {0x6D00, "instruction not supported"},
        {0x6E00, "class not supported"},
        {0x6F00, "card type not recognised, or the card did not acknowledge"},
        {0x6FF0, "the card or reader did not answer as expected, or the card type does not offer this"},
        {0x9000, "success"},
        {0x9001, "authenticated, but the new cryptogram read back differs"},
        {0xFFFF, "no valid answer: bad handle, link failure or a caught fault"},
    };
    if (count != NULL) *count = sizeof table / sizeof table[0];
    return table;
}

/**
 * @brief Names a status word in words.
 * @param status a result of a card or reader call (only the low 16 bits count).
 * @return a static zero-terminated text, never null: the table's text, else a
 *         text for the status's class ("more reply bytes available" for 0x61xx,
 *         "wrong length expected" for 0x6Cxx, the reader's short block for
 *         0x00xx, "warning from the card", "execution error on the card",
 *         "error from the card"), else "unknown status".
 */
static inline const char *tarniv_status_text(int status) {
    size_t count = 0, low = 0, high;
    const struct tarniv_status_entry *table = tarniv_status_table(&count);
    const int sw = status & 0xFFFF;
    high = count;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (table[mid].status == sw) return table[mid].text;
        if (table[mid].status < sw) low = mid + 1;
        else high = mid;
    }
    switch (sw >> 8) {
        case 0x00: return "the reader sent no status (a reply block under two bytes)";
        case 0x61: return "more reply bytes available";
        case 0x62: case 0x63: return "warning from the card";
        case 0x64: case 0x65: case 0x66: return "execution error on the card";
        case 0x67: case 0x68: case 0x69: case 0x6A: case 0x6B:
        case 0x6D: case 0x6E: case 0x6F: return "error from the card";
        case 0x6C: return "wrong length expected: SW2 gives the card's length";
        default: return "unknown status";
    }
}

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* TARNIV_STATUS_H */
