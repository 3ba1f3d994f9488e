// Internal entry points of the reader link, for the other layers.
#pragma once

#include <cstdint>

#include "link/handle.h"

namespace tarniv {

// The exchange behind ICC_tsi_api, for a record already looked up.
int exchange(ReaderHandle* record, int command_length, const uint8_t* command, uint8_t* reply_length,
             uint8_t* reply);

// An optional observer of every exchange (the command-line tool's --trace).
// Unset, it costs one pointer test per exchange.
struct ExchangeTrace {
    virtual void on_exchange(const ReaderHandle& record, const uint8_t* command, int command_length, int status,
                             const uint8_t* reply, int reply_length, uint32_t elapsed_ms) = 0;
    virtual ~ExchangeTrace() = default;
};
void set_exchange_trace(ExchangeTrace* trace);

}  // namespace tarniv
