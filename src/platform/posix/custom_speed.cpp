// SPDX-License-Identifier: MIT
// Serial speeds that have no Bnnn constant, through the kernel's termios2
// (kept in a file of its own: its header and <termios.h> cannot meet).
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace tarniv::platform {

bool set_custom_speed(int fd, uint32_t baud) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace tarniv::platform
