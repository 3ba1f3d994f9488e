#include "emu/files/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarniv::emu {

ReplaceError::ReplaceError(bool made_temporary, int error_number)
    : std::runtime_error(std::strerror(error_number)), made_temporary(made_temporary), error_number(error_number) {}

int replace_file(const std::string& target, std::string_view contents, const ReplaceOptions& options) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = (dir == "/" ? "" : dir) + "/" + base + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw ReplaceError(false, errno);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto fail = [&] {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        throw ReplaceError(true, error);
    };
    if (options.lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) fail();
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
