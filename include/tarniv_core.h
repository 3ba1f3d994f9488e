// SPDX-License-Identifier: MIT
// What the static core (tarniv_core) offers a program linked with it beyond
// the exports of tarniv.h. Nothing here is exported: the shared library and the
// DLLs carry exactly the names of their module definition, and this header is
// not installed. The tarniv command uses it; it reaches the library through
// tarniv.h and this header only, never through the library's internals.
//
// Both hooks are C++. The trace only watches: with or without it the same
// bytes go out. The fuse read keeps the rules of the exports: a handle value
// that is not an open reader gets the fixed failure result, and a CT_close
// racing it waits for it.
#pragma once

#include <cstdint>

namespace tarniv::core {

// ---- the exchange trace ----

// One exchange with the reader, as the link carried it.
struct TracedExchange {
    uint8_t node_address;    // the node address it went out with
    const uint8_t* command;  // the command bytes as given
    int command_length;      // 0 to 255
    int status;              // SW1 SW2 of the reply, or 0xFFFF when no whole reply came
    const uint8_t* reply;    // the reply's data bytes (without SW1 SW2)
    int reply_length;        // 0 when no whole reply came
    uint32_t elapsed_ms;     // from the command going out to the exchange's end
};

// An observer of every exchange of every handle in the process, called on the
// thread that made the exchange, after it ended and before its caller sees it.
// It must not call the library.
class ExchangeTrace {
public:
    virtual void on_exchange(const TracedExchange& exchange) = 0;
    virtual ~ExchangeTrace() = default;
};

// Puts `trace` in place (nullptr: none). Unset, the trace costs one pointer
// test per exchange. The observer must outlive every exchange that may reach it:
// unset it only when no call is running.
void set_exchange_trace(ExchangeTrace* trace);

// ---- the fuse byte of an AT88SC1608 kind card ----

// Reads the fuse byte of the type-21 card behind `handle` (bit 0 FAB, bit 1
// CMA, bit 2 PER: a one bit is a fuse still intact). No export returns it:
// MEM_write_bin_p reads it before and after its burn but gives back only a
// status. One exchange, held like a memory-card export's call.
//
// Returns 0x9000 with the byte in *fuse_byte; 0xFFFF for a handle that is not
// open or a null `fuse_byte` (nothing sent); 0x6FF0 when the handle's card type
// is not 21 (nothing sent), or when the card gave no two acknowledges and a
// byte (*fuse_byte is left as it was).
int read_fuse_byte(int handle, uint8_t* fuse_byte);

// ---- what the handle holds, and the SLE4442 and SLE4428 kinds' error counter ----

// The card type the handle holds now (as MEM_GetType, MEM_Reset or
// MEM_SetType left it), with no exchange of its own (a card that a failed
// call left part-way is reset first, as by every memory-card call). 0x9000,
// or 0xFFFF for a handle that is not open or a null `type_code`.
int card_type(int handle, uint8_t* type_code);

// The attempts left on the code of the type-9 or type-10 card behind
// `handle` (0 to 8, 0 to 3), read from its error counter without presenting a
// code. Held like a memory-card export's call. 0x9000 with *attempts set;
// 0xFFFF for a handle that is not open or a null `attempts` (nothing sent);
// 0x6FF0 for another card type (nothing sent) or a reply the read could not
// use; a status of the family's read otherwise.
int read_error_counter(int handle, uint8_t* attempts);

}  // namespace tarniv::core
