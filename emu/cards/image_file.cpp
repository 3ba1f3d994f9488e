// SPDX-License-Identifier: MIT
#include "emu/cards/image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "emu/files/replace_file.h"

namespace tarniv::emu {

namespace {

std::string errno_text() { return std::strerror(errno); }

// The file a path names, symlinks followed (a missing file: the path with its
// directory resolved). A symlink to nothing is refused: saving would replace
// the link, not create its target.
std::string resolve(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) != nullptr) return buffer;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw ImageError(0, "a symbolic link to nothing", path);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::realpath(dir.c_str(), buffer) == nullptr) throw ImageError(0, errno_text(), path);
    return std::string(buffer) + (std::string(buffer) == "/" ? "" : "/") + base;
}

// Replaces the image file at `target` (`shown` in messages) with `text`.
int replace_image(const std::string& shown, const std::string& target, const std::string& text,
                  const ReplaceOptions& options) {
    try {
        return replace_file(target, text, options);
    } catch (const ReplaceError& e) {
        throw ImageError(0, std::string("cannot save: ") + e.what(), shown);
    }
}

}  // namespace

CardImage load_card_image(const std::string& path) {
    std::ifstream in(path);
    struct stat st;
    if (!in || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw ImageError(0, "cannot read " + path);
    return parse_card_image(in);
}

void save_card_image(const std::string& path, const CardImage& image) {
    const std::string target = resolve(path);
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    ReplaceOptions options;
    options.mode = exists ? (st.st_mode & 07777) : new_file_mode();
    options.owner = exists ? &st : nullptr;
    ::close(replace_image(path, target, format_card_image(image), options));
}

// ---- ImageFile ----

ImageFile::ImageFile(const std::string& path, bool create, std::chrono::milliseconds wait,
                     const std::function<void()>& waiting)
    : path_(path) {
    target_ = resolve(path);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool told = false;
    for (;;) {
        placeholder_ = false;
        int fd = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            if (!create) throw ImageError(0, "no such image", path);
            fd = ::open(target_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) continue;  // another run made it first
            if (fd < 0) throw ImageError(0, "cannot create: " + errno_text(), path);
            placeholder_ = true;
        } else if (fd < 0) {
            throw ImageError(0, "cannot read: " + errno_text(), path);
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw ImageError(0, "not a card image file", path);
        }
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                const std::string reason = errno_text();
                ::close(fd);
                throw ImageError(0, "cannot lock: " + reason, path);
            }
            if (!told && waiting) waiting();
            told = true;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                throw ImageError(0, "in use by another run (still busy after " + std::to_string(wait.count() / 1000) + " s)",
                                 path);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The run before may have replaced or removed the file while this one
        // waited: then the lock is on a file nobody will read again.
        struct stat now;
        if (::fstat(fd, &st) == 0 && ::stat(target_.c_str(), &now) == 0 && st.st_ino == now.st_ino &&
            st.st_dev == now.st_dev) {
            // Holding the image, no other run saves it now: a temporary of
            // its name is a killed save's (one still locked is left alone).
            remove_stale_temporaries(target_);
            if (st.st_size == 0 && create) {  // a fresh card (perhaps a crashed run's empty file)
                fd_ = fd;
                break;
            }
            std::string text;
            char buffer[8192];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    const std::string reason = errno_text();
                    ::close(fd);
                    throw ImageError(0, "cannot read: " + reason, path);
                }
                if (n == 0) break;
                text.append(buffer, static_cast<size_t>(n));
            }
            std::istringstream in(text);
            try {
                loaded_ = parse_card_image(in);
            } catch (const ImageError& e) {
                ::close(fd);
                throw e.in_file(path);
            }
            fd_ = fd;
            exists_ = true;
            break;
        }
        ::close(fd);
    }
}

ImageFile::~ImageFile() {
    if (fd_ < 0) return;
    if (placeholder_ && !saved_) {
        struct stat mine, there;
        if (::fstat(fd_, &mine) == 0 && ::stat(target_.c_str(), &there) == 0 && mine.st_ino == there.st_ino &&
            there.st_size == 0)
            ::unlink(target_.c_str());
    }
    ::close(fd_);  // releases the lock
}

void ImageFile::set_baseline(const CardImage& image) { baseline_ = format_card_image(image); }

bool ImageFile::save(const CardImage& image) {
    const std::string plain = format_card_image(image);
    if (baseline_ && plain == *baseline_) return false;
    CardImage out = image;
    if (exists_) out.keep_comments_of(loaded_);
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw ImageError(0, "cannot save: " + errno_text(), path_);
    // The new file is locked before it takes the name, so no other run can
    // take it in between; the lock on the old file goes with it.
    ReplaceOptions options;
    options.mode = st.st_mode & 07777;
    options.owner = &st;
    options.lock = true;
    const int fd = replace_image(path_, target_, format_card_image(out), options);
    ::close(fd_);
    fd_ = fd;
    saved_ = true;
    baseline_ = plain;
    return true;
}

}  // namespace tarniv::emu
