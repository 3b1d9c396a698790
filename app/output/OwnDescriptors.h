// SPDX-License-Identifier: MIT
// The program's own copies of standard output and error, which must hold whatever plug-in code
// does to descriptors: each is known by what it refers to (st_dev and st_ino), checked before the
// program writes through it, and put back on its number from the descriptor it copies when it was
// closed or replaced; and a regular file cut below where it is written (ftruncate) is written on
// at its new end, never after a gap of NUL bytes.
#pragma once

#include <string>

namespace varnex::app {

// Records `fd` as the program's copy of `source` (1 or 2), as it refers now. [main thread]
void KeepOwnDescriptor(int fd, int source);

// Checks `fd` (one recorded by KeepOwnDescriptor; any other is only checked for being cut) and
// mends what it can; says what it found ("standard output (a file) was truncated to 0 bytes,
// below the 1200 written; ..."), empty when nothing. [the thread that writes through it]
std::string CheckOwnDescriptor(int fd);

// When `fd` is a regular file whose size is below its offset (another writer cut it short),
// moves the offset to the end, so that the next write leaves no gap, and says so ("truncated
// to 0 bytes, below the 262144 written; ..."); else empty.
std::string MendCutFile(int fd);

} // namespace varnex::app
