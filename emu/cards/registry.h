// SPDX-License-Identifier: MIT
// The card models the virtual reader offers by name. The memory-card models'
// names, summaries and sample images are their types' descriptors
// (src/mem/families/registry.h); registry.cpp binds each to its model class. A model makes a card fresh from the factory or from a card
// image, puts it into the reader's slot, and gives its contents back as an
// image. The tarniv-emu program and the tool's --virtual reader both build
// their cards here.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emu/cards/card_image.h"
#include "emu/cards/image_file.h"
#include "emu/firmware/firmware.h"

namespace tarniv::emu {

// One card in a reader's slot.
class VirtualCard {
public:
    virtual ~VirtualCard() = default;
    virtual void insert(Firmware& firmware) = 0;
    virtual void remove(Firmware& firmware) = 0;
    // The card's contents now. Safe while the reader serves: it holds the
    // reader's lock for the card while it copies.
    virtual CardImage to_image(Firmware& firmware) const = 0;
    // Whether to_image means anything (a model without an image format has none).
    virtual bool has_image() const { return true; }
    // A processor card (the reader's processor-card slot) rather than a card
    // on the memory-card contacts: a reader has one of each.
    virtual bool is_processor() const { return false; }
};

struct CardModel {
    std::string_view name;
    std::string_view summary;   // one line for --help
    std::string_view argument;  // what TYPE=ARG means for this model ("" when ARG is an image file)
    // `image` may be null (a fresh card); `argument` is the text after '=' for
    // models whose argument is not an image. Throws ImageError or
    // std::invalid_argument with the reason when it cannot.
    std::unique_ptr<VirtualCard> (*make)(const CardImage* image, const std::string& argument);
    // The memory-card type the model is a card of (-1: none), and a card
    // image of it in the source tree ("" for none).
    int type_code = -1;
    std::string_view sample = {};
};

const std::vector<CardModel>& card_models();
const CardModel* find_card_model(std::string_view name);

// "TYPE" or "TYPE=ARG" as given on a command line.
struct CardChoice {
    const CardModel* model = nullptr;
    std::string argument;  // text after '=' ("" when none)
    bool takes_image() const { return model->argument.empty(); }
};
// Throws std::invalid_argument naming the models when TYPE is unknown.
CardChoice parse_card_choice(const std::string& text);

// A card of the chosen model: from the image file given after '=' (loaded
// strictly; an ImageError names the line), or from `image` when given, or
// fresh. Throws ImageError / std::invalid_argument with the reason.
std::unique_ptr<VirtualCard> make_card(const CardChoice& choice, const CardImage* image = nullptr);
// A card of the chosen model from a held image file (fresh when the file is
// new), errors naming the file and line; the file's baseline is set to the
// card as loaded, so a run that changed nothing saves nothing.
std::unique_ptr<VirtualCard> make_card(const CardChoice& choice, ImageFile& file);

}  // namespace tarniv::emu
