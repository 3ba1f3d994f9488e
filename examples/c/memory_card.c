/* SPDX-License-Identifier: MIT */
/* An SLE4442-kind memory card: detect it, read its user area, present its
 * code, write a few bytes and read them back.
 *
 *     memory_card PORT [CODE]      e.g. memory_card /dev/ttyUSB0 123456
 *
 * Exit 0 when every step succeeded, 1 when the card refused one, 3 when there
 * is no reader or no card of this kind. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tarniv.h>
#include <tarniv_status.h>

static int report(const char *step, int sw) {
    printf("%-8s 0x%04X %s\n", step, sw, tarniv_status_text(sw));
    return sw == TARNIV_SW_OK;
}

/* "123456" -> 12 34 56 */
static int parse_code(const char *text, unsigned char code[3]) {
    if (strlen(text) != 6) return 0;
    for (int i = 0; i < 3; ++i) {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char *end = NULL;
        code[i] = (unsigned char)strtoul(pair, &end, 16);
        if (*end != '\0') return 0;
    }
    return 1;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT [CODE]\n", argv[0]);
        return 2;
    }
    unsigned char code[3];
    if (!parse_code(argc > 2 ? argv[2] : "123456", code)) {
        fprintf(stderr, "the code is 6 hex digits\n");
        return 2;
    }
    int reader = CT_open(argv[1], 9600, 'E');
    if (reader == -1) {
        fprintf(stderr, "no reader on %s\n", argv[1]);
        return 3;
    }
    int result = 1;
    unsigned char type = TARNIV_TYPE_UNKNOWN;
    if (!report("detect", MEM_GetType(reader, &type)) || type != TARNIV_TYPE_SLE4442) {
        fprintf(stderr, "not an SLE4442-kind card (type %d)\n", type);
        result = 3;
        goto done;
    }

    unsigned char data[16];
    if (!report("read", MEM_read_bin(reader, 0x20, sizeof data, data))) goto done;
    printf("0x20:    %.16s\n", (const char *)data);

    /* MEM_verify writes the attempts left over the first byte of its buffer:
     * present a copy, so that the code itself stays intact for a second try. */
    unsigned char presented[3];
    memcpy(presented, code, sizeof presented);
    int sw = MEM_verify(reader, TARNIV_KEY_SLE4442, presented);
    report("verify", sw);
    if (TARNIV_SW_IS_ATTEMPTS(sw)) {
        fprintf(stderr, "wrong code: %d attempts left\n", TARNIV_SW_ATTEMPTS_LEFT(sw));
        goto done;
    }
    if (sw != TARNIV_SW_OK) goto done;
    printf("attempts %d\n", presented[0]);

    const unsigned char greeting[5] = {'H', 'e', 'l', 'l', 'o'};
    unsigned char back[sizeof greeting];
    if (!report("write", MEM_write_bin(reader, 0x30, sizeof greeting, greeting))) goto done;
    if (!report("read", MEM_read_bin(reader, 0x30, sizeof back, back))) goto done;
    printf("0x30:    %.5s\n", (const char *)back);
    result = memcmp(back, greeting, sizeof back) == 0 ? 0 : 1;
done:
    CT_close(reader);
    return result;
}
