#include "emu/setup/reader_setup.h"

#include <sys/stat.h>

#include <stdexcept>

namespace tarniv::emu {

namespace {

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

ReaderSetup::ReaderSetup(const ReaderChoices& given) {
    // Every choice is checked before any file is touched.
    std::vector<CardChoice> choices;
    for (const std::string& text : given.cards) choices.push_back(parse_card_choice(text));

    // The image goes to the first card that keeps an image and names none;
    // without one, the image's own type line picks the model.
    std::unique_ptr<ImageFile> image_file;
    size_t image_for = choices.size();
    if (!given.image.empty()) {
        for (size_t i = 0; i < choices.size() && image_for == choices.size(); ++i)
            if (choices[i].takes_image() && choices[i].argument.empty()) image_for = i;
        const bool model_known = image_for < choices.size();
        if (!model_known && !file_exists(given.image))
            throw ImageError(0, "no such image (a new image needs --card TYPE to say what it holds)", given.image);
        if (model_known && !given.save_image && !file_exists(given.image))
            throw ImageError(0, "no such image (give --save to create it)", given.image);
        image_file = std::make_unique<ImageFile>(given.image, model_known && given.save_image);
        if (!model_known) choices.push_back(parse_card_choice(image_file->image().type));
    }

    for (size_t i = 0; i < choices.size(); ++i) {
        Slot slot;
        if (i == image_for) {
            slot.file = std::move(image_file);
            slot.card = make_card(choices[i], *slot.file);
            slot.save = given.save_image;
        } else if (choices[i].takes_image() && !choices[i].argument.empty()) {
            // TYPE=IMAGE: the card lives in that file. Held for the whole
            // run: a parallel run on the same card waits, so neither loses
            // the other's changes or attempts.
            slot.file = std::make_unique<ImageFile>(choices[i].argument, given.create_named);
            slot.card = make_card(choices[i], *slot.file);
            slot.save = given.save_named;
        } else {
            slot.card = make_card(choices[i]);
        }
        slots_.push_back(std::move(slot));
    }

    int processors = 0, contacts = 0;
    for (const Slot& s : slots_) (s.card->is_processor() ? processors : contacts)++;
    if (processors > 1) throw std::invalid_argument("two processor cards: the reader has one processor-card slot");
    if (contacts > 1) throw std::invalid_argument("two memory cards: the reader has one set of memory-card contacts");
    bool any_saved = false;
    for (const Slot& s : slots_) any_saved = any_saved || s.save;
    if (given.save_image && !any_saved)
        throw std::invalid_argument("--save needs a card with an image (--card TYPE=IMAGE or --image FILE)");
}

void ReaderSetup::insert(Firmware& firmware) {
    for (Slot& s : slots_) s.card->insert(firmware);
}

void ReaderSetup::remove(Firmware& firmware) {
    for (Slot& s : slots_) s.card->remove(firmware);
}

std::vector<ReaderSetup::Saved> ReaderSetup::save(Firmware& firmware) {
    std::vector<Saved> out;
    for (Slot& s : slots_) {
        if (!s.save) continue;
        Saved saved;
        saved.path = s.file->path();
        try {
            saved.written = s.file->save(s.card->to_image(firmware));
        } catch (const std::exception& e) {
            saved.failure = e.what();
        }
        out.push_back(std::move(saved));
    }
    return out;
}

}  // namespace tarniv::emu
