// SPDX-License-Identifier: MIT
// USB key transport: one request message per write, one reply message per read.
#pragma once

#include <cstdint>

#include "link/handle.h"

namespace tarniv::usb {

// Whether a port name starts with "usb" in any letter case (the USB link).
bool has_usb_prefix(const char* port_name);

// The key number of a port name "usbN..." (case ignored), or -1.
int usb_key_number(const char* port_name);

// Opens key device N in the share mode the open mode implies, or nullptr.
platform::Port* usb_open_device(int key, int32_t open_mode);

// The USB branch of CT_open: a handle value, or -1.
int32_t usb_open_key(const char* port_name, int32_t open_mode);

int usb_exchange(ReaderHandle* record, int command_length, const uint8_t* command, uint8_t* reply_length,
                 uint8_t* reply);

// The open-mode table entry of key N (0-9), forgetting an entry that a CT_open
// stored in a process that has ended since.
int32_t usb_table_entry(int key);
// SetUsbOpenMode's store: an entry of no process, kept as the table is.
void usb_set_table_entry(int key, int32_t mode);
// CT_close of a handle opened with mode 2: the entry goes back to 1.
void usb_release_exclusive(int key);

// Keys whose table entry GetUsbOpenMode and SetUsbOpenMode reach.
constexpr bool usb_table_key_reachable(int key) { return key >= 1 && key <= 8; }

}  // namespace tarniv::usb
