/* SPDX-License-Identifier: MIT */
/* A processor card: reset it, then write and read its selected transparent
 * file with two commands (WRITE BINARY, READ BINARY).
 *
 *     processor_card PORT
 *
 * Exit 0 when the card answered 90 00 to everything, 1 otherwise, 3 without a reader. */
#include <stdio.h>
#include <string.h>

#include <tarniv.h>
#include <tarniv_status.h>

static void hex(const char *label, const unsigned char *bytes, int n) {
    printf("%-8s", label);
    for (int i = 0; i < n; ++i) printf(" %02X", bytes[i]);
    printf("\n");
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    int reader = CT_open(argv[1], 9600, 'E');
    if (reader == -1) {
        fprintf(stderr, "no reader on %s\n", argv[1]);
        return 3;
    }
    int result = 1;
    unsigned char atr_length = 0, atr[255];
    int sw = ICC_reset(reader, &atr_length, atr);
    if (sw != TARNIV_SW_OK) {
        printf("reset    0x%04X %s\n", sw, tarniv_status_text(sw));
        goto done;
    }
    hex("ATR", atr, atr_length);

    /* WRITE BINARY at offset 0: CLA INS P1 P2 Lc and the data. */
    const unsigned char write[] = {0x00, 0xD0, 0x00, 0x00, 0x05, 'H', 'e', 'l', 'l', 'o'};
    unsigned char reply[256];
    int reply_length = 0;
    sw = ICC_tsi_apiT0(reader, sizeof write, write, &reply_length, reply);
    printf("write    0x%04X %s\n", sw, tarniv_status_text(sw));
    if (sw != TARNIV_SW_OK) goto done;

    /* READ BINARY of 5 bytes: Le in the fifth byte; the reply holds up to 256. */
    const unsigned char read[] = {0x00, 0xB0, 0x00, 0x00, 0x05};
    sw = ICC_tsi_apiT0(reader, sizeof read, read, &reply_length, reply);
    printf("read     0x%04X %s\n", sw, tarniv_status_text(sw));
    if (sw != TARNIV_SW_OK) goto done;
    hex("reply", reply, reply_length);
    result = reply_length == 5 && memcmp(reply, "Hello", 5) == 0 ? 0 : 1;
done:
    CT_close(reader);
    return result;
}
