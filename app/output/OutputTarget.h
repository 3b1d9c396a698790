// SPDX-License-Identifier: MIT
// What an output path names, found before anything is written: the program's own standard
// output, a pipe, a FIFO, a terminal, a device or a regular file. Each is written its own way:
// a regular file through a temporary file put in its place, the rest straight into.
#pragma once

#include <sys/types.h>

#include <string>

namespace varnex::app {

enum class OutputKind {
    StandardOutput, // "-", /dev/stdout, /dev/fd/1, or any path to the file standard output is open on
    StandardError,  // a path to the file standard error is open on (a terminal is Terminal instead)
    Pipe,           // a pipe or socket reached through /dev/fd or /proc/self/fd
    Fifo,           // a named pipe
    Terminal,
    Device,         // any other device (/dev/null, /dev/full), which takes any number of writers
    File,           // a regular file, or nothing yet (exists false)
    Folder,
};

struct OutputTarget {
    OutputKind kind = OutputKind::File;
    bool exists = false;
    dev_t device = 0; // st_dev and st_ino of what it names, when it exists
    ino_t inode = 0;
};

// What `path` names now (links followed), compared with the program's standard output and
// standard error as they are open right now. Opens nothing.
OutputTarget ResolveOutput(const std::string& path);

// Whether two targets are one open file (both exist and share st_dev and st_ino).
bool SameTarget(const OutputTarget& a, const OutputTarget& b);

// Whether two of the program's descriptors are open on one file (st_dev and st_ino).
bool SameOpenFile(int fd, int otherFd);

// Whether bytes for the target are written straight into it rather than into a temporary file.
inline bool WrittenStraight(OutputKind kind) { return kind != OutputKind::File && kind != OutputKind::Folder; }

} // namespace varnex::app
