// A virtual reader's cards as a command line chose them: the choices, the
// reader's slots, the cards in them, the image files they live in, and their
// saving. tarniv-emu and the tool's --virtual reader both assemble their
// cards here, so the rules for images (which card an image belongs to, when a
// missing one may be made, which are written back) exist once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "emu/cards/image_file.h"
#include "emu/cards/registry.h"
#include "emu/firmware/firmware.h"

namespace tarniv::emu {

struct ReaderChoices {
    std::vector<std::string> cards;  // "TYPE" or "TYPE=ARG" each, as given (--card)
    // An image for the first card that keeps an image and names none; without
    // such a card, the image's own type line picks the model. "" for none.
    std::string image;
    bool save_image = false;    // that image is written back, and may be missing (a fresh card)
    bool create_named = true;   // a TYPE=IMAGE file may be missing (a fresh card, made on saving)
    bool save_named = true;     // TYPE=IMAGE files are written back
};

class ReaderSetup {
public:
    // Makes every card and takes hold of its image file. Throws ImageError
    // when an image cannot be read or held, std::invalid_argument when the
    // choices do not make a reader (an unknown model, two cards for one slot,
    // a save without an image).
    explicit ReaderSetup(const ReaderChoices& choices);

    void insert(Firmware& firmware);
    void remove(Firmware& firmware);

    // One card that is written back, after a save.
    struct Saved {
        std::string path;
        bool written = false;  // it had changed and is on disk now
        std::string failure;   // why it could not be written ("" when it was, or had not changed)
    };
    // Writes back every card that is kept in a file and changed, in the order
    // they were chosen; one that fails does not stop the others.
    std::vector<Saved> save(Firmware& firmware);

private:
    struct Slot {
        std::unique_ptr<VirtualCard> card;
        std::unique_ptr<ImageFile> file;
        bool save = false;
    };
    std::vector<Slot> slots_;
};

}  // namespace tarniv::emu
