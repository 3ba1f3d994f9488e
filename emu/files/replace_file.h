// SPDX-License-Identifier: MIT
// Replacing a file whole, so that whoever reads it meets either the old
// contents or the new ones, never a mixture, and a power cut loses neither.
// The card images of the virtual reader and the tool's output files both go
// this way.
#pragma once

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarniv::emu {

struct ReplaceOptions {
    mode_t mode = 0600;                   // the new file's permissions
    const struct stat* owner = nullptr;   // the file replaced: its owner and group are kept where the system allows
    bool lock = false;                    // the new file is locked (exclusive flock) before it takes the name
    bool mode_required = true;            // false: a file system that refuses the mode keeps its own
};

// Why a replacement failed; what() is the system's reason. The file replaced
// is untouched and no temporary is left.
struct ReplaceError : std::runtime_error {
    ReplaceError(bool made_temporary, int error_number);
    bool made_temporary;  // false: no temporary could be made beside the file (the directory refused)
    int error_number;     // errno
};

// Writes `contents` to a unique temporary beside `target` (a path with its
// symlinks already resolved: the rename replaces whatever is at it), flushes
// it, renames it over `target`, then flushes the directory so the rename
// itself is kept. The temporary is created exclusively, so a symlink planted at
// a guessed name is never followed. Returns the new file's descriptor, still
// open (holding the lock when asked for one): the caller closes it.
int replace_file(const std::string& target, std::string_view contents, const ReplaceOptions& options);

// Removes the temporaries a replacement of `target` left behind when its
// process died before the rename: names of replace_file's own pattern beside
// `target`, regular files only, and never one that another process holds
// locked (a replacement under way). Call it holding whatever keeps other
// writers of `target` away. Returns how many went.
int remove_stale_temporaries(const std::string& target);

// The permissions a new file gets: 0666 less the process's umask.
mode_t new_file_mode();

}  // namespace tarniv::emu
