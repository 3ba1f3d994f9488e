// SPDX-License-Identifier: MIT
#include "emu/files/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarniv::emu {

ReplaceError::ReplaceError(bool made_temporary, int error_number)
    : std::runtime_error(std::strerror(error_number)), made_temporary(made_temporary), error_number(error_number) {}

namespace {

constexpr char kTemporaryMark[] = ".tmp-";
constexpr size_t kUniquePart = 6;  // mkstemp's XXXXXX

void split(const std::string& target, std::string& dir, std::string& base) {
    const size_t slash = target.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    base = slash == std::string::npos ? target : target.substr(slash + 1);
}

}  // namespace

int remove_stale_temporaries(const std::string& target) {
    std::string dir, base;
    split(target, dir, base);
    const std::string prefix = base + kTemporaryMark;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + kUniquePart || name.compare(0, prefix.size(), prefix) != 0) continue;
        bool unique_part_ok = true;
        for (size_t i = prefix.size(); i < name.size(); ++i)
            unique_part_ok = unique_part_ok && std::isalnum(static_cast<unsigned char>(name[i]));
        if (!unique_part_ok) continue;
        const std::string path = (dir == "/" ? "" : dir) + "/" + name;
        // Opened without following a link (a planted link is not ours), and
        // removed only while this process holds its lock.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st, now;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev && ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(d);
    return removed;
}

int replace_file(const std::string& target, std::string_view contents, const ReplaceOptions& options) {
    std::string dir, base;
    split(target, dir, base);
    std::string temp = (dir == "/" ? "" : dir) + "/" + base + kTemporaryMark + "XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw ReplaceError(false, errno);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto fail = [&] {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        throw ReplaceError(true, error);
    };
    // Locked from its first moment either way: that lock is how a later run
    // tells a replacement under way from a killed one's leftover.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && options.lock) fail();
    const struct stat* owner = options.owner;
    if (owner != nullptr && (owner->st_uid != ::geteuid() || owner->st_gid != ::getegid()))
        (void)!::fchown(fd, owner->st_uid, owner->st_gid);  // best effort: only the owner's group may be allowed
    if (::fchmod(fd, options.mode) != 0 && options.mode_required) fail();
    size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) fail();
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) fail();
    if (std::rename(temp.c_str(), target.c_str()) != 0) fail();
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return fd;
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace tarniv::emu
