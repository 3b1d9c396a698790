// SPDX-License-Identifier: MIT
// The guard's rows about descriptors beyond what the snapshot compares: the guard's own
// descriptors known by identity (its copies of 0 to 2, its handle on the working folder), standard
// output and error cut short under the host (ftruncate), and the modes of the terminal on 0 to 2.
// See ProcessGuard.h.
#include "ProcessGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

namespace varnex::detail {

namespace {

constexpr const char* kNames[] = {"standard input", "standard output", "standard error"};

std::string Number(long long value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

bool SameFile(int fd, dev_t device, ino_t inode) {
    struct stat info = {};
    return fd >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// "cleared ECHO, ICANON", "set ...": the local modes a person notices by name, then the rest.
std::string ModeChanges(const termios& was, const termios& is) {
    const std::pair<tcflag_t, const char*> local[] = {{ECHO, "ECHO"},     {ICANON, "ICANON"}, {ISIG, "ISIG"},
                                                      {IEXTEN, "IEXTEN"}, {ECHOE, "ECHOE"},   {ECHOK, "ECHOK"},
                                                      {ECHONL, "ECHONL"}, {TOSTOP, "TOSTOP"}, {NOFLSH, "NOFLSH"}};
    std::string cleared;
    std::string set;
    for (const auto& [bit, name] : local) {
        if ((was.c_lflag & bit) != 0 && (is.c_lflag & bit) == 0) {
            cleared += (cleared.empty() ? "" : ", ") + std::string(name);
        } else if ((was.c_lflag & bit) == 0 && (is.c_lflag & bit) != 0) {
            set += (set.empty() ? "" : ", ") + std::string(name);
        }
    }
    std::string told;
    if (!cleared.empty()) {
        told = "cleared " + cleared;
    }
    if (!set.empty()) {
        told += (told.empty() ? "set " : ", set ") + set;
    }
    termios rest = is;
    rest.c_lflag = was.c_lflag;
    if (!SameModes(was, rest)) {
        told += told.empty() ? "changed its input, output or control modes" : ", and changed other modes";
    }
    return told.empty() ? std::string("changed its modes") : told;
}

// tcsetattr from a background process group would stop the process (SIGTTOU): held off.
bool SetModes(int fd, const termios& modes) {
    sigset_t hold;
    sigset_t before;
    sigemptyset(&hold);
    sigaddset(&hold, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &hold, &before);
    const bool set = ::tcsetattr(fd, TCSANOW, &modes) == 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return set;
}

} // namespace

void ProcessGuard::restoreOwnDescriptors(std::vector<std::string>& changes) {
    for (int fd = 0; fd < 3; ++fd) {
        const internal::StandardDescriptor& was = reference_.standard[static_cast<std::size_t>(fd)];
        int& duplicate = duplicates_[static_cast<std::size_t>(fd)];
        if (!was.open || duplicate < 0 || SameFile(duplicate, was.device, was.inode)) {
            continue;
        }
        // The number is not the guard's any more (closed, or holding another file now): left
        // alone, and a copy made again from the descriptor when it still is what it was.
        std::string told = "closed or replaced the host's copy of " + std::string(kNames[fd]) + " (descriptor " +
                           Number(duplicate) + ")";
        duplicate = SameFile(fd, was.device, was.inode) ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
        changes.push_back(told + (duplicate >= 0 ? "; copied again" : "; could not restore it: " + std::string(kNames[fd]) +
                                                                          " itself is no longer what it was"));
    }
    if (reference_.folderKnown && folderFd_ >= 0 && !SameFile(folderFd_, reference_.folderDevice, reference_.folderInode)) {
        std::string told = "closed or replaced the host's handle on the working folder (descriptor " + Number(folderFd_) + ")";
        folderFd_ = ::open(reference_.folder.empty() ? "." : reference_.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd_ >= 0 && !SameFile(folderFd_, reference_.folderDevice, reference_.folderInode)) {
            ::close(folderFd_);
            folderFd_ = -1;
        }
        changes.push_back(told + (folderFd_ >= 0 ? "; opened again" : "; could not restore it"));
    }
}

void ProcessGuard::mendCutOutputs(std::vector<std::string>& changes) {
    for (int fd = 1; fd < 3; ++fd) {
        struct stat info = {};
        if (!reference_.standard[static_cast<std::size_t>(fd)].open || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        const off_t offset = ::lseek(fd, 0, SEEK_CUR);
        if (offset <= info.st_size) {
            continue;
        }
        // Standard output and error on one file share the offset: the second is not cut now.
        const bool mended = ::lseek(fd, 0, SEEK_END) == info.st_size;
        changes.push_back("truncated " + std::string(kNames[fd]) + " (descriptor " + Number(fd) + ", a file) to " +
                          Number(info.st_size) + " bytes, below the " + Number(offset) +
                          " written; could not restore it: the bytes cut off are lost" +
                          (mended ? " (what follows is written at the file's new end, with no gap)" : ""));
    }
}

void ProcessGuard::adoptTerminalModes() {
    terminalFd_ = -1;
    for (int fd = 0; fd < 3; ++fd) {
        struct stat info = {};
        if (::tcgetattr(fd, &terminalModes_) == 0 && ::fstat(fd, &info) == 0) {
            terminalFd_ = fd;
            terminalDevice_ = info.st_dev;
            terminalInode_ = info.st_ino;
            return;
        }
    }
}

void ProcessGuard::restoreTerminalModes(std::vector<std::string>& changes) {
    termios now = {};
    if (terminalFd_ < 0 || !SameFile(terminalFd_, terminalDevice_, terminalInode_) || ::tcgetattr(terminalFd_, &now) != 0 ||
        SameModes(now, terminalModes_)) {
        return;
    }
    termios back = {};
    const bool restored = SetModes(terminalFd_, terminalModes_) && ::tcgetattr(terminalFd_, &back) == 0 &&
                          SameModes(back, terminalModes_);
    changes.push_back("changed the modes of the terminal on " + std::string(kNames[terminalFd_]) + " (descriptor " +
                      Number(terminalFd_) + "): " + ModeChanges(terminalModes_, now) +
                      (restored ? "; restored" : "; could not restore it"));
}

} // namespace varnex::detail
