// SPDX-License-Identifier: MIT
// The process's own descriptors on a device, for tests that make the OS
// refuse to close a port the library holds.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <string>

namespace tarniv::test {

// Descriptors of this process whose file is `path` (links resolved).
inline std::set<int> descriptors_on(const std::string& path) {
    std::set<int> found;
    char target[PATH_MAX];
    if (realpath(path.c_str(), target) == nullptr) return found;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return found;
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || fd == own) continue;
        char link[PATH_MAX];
        const ssize_t n = readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        if (target == std::string(link)) found.insert(static_cast<int>(fd));
    }
    closedir(dir);
    return found;
}

// Closes the one descriptor on `path` opened since `before` was taken; false
// when there is not exactly one.
inline bool close_new_descriptor(const std::string& path, const std::set<int>& before) {
    std::set<int> now = descriptors_on(path);
    int fresh = -1, count = 0;
    for (int fd : now)
        if (before.count(fd) == 0) fresh = fd, ++count;
    return count == 1 && ::close(fresh) == 0;
}

}  // namespace tarniv::test
