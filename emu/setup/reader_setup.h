// SPDX-License-Identifier: MIT
// A virtual reader's cards as a command line chose them: the choices, the
// reader's slots, the cards in them, the image files they live in, and their
// saving. tarniv-emu and the tool's --virtual reader both assemble their
// cards here, so the rules for images (which card an image belongs to, when a
// missing one may be made, which are written back) exist once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emu/cards/image_file.h"
#include "emu/cards/registry.h"
#include "emu/firmware/firmware.h"
#include "emu/link/pty_server.h"

namespace tarniv::emu {

struct ReaderChoices {
    std::vector<std::string> cards;  // "TYPE" or "TYPE=ARG" each, as given (--card)
    // An image for the first card that keeps an image and names none; without
    // such a card, the image's own type line picks the model. "" for none.
    std::string image;
    bool save_image = false;    // that image is written back, and may be missing (a fresh card)
    bool create_named = true;   // a TYPE=IMAGE file may be missing (a fresh card, made on saving)
    bool save_named = true;     // TYPE=IMAGE files are written back
    // Told the image's path when another run holds it and the wait for it begins.
    std::function<void(const std::string& path)> on_wait;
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
    // Which cards a save writes. A card with codes, counters, fuses or
    // protection (every model but the plain data stores) is "guarded": what
    // it spends or burns must be on disk before the reply that shows it.
    enum class Which { kAll, kGuarded, kDataOnly };
    // Writes back every card that is kept in a file and changed, in the order
    // they were chosen; one that fails does not stop the others. Safe from
    // several threads (one save at a time).
    std::vector<Saved> save(Firmware& firmware, Which which = Which::kAll);
    // Whether any card of that kind is written back at all.
    bool saves_any(Which which) const;

private:
    struct Slot {
        std::unique_ptr<VirtualCard> card;
        std::unique_ptr<ImageFile> file;
        bool save = false;
        bool guarded = true;
    };
    std::vector<Slot> slots_;
    std::mutex save_mutex_;
};

// Keeps a reader's cards on disk while it serves, so that a reader killed
// at any moment loses nothing its client was told: wraps the responder the
// link serves. After each command, before its reply goes out, every guarded
// card that changed is saved (a spent attempt, a burnt fuse, a changed code
// are on disk before the client can learn of them); a card that cannot be
// saved gets no reply at all. The plain data stores (EEPROMs, DataFlash, the
// processor card's file) are saved within kDataDelay of a change and when the
// client closes the port, so a whole-card write does not pay for a save per
// command.
class KeptReader : public Responder {
public:
    static constexpr std::chrono::milliseconds kDataDelay{500};
    // `failed` hears why a save failed, on the thread that tried it.
    KeptReader(Responder& inner, ReaderSetup& setup, Firmware& firmware,
               std::function<void(const ReaderSetup::Saved&)> failed);
    ~KeptReader() override;
    KeptReader(const KeptReader&) = delete;
    KeptReader& operator=(const KeptReader&) = delete;

    Response respond(const Bytes& command) override;
    void port_closed() override;

private:
    bool save(ReaderSetup::Which which);
    void flush_data();

    Responder& inner_;
    ReaderSetup& setup_;
    Firmware& firmware_;
    std::function<void(const ReaderSetup::Saved&)> failed_;
    const bool guarded_ = false, data_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool dirty_ = false, stopping_ = false;
    std::chrono::steady_clock::time_point dirty_since_;
    std::thread flusher_;
};

}  // namespace tarniv::emu
