// SPDX-License-Identifier: MIT
// The process state around plug-in code: taken once, compared and restored after plug-in code ran.
#include "ProcessGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

namespace varnex::detail {

namespace {

using internal::Change;
using internal::ProcessSnapshot;

std::string ErrorText() { return std::strerror(errno); }

bool SameFile(int fd, dev_t device, ino_t inode) {
    struct stat info = {};
    return ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

} // namespace

ProcessGuard::ProcessGuard() : folderFd_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    adoptRuntime();
    adoptKernelState();
    adoptTerminalModes();
    reference_ = reader_.take(kWatched | internal::kFolderPath);
    // The folder is known by the handle the host keeps on it: it is the one put back.
    struct stat folder = {};
    reference_.folderKnown = folderFd_ >= 0 && ::fstat(folderFd_, &folder) == 0;
    if (reference_.folderKnown) {
        reference_.folderDevice = folder.st_dev;
        reference_.folderInode = folder.st_ino;
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (reference_.standard[static_cast<std::size_t>(fd)].open) {
            duplicates_[static_cast<std::size_t>(fd)] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
    }
}

ProcessGuard::~ProcessGuard() {
    for (const int fd : duplicates_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (folderFd_ >= 0) {
        ::close(folderFd_);
    }
}

bool ProcessGuard::runtimeChanged() const {
    if (!(ReadFloatControl() == runtime_.floating)) {
        return true;
    }
    const char* name = std::setlocale(LC_ALL, nullptr);
    return name == nullptr || runtime_.cLocale != name || ::uselocale(static_cast<locale_t>(nullptr)) != runtime_.threadLocale ||
           !(std::locale() == cppLocale_);
}

std::vector<std::string> ProcessGuard::restore(bool runtime) {
    std::vector<std::string> changes;
    restoreTimers(changes);
    // The limits early: the rest of the check may need to open a descriptor (a lowered
    // RLIMIT_NOFILE would refuse it).
    restoreLimits(changes);
    for (std::string& change : runtime ? restoreRuntime() : std::vector<std::string>()) {
        changes.push_back(std::move(change));
    }
    // The guard's own copies first: putting a standard descriptor back takes them.
    restoreOwnDescriptors(changes);
    ProcessSnapshot now = reader_.take(kWatched);
    for (const Change& change : internal::Compare(reference_, now)) {
        if (change.fact == internal::kFolder) {
            now.folder = internal::CurrentFolder(); // for the message; read only when it moved
        }
        // Told before it is put back: a replaced descriptor is named by what it refers to now.
        std::string told = internal::Describe(change, reference_, now, internal::Voice::Guard);
        told += change.fact == internal::kStandardDescriptors ? putBackDescriptor(change, now) : putBack(change);
        changes.push_back(std::move(told));
    }
    mendCutOutputs(changes);
    if (runtime) {
        restoreTerminalModes(changes);
    }
    return changes;
}

std::string ProcessGuard::putBack(const Change& change) {
    switch (change.fact) {
    case internal::kSignals: {
        const std::uint64_t failed = internal::RestoreSignals(reference_, change.signals);
        if (failed == 0) {
            return "; restored";
        }
        return "; could not restore " + internal::SignalList(failed);
    }
    case internal::kSignalMask:
        return putBackMask(change);
    case internal::kUmask:
        internal::RestoreUmask(reference_);
        return "; restored";
    case internal::kFolder:
        return putBackFolder();
    default:
        return {};
    }
}

// A signal the plug-in left pending under its mask is delivered as soon as the mask is put back.
// One that the process raises on itself (a broken pipe, a timer, a limit) and whose reference
// disposition is the default would end the host there: it is dropped (setting it ignored discards
// it) and told. Any other pending signal is delivered to the host's handling as it should be.
std::string ProcessGuard::putBackMask(const internal::Change& change) {
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    std::uint64_t dropped = 0;
    for (const int signal : {SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF, SIGXFSZ, SIGXCPU}) {
        const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
        const internal::Disposition& was = reference_.signals[static_cast<std::size_t>(signal)];
        if ((change.signals & bit) != 0 && sigismember(&pending, signal) == 1 && was.handling == internal::Handling::Default) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(signal, &ignore, nullptr);
            dropped |= bit;
        }
    }
    const bool restored = internal::RestoreSignalMask(reference_);
    internal::RestoreSignals(reference_, dropped);
    std::string told = restored ? "; restored" : "; could not restore the mask";
    if (dropped != 0) {
        told += " (" + internal::SignalList(dropped) + " was left pending and would have ended the process: dropped)";
    }
    return told;
}

std::string ProcessGuard::putBackFolder() {
    if (!SameFile(folderFd_, reference_.folderDevice, reference_.folderInode)) {
        return "; could not restore it: the host's handle on the folder was closed";
    }
    if (::fchdir(folderFd_) != 0) {
        return "; could not restore it: " + ErrorText();
    }
    return "; restored";
}

std::string ProcessGuard::putBackDescriptor(const Change& change, const ProcessSnapshot& now) {
    const int fd = change.descriptor;
    const internal::StandardDescriptor& was = reference_.standard[static_cast<std::size_t>(fd)];
    const internal::StandardDescriptor& is = now.standard[static_cast<std::size_t>(fd)];
    const int duplicate = duplicates_[static_cast<std::size_t>(fd)];
    // The access mode of an open descriptor cannot be set (F_SETFL ignores it): a descriptor of
    // the same file opened another way is replaced by the host's copy, as another file is.
    const bool replaced = !is.open || is.device != was.device || is.inode != was.inode ||
                          (is.flags & O_ACCMODE) != (was.flags & O_ACCMODE);
    if (replaced && !SameFile(duplicate, was.device, was.inode)) {
        return "; could not restore it: the host's copy was closed";
    }
    if (replaced && ::dup2(duplicate, fd) < 0) {
        return "; could not restore it: " + ErrorText();
    }
    if (::fcntl(fd, F_GETFL) != was.flags && ::fcntl(fd, F_SETFL, was.flags) != 0) {
        return "; could not restore its flags: " + ErrorText();
    }
    // Told as restored only when it is.
    if (const int flags = ::fcntl(fd, F_GETFL); flags != was.flags) {
        return "; could not restore its flags (they are " + std::to_string(flags) + ", they were " +
               std::to_string(was.flags) + ")";
    }
    return "; restored";
}

void ProcessGuard::adopt() {
    adoptRuntime();
    adoptKernelState();
    adoptTerminalModes();
    ProcessSnapshot now = reader_.take(kWatched);
    const bool sameFolder = reference_.folderKnown && now.folderKnown && now.folderDevice == reference_.folderDevice &&
                            now.folderInode == reference_.folderInode &&
                            SameFile(folderFd_, reference_.folderDevice, reference_.folderInode);
    now.folderKnown = sameFolder;
    now.folder = reference_.folder;
    if (!sameFolder) {
        const int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            if (folderFd_ >= 0 && SameFile(folderFd_, reference_.folderDevice, reference_.folderInode)) {
                ::close(folderFd_);
            }
            folderFd_ = fd;
            now.folderKnown = true;
            if (std::string path = internal::CurrentFolder(); !path.empty()) {
                now.folder = std::move(path);
            }
        }
    }
    for (int fd = 0; fd < 3; ++fd) {
        const internal::StandardDescriptor& is = now.standard[static_cast<std::size_t>(fd)];
        const internal::StandardDescriptor& was = reference_.standard[static_cast<std::size_t>(fd)];
        int& duplicate = duplicates_[static_cast<std::size_t>(fd)];
        const bool ownCopy = duplicate >= 0 && SameFile(duplicate, was.device, was.inode);
        if (is.open && was.open && is.device == was.device && is.inode == was.inode && ownCopy) {
            continue;
        }
        if (ownCopy) {
            ::close(duplicate);
        }
        duplicate = is.open ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
    }
    now.facts |= internal::kFolderPath;
    reference_ = std::move(now);
}

} // namespace varnex::detail
