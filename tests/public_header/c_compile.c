/* SPDX-License-Identifier: MIT */
/* Both public headers as a C program sees them, built with every warning as
 * an error: the header-only companion must compile cleanly in C too. */
#include "tarniv.h"
#include "tarniv_status.h"

int tarniv_public_header_c_check(void);
int tarniv_public_header_c_check(void) {
    return tarniv_status_text(TARNIV_SW_ATTEMPTS(2))[0] == 'w' && TARNIV_TYPE_SLE4442 == 10 &&
           TARNIV_KEY_AT1608_PASSWORD(7) == 0x73;
}
