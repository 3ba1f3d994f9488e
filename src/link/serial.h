// SPDX-License-Identifier: MIT
// Serial block transport: NAD PCB LEN INF LRC in both directions.
#pragma once

#include <cstdint>

#include "link/handle.h"

namespace tarniv::serial {

platform::Port* serial_open_port(const char* name, uint32_t baud, uint8_t data_bits, uint8_t parity,
                                 uint8_t stop_bits, uint8_t read_interval, uint8_t read_tenths_per_byte);

void serial_send_block(platform::Port* port, uint8_t nad, uint8_t pcb, uint8_t len, const uint8_t* inf);

// 0 for a complete block with a matching LRC, nonzero otherwise.
int serial_receive_block(platform::Port* port, uint8_t* nad, uint8_t* pcb, uint8_t* len, uint8_t* inf);

int serial_exchange(ReaderHandle* record, int command_length, const uint8_t* command, uint8_t* reply_length,
                    uint8_t* reply);

}  // namespace tarniv::serial
