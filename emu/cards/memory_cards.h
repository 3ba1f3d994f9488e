// Memory cards for the tarniv-emu program: a card named on the command line
// ("sle4442", "sle4428", either with "=IMAGE"), put in the reader's contact
// slot for as long as the program runs. With an image the card starts from it
// (a fresh card when the file does not exist yet) and is saved back to it,
// atomically, when the slot is given up.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "emu/cards/card_image.h"
#include "emu/cards/contact_card.h"
#include "emu/firmware/firmware.h"

namespace tarniv::emu {

class MemoryCardSlot {
public:
    MemoryCardSlot(Firmware& firmware, std::unique_ptr<ContactCard> card, std::function<CardImage()> image,
                   std::string path);
    ~MemoryCardSlot();  // takes the card out and saves its image (errors are reported on stderr)
    MemoryCardSlot(const MemoryCardSlot&) = delete;
    MemoryCardSlot& operator=(const MemoryCardSlot&) = delete;

    ContactCard& card() { return *card_; }
    // Saves the card's image now (with the reader held).
    void save();

private:
    Firmware& firmware_;
    std::unique_ptr<ContactCard> card_;
    std::function<CardImage()> image_;
    std::string path_;
};

// True for the names this file serves: "sle4442", "sle4428", with or without "=IMAGE".
bool is_memory_card(const std::string& spec);
// Makes the card and inserts it. Throws ImageError for an image that cannot be read or does not fit.
std::unique_ptr<MemoryCardSlot> insert_memory_card(const std::string& spec, Firmware& firmware);

}  // namespace tarniv::emu
