// SPDX-License-Identifier: MIT
#include "emu/setup/reader_setup.h"

#include <sys/stat.h>

#include <stdexcept>

namespace tarniv::emu {

namespace {

// The models that hold nothing but data: no code, counter, fuse or
// protection bit that a lost save could give back.
bool data_only(const CardChoice& choice) {
    // A model missing from this list counts as guarded, so a newly added one is saved before each
    // reply until it is named here.
    static const char* const kModels[] = {"24c16", "24c64", "dataflash", "processor"};
    for (const char* m : kModels)
        if (choice.model->name == m) return true;
    return false;
}

// stat() follows symbolic links, so a link that leads nowhere counts as missing, as does a path
// that cannot be searched.
bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

ReaderSetup::ReaderSetup(const ReaderChoices& given) {
    // Every choice is checked before any file is touched.
    std::vector<CardChoice> choices;
    for (const std::string& text : given.cards) choices.push_back(parse_card_choice(text));
    // The callback holds `given` by reference and is valid only while the caller's choices live;
    // the path is copied into it.
    auto waiting_for = [&given](const std::string& path) -> std::function<void()> {
        if (!given.on_wait) return nullptr;
        return [&given, path] { given.on_wait(path); };
    };

    // The image goes to the first card that keeps an image and names none;
    // without one, the image's own type line picks the model.
    std::unique_ptr<ImageFile> image_file;
    // One past the last choice means that no card takes the image.
    size_t image_for = choices.size();
    if (!given.image.empty()) {
        for (size_t i = 0; i < choices.size() && image_for == choices.size(); ++i)
            if (choices[i].takes_image() && choices[i].argument.empty()) image_for = i;
        const bool model_known = image_for < choices.size();
        if (!model_known && !file_exists(given.image))
            throw ImageError(0, "no such image (a new image needs --card TYPE to say what it holds)", given.image);
        if (model_known && !given.save_image && !file_exists(given.image))
            throw ImageError(0, "no such image (give --save to create it)", given.image);
        image_file = std::make_unique<ImageFile>(given.image, model_known && given.save_image, ImageFile::kDefaultWait,
                                                 waiting_for(given.image));
        // The new choice lands exactly at image_for: with two cards given, image_for is 2 and this
        // becomes choices[2], so the loop below hands it the image.
        if (!model_known) choices.push_back(parse_card_choice(image_file->image().type));
    }

    for (size_t i = 0; i < choices.size(); ++i) {
        Slot slot;
        slot.guarded = !data_only(choices[i]);
        if (i == image_for) {
            slot.file = std::move(image_file);
            slot.card = make_card(choices[i], *slot.file);
            slot.save = given.save_image;
        } else if (choices[i].takes_image() && !choices[i].argument.empty()) {
            // TYPE=IMAGE: the card lives in that file. Held for the whole
            // run: a parallel run on the same card waits, so neither loses
            // the other's changes or attempts.
            slot.file = std::make_unique<ImageFile>(choices[i].argument, given.create_named, ImageFile::kDefaultWait,
                                                    waiting_for(choices[i].argument));
            slot.card = make_card(choices[i], *slot.file);
            slot.save = given.save_named;
        } else {
            // No file and save left false: this card's changes end with the run.
            slot.card = make_card(choices[i]);
        }
        slots_.push_back(std::move(slot));
    }

    int processors = 0, contacts = 0;
    // The conditional picks which counter is incremented; one card of each kind gives 1 and 1 and
    // passes.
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

bool ReaderSetup::saves_any(Which which) const {
    // For kDataOnly the right-hand side is false, so unguarded slots match; for kGuarded it is
    // true.
    for (const Slot& s : slots_)
        if (s.save && (which == Which::kAll || s.guarded == (which == Which::kGuarded))) return true;
    return false;
}

std::vector<ReaderSetup::Saved> ReaderSetup::save(Firmware& firmware, Which which) {
    std::lock_guard<std::mutex> lock(save_mutex_);
    std::vector<Saved> out;
    for (Slot& s : slots_) {
        // Must come before any use of s.file, which is null for a card without an image.
        if (!s.save) continue;
        if (which != Which::kAll && s.guarded != (which == Which::kGuarded)) continue;
        Saved saved;
        saved.path = s.file->path();
        // Caught per card, so the failure is reported in its own entry and the remaining slots
        // still get their turn.
        try {
            saved.written = s.file->save(s.card->to_image(firmware));
        } catch (const std::exception& e) {
            saved.failure = e.what();
        }
        out.push_back(std::move(saved));
    }
    return out;
}

// ---- KeptReader ----

KeptReader::KeptReader(Responder& inner, ReaderSetup& setup, Firmware& firmware,
                       std::function<void(const ReaderSetup::Saved&)> failed)
    : inner_(inner),
      setup_(setup),
      firmware_(firmware),
      failed_(std::move(failed)),
      guarded_(setup.saves_any(ReaderSetup::Which::kGuarded)),
      data_(setup.saves_any(ReaderSetup::Which::kDataOnly)) {
    // Started in the body, once every member the thread uses has been initialised.
    if (data_) flusher_ = std::thread([this] { flush_data(); });
}

// The flag is set under the mutex so that the flusher cannot miss it between testing its condition
// and going to sleep. The thread leaves without a last save, so the owner calls
// ReaderSetup::save() for pending data, as serve() does at its end.
KeptReader::~KeptReader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable()) flusher_.join();
}

// Runs on the serving thread or on the flusher, so failed_ must cope with calls from both.
bool KeptReader::save(ReaderSetup::Which which) {
    bool ok = true;
    for (const ReaderSetup::Saved& s : setup_.save(firmware_, which))
        if (!s.failure.empty()) {
            ok = false;
            if (failed_) failed_(s);
        }
    return ok;
}

Response KeptReader::respond(const Bytes& command) {
    Response reply = inner_.respond(command);
    // A reply that would show a change the disk does not hold is not sent:
    // to the client the reader fell silent, and the change is tried again
    // with the next command and at exit.
    if (guarded_ && !save(ReaderSetup::Which::kGuarded)) return {};
    // Every command marks the data as dirty, whether it changed a card or not. The time is taken
    // only at the first mark: commands at 0, 200 and 400 ms are saved together at about 500 ms,
    // and a steady stream cannot keep pushing the save back.
    if (data_) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!dirty_) {
            dirty_ = true;
            dirty_since_ = std::chrono::steady_clock::now();
            wake_.notify_all();
        }
    }
    return reply;
}

void KeptReader::port_closed() {
    inner_.port_closed();
    if (data_) {
        // Cleared before the save, so that a mark set later survives; a flusher already waiting
        // finds nothing to do.
        std::lock_guard<std::mutex> lock(mutex_);
        dirty_ = false;
    }
    save(ReaderSetup::Which::kAll);
}

void KeptReader::flush_data() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || dirty_; });
        if (stopping_) return;
        // Only stopping ends this wait early; a new command does not.
        if (wake_.wait_until(lock, dirty_since_ + kDataDelay, [&] { return stopping_; })) return;
        // The port may have closed meanwhile. With a command at 0 ms, a close at 100 and another
        // command at 200, the flag is set again and the save comes at 500, early but harmless.
        if (!dirty_) continue;
        // Cleared before the save and saved without the lock: a command can mark new data while
        // the disk is busy, and that mark brings another round.
        dirty_ = false;
        lock.unlock();
        save(ReaderSetup::Which::kDataOnly);
        lock.lock();
    }
}

}  // namespace tarniv::emu
