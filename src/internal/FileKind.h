// SPDX-License-Identifier: MIT
// What kind of file a path is, in the words the host's and the program's error lines use.
// Internal to libvarnex and the program.
#pragma once

#include <sys/stat.h>

namespace varnex {

// What a file that is not a regular one is, for error lines such as "it is a FIFO, not a regular
// file": "a folder", "a character device", "a block device", "a FIFO", "a socket", else "a
// special file". `mode` is a stat() st_mode. The text is static.
inline const char* FileKindName(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

} // namespace varnex
