// SPDX-License-Identifier: MIT
// The virtual reader's firmware: executes the reader's own commands and passes
// card commands to whatever card is inserted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "emu/cards/contact_card.h"
#include "emu/cards/processor_card.h"
#include "emu/firmware/microprogram.h"
#include "emu/link/pty_server.h"

namespace tarniv::emu {

class Firmware : public Responder {
public:
    Firmware();

    Response respond(const Bytes& command) override;
    // The client let go of the port: the contact card loses power (and with
    // it every presented code and started write), as on a real reader.
    void port_closed() override { microprogram_.power_down(); }

    // The reader's own identification text (what a real reader would report).
    static constexpr const char* kIdentification = "TARNIV VIRTUAL READER 1.0";

    // Reader settings, addressed by P1 P2 as in 80 17 P1 P2 n.
    Bytes setting(uint8_t p1, uint8_t p2) const;
    void set_setting(uint8_t p1, uint8_t p2, const Bytes& value);

    // The processor-card slot (icc_slot.cpp). Status of the reset and of any
    // card command while the slot is empty, and of the presence setting 01 01.
    static constexpr uint16_t kSwNoCard = 0x6F01;
    void insert_card(std::shared_ptr<ProcessorCard> card);
    void remove_card();
    bool card_inserted() const;
    // The microprogram command and the contact lines, with the card slot.
    MicroprogramEngine& microprogram() { return microprogram_; }
    // A synchronous card on the contacts, kept alive by the firmware while it is
    // in (the presence setting 01 01 reports it like a processor card).
    void insert_contact_card(std::shared_ptr<ContactCard> card);
    void remove_contact_card();

private:
    Response execute(const Bytes& command);
    Response read_or_write_setting(const Bytes& command);

    mutable std::mutex mutex_;
    std::map<uint16_t, Bytes> settings_;

    // Processor-card slot and its T=0 buffers (icc_slot.cpp).
    Response card_command(const Bytes& command);
    std::optional<Response> slot_setting(const Bytes& command);
    mutable std::mutex slot_mutex_;
    std::shared_ptr<ProcessorCard> card_;
    Bytes held_;          // reply bytes one exchange could not carry
    Bytes command_tail_;  // stored tail of a command longer than one exchange
    MicroprogramEngine microprogram_;
    std::shared_ptr<ContactCard> contact_card_;
};

}  // namespace tarniv::emu
