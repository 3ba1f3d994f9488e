// SPDX-License-Identifier: MIT
// The internal reader API: how the exports, the processor-card calls, the text
// twins and the memory-card code talk to the reader through a record they
// already hold.
//
// An export looks its handle up once (a registry::Lease, which makes a racing
// CT_close wait), checks its own arguments, and puts its fault guard around
// the work; everything below works on that record and never calls an export.
// The exchange trace (tarniv_core.h) sees every exchange made here.
#pragma once

#include <cstdint>

#include "link/commands.h"
#include "link/handle.h"

namespace tarniv {

// One exchange: `command` goes out on the record's node address; the reply's
// data bytes land in `reply` (room for 255) and their count in `reply_length`.
// Returns SW1 SW2, or 0xFFFF when no whole reply came (see link/latch.h: a
// call whose link already died sends nothing and gets 0xFFFF at once).
int exchange(ReaderHandle* record, int command_length, const uint8_t* command, uint8_t* reply_length,
             uint8_t* reply);

// The same exchange with a fault on `command`, `reply_length` or `reply`
// ending it with 0xFFFF; the caller goes on from there. For buffers that
// belong to the application: ICC_tsi_api is this for its leased record.
int guarded_exchange(ReaderHandle* record, int command_length, const uint8_t* command, uint8_t* reply_length,
                     uint8_t* reply);

// Reader settings, one exchange each on the node address the record has now
// (hold a NodeAddressOverride for the ones that must go out on 0x12).
// read_setting asks for `n` bytes at `at` into `reply` (room for 255);
// write_setting stores `n` bytes (at most 250) and returns the reader's status.
int read_setting(ReaderHandle* record, reader::SettingLocation at, uint8_t n, uint8_t* reply_length, uint8_t* reply);
int write_setting(ReaderHandle* record, reader::SettingLocation at, const uint8_t* data, uint8_t n);

// ICC_set_NAD's work: 0x12 and 0x13 are taken as they are; 20 and 21 clear or
// set the reader's mode bit 0x10 of setting 02 00 (read, then written back
// only when the read gave a byte, both on 0x12) and leave the record on 0x13;
// any other value changes nothing.
void set_node_address(ReaderHandle* record, int node_address);

// Puts `node_address` on the record for the object's lifetime and the
// record's own back when it ends, whatever the exchanges in between gave:
// reader commands sent on the way of a card command go out on 0x12 and leave
// the application's choice of ICC_set_NAD in force. The end runs when the
// scope is left; a fault guard's jump passes it by, so hold one only around
// work on the library's own buffers, never the caller's.
class NodeAddressOverride {
public:
    NodeAddressOverride(ReaderHandle* record, uint8_t node_address) : record_(record), saved_(record->nad) {
        record_->nad = node_address;
    }
    ~NodeAddressOverride() { record_->nad = saved_; }
    NodeAddressOverride(const NodeAddressOverride&) = delete;
    NodeAddressOverride& operator=(const NodeAddressOverride&) = delete;

private:
    ReaderHandle* record_;
    uint8_t saved_;
};

}  // namespace tarniv
