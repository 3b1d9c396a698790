// SPDX-License-Identifier: MIT
// The program's own copies of descriptors 1 and 2, checked before each write (OwnDescriptors.h).
#include "OwnDescriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

namespace varnex::app {

namespace {

struct OwnCopy {
    int fd = -1;
    int source = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// One slot per source, indexed by source - 1 (0 for standard output, 1 for standard error); a slot
// whose fd is -1 was never recorded, and recording the same source again replaces its slot.
OwnCopy gCopies[2];

std::string Number(long long value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

const char* NameOf(int source) { return source == 1 ? "standard output" : "standard error"; }

bool Refers(int fd, dev_t device, ino_t inode) {
    struct stat info = {};
    return fd >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

// The copy put back on its own number (the program's streams hold the number): whatever plug-in
// code put there after closing the program's copy is let go.
std::string Mended(const OwnCopy& copy) {
    const std::string what = "the program's copy of " + std::string(NameOf(copy.source)) + " (descriptor " +
                             Number(copy.fd) + ") was closed or replaced by plug-in code; ";
    // The copy is made again only while the source still refers to the recorded file; otherwise
    // the streams would silently write into whatever now holds descriptor 1 or 2.
    if (!Refers(copy.source, copy.device, copy.inode)) {
        return what + "it cannot be made again: descriptor " + Number(copy.source) + " is no longer what it was";
    }
    // dup3 closes whatever plug-in code put on copy.fd and sets close-on-exec on the new copy.
    if (::dup3(copy.source, copy.fd, O_CLOEXEC) != copy.fd) {
        return what + "it cannot be made again";
    }
    return what + "copied again from descriptor " + Number(copy.source);
}

} // namespace

void KeepOwnDescriptor(int fd, int source) {
    struct stat info = {};
    // Only sources 1 and 2 are kept; a descriptor fstat cannot read leaves the slot as it was.
    if ((source != 1 && source != 2) || ::fstat(fd, &info) != 0) {
        return;
    }
    gCopies[source - 1] = OwnCopy{fd, source, info.st_dev, info.st_ino};
}

std::string CheckOwnDescriptor(int fd) {
    std::string found;
    for (const OwnCopy& copy : gCopies) {
        // A descriptor matching neither slot skips this and is only checked for being cut below.
        if (copy.fd >= 0 && copy.fd == fd && !Refers(copy.fd, copy.device, copy.inode)) {
            found = Mended(copy);
        }
    }
    // Runs even after a mend, so one message can name both, joined by "; ".
    if (std::string cut = MendCutFile(fd); !cut.empty()) {
        const OwnCopy* copy = fd == gCopies[0].fd ? &gCopies[0] : fd == gCopies[1].fd ? &gCopies[1] : nullptr;
        found += (found.empty() ? "" : "; ") + std::string(copy != nullptr ? NameOf(copy->source) : "the output") +
                 " (a file) was " + cut;
    }
    return found;
}

std::string MendCutFile(int fd) {
    struct stat info = {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    // Nothing was cut when the offset is within the file; a failed lseek gives -1, which also
    // lands here. Example: offset 1200 and size 0 seeks to 0, so the next write leaves no
    // 1200-byte gap of NULs.
    if (offset <= info.st_size) {
        return {};
    }
    ::lseek(fd, 0, SEEK_END);
    return "truncated to " + Number(info.st_size) + " bytes, below the " + Number(offset) +
           " written; the bytes cut off are lost (what follows is written at the file's new end, with no gap)";
}

} // namespace varnex::app
