// SPDX-License-Identifier: MIT
// Telling what an output path names by its st_mode and by st_dev/st_ino against descriptors 1 and 2.
#include "OutputTarget.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace varnex::app {

namespace {

// Terminal devices by their major number: the virtual consoles and serial lines (4), /dev/tty and
// /dev/console (5), and the pseudo-terminals (136 to 143).
bool IsTerminalDevice(const struct stat& info) {
    if (!S_ISCHR(info.st_mode)) {
        return false;
    }
    const unsigned int group = major(info.st_rdev);
    return group == 4 || group == 5 || (group >= 136 && group <= 143);
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A device other than a terminal takes any number of writers: /dev/null named twice is no clash.
bool SharedDevice(const struct stat& info) {
    return (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) && !IsTerminalDevice(info);
}

OutputKind KindOf(const std::string& path, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
        return OutputKind::Folder;
    }
    if (S_ISREG(info.st_mode)) {
        return OutputKind::File;
    }
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        // A named pipe has a place in the file system; a pipe reached through /proc/self/fd has
        // none ("pipe:[1234]"), and neither has a socket.
        char resolved[PATH_MAX];
        return S_ISFIFO(info.st_mode) && realpath(path.c_str(), resolved) != nullptr ? OutputKind::Fifo : OutputKind::Pipe;
    }
    return IsTerminalDevice(info) ? OutputKind::Terminal : OutputKind::Device;
}

} // namespace

OutputTarget ResolveOutput(const std::string& path) {
    OutputTarget target;
    struct stat out {};
    const bool outOpen = fstat(fileno(stdout), &out) == 0;
    if (path == "-") {
        target.kind = OutputKind::StandardOutput;
        target.exists = outOpen;
        target.device = out.st_dev;
        target.inode = out.st_ino;
        return target;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return target; // a file to be made (or one the open will say why it cannot be)
    }
    target.exists = true;
    target.device = info.st_dev;
    target.inode = info.st_ino;
    target.kind = KindOf(path, info);
    struct stat err {};
    if (target.kind != OutputKind::Folder && !SharedDevice(info)) {
        if (outOpen && SameInode(info, out)) {
            target.kind = OutputKind::StandardOutput;
        } else if (fstat(fileno(stderr), &err) == 0 && SameInode(info, err) && !IsTerminalDevice(info)) {
            target.kind = OutputKind::StandardError;
        }
    }
    return target;
}

bool SameTarget(const OutputTarget& a, const OutputTarget& b) {
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

bool SameOpenFile(int fd, int otherFd) {
    struct stat a {};
    struct stat b {};
    return fstat(fd, &a) == 0 && fstat(otherFd, &b) == 0 && SameInode(a, b);
}

} // namespace varnex::app
