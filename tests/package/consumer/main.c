/* SPDX-License-Identifier: MIT */
/* Reads the first bytes of an SLE4442-kind card's user area. */
#include <stdio.h>
#include <tarniv.h>

int main(int argc, char **argv) {
    const char *port = argc > 1 ? argv[1] : "/dev/ttyUSB0";
    int reader = CT_open(port, 9600, 'E');
    if (reader == -1) {
        fprintf(stderr, "no reader on %s\n", port);
        return 3;
    }
    unsigned char type = 0, data[16];
    int sw = MEM_GetType(reader, &type); /* detects the card */
    if (sw == TARNIV_SW_OK) sw = MEM_read_bin(reader, 0x20, sizeof data, data);
    if (sw == TARNIV_SW_OK) {
        printf("type %d: ", type);
        for (unsigned i = 0; i < sizeof data; ++i) putchar(data[i] >= 0x20 && data[i] < 0x7F ? data[i] : '.');
        putchar('\n');
    }
    printf("status 0x%04X\n", sw);
    CT_close(reader);
    return sw == TARNIV_SW_OK ? 0 : 1;
}
