// SPDX-License-Identifier: MIT
// The files card images live in: read whole, held locked by one run, and
// replaced whole (emu/files/replace_file.h), so an image on disk is always
// either the old one or the new one, never half written, lost, or overwritten
// by a parallel run.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "emu/cards/card_image.h"

namespace tarniv::emu {

// One image file read or written in one go, without a hold on it. Loading
// throws ImageError with the line of what it refuses.
CardImage load_card_image(const std::string& path);
// Atomic: a unique temporary beside PATH (a symlinked PATH: beside its
// target), flushed to disk with PATH's permissions, renamed over it.
void save_card_image(const std::string& path, const CardImage& image);

// One run's hold on a card image file, from start to its last save: an
// exclusive lock on the file (a symlink: on its target), so that two runs on
// one card never interleave (a second run waits up to `wait`, then fails with
// a clear ImageError). A missing file is a fresh card: while the run holds it
// an empty file stands at the path, removed again when nothing was saved.
class ImageFile {
public:
    static constexpr std::chrono::milliseconds kDefaultWait{10000};
    // `create`: a missing file is allowed (a fresh card); otherwise it is an
    // ImageError ("no such image").
    // `waiting` is told once, when the file is found held by another run
    // and the wait begins (so a person sees what the pause is for).
    ImageFile(const std::string& path, bool create, std::chrono::milliseconds wait = kDefaultWait,
              const std::function<void()>& waiting = nullptr);
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    const std::string& path() const { return path_; }
    // Whether the file held an image when the run took it.
    bool exists() const { return exists_; }
    // The image as it was; ImageError "PATH: line N: reason".
    const CardImage& image() const { return loaded_; }
    // What the card looks like on disk now (the card's own image right after
    // loading): a save of the same contents writes nothing.
    void set_baseline(const CardImage& image);
    // Writes the image when it differs from the baseline (comments of the
    // loaded file kept), atomically, keeping the file's mode. Returns whether
    // it wrote; ImageError naming the file when it could not.
    bool save(const CardImage& image);

private:
    std::string path_;    // as given
    std::string target_;  // symlinks resolved
    int fd_ = -1;
    bool exists_ = false;
    bool placeholder_ = false;  // the empty file is ours
    bool saved_ = false;
    CardImage loaded_;
    std::optional<std::string> baseline_;
};

}  // namespace tarniv::emu
