// The process state around plug-in code: taken once, compared and restored after plug-in code ran.
#include "ProcessGuard.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varnex::detail {

namespace {

constexpr const char* kStatusPath = "/proc/thread-self/status";
constexpr const char* kDescriptorNames[] = {"standard input", "standard output", "standard error"};

// Signals no program can handle, and the ones the C library keeps for itself (between 31 and
// SIGRTMIN): it installs their handlers on first use, from plug-in code as well as the host's.
bool Skipped(int signal) { return signal == SIGKILL || signal == SIGSTOP || (signal > 31 && signal < SIGRTMIN); }

std::uint64_t Bit(int signal) { return std::uint64_t{1} << (signal - 1); }

std::string SignalName(int signal) {
    if (const char* name = sigabbrev_np(signal)) {
        return std::string("SIG") + name;
    }
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    }
    return "signal " + std::to_string(signal);
}

std::string SignalList(std::uint64_t bits) {
    std::string list;
    for (int signal = 1; signal < ProcessGuard::kSignals; ++signal) {
        if ((bits & Bit(signal)) != 0) {
            list += (list.empty() ? "" : ", ") + SignalName(signal);
        }
    }
    return list;
}

std::string Octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

std::string ErrorText() { return std::strerror(errno); }

// What a descriptor refers to, for a message: "/dev/null", "pipe:[123]", or "nothing".
std::string DescriptorTarget(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string("nothing");
}

// The value of "NAME:\t..." in a status file's text, parsed in `base`.
bool StatusField(const char* text, const char* name, int base, std::uint64_t& value) {
    const char* at = std::strstr(text, name);
    if (at == nullptr) {
        return false;
    }
    char* end = nullptr;
    value = std::strtoull(at + std::strlen(name), &end, base);
    return end != at + std::strlen(name);
}

bool SameFile(int fd, dev_t device, ino_t inode) {
    struct stat info = {};
    return ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

// The signals 1..64 of a set; the C library leaves the rest of a sigset_t it fills undefined.
std::uint64_t Bits(const sigset_t& set) {
    std::uint64_t bits = 0;
    for (int signal = 1; signal < ProcessGuard::kSignals; ++signal) {
        bits |= sigismember(&set, signal) == 1 ? Bit(signal) : 0;
    }
    return bits;
}

bool SameAction(const struct sigaction& a, const struct sigaction& b) {
    return a.sa_handler == b.sa_handler && a.sa_flags == b.sa_flags && Bits(a.sa_mask) == Bits(b.sa_mask);
}

} // namespace

ProcessGuard::ProcessGuard() {
    statusFd_ = ::open(kStatusPath, O_RDONLY | O_CLOEXEC);
    folderFd_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (char* path = ::getcwd(nullptr, 0)) {
        folderPath_ = path;
        std::free(path);
    }
    readSignals(reference_);
    struct stat folder = {};
    if (folderFd_ >= 0 && ::fstat(folderFd_, &folder) == 0) {
        reference_.folderKnown = true;
        reference_.folderDevice = folder.st_dev;
        reference_.folderInode = folder.st_ino;
    }
    readFolderAndDescriptors(reference_);
    for (int fd = 0; fd < 3; ++fd) {
        Descriptor& descriptor = reference_.descriptors[static_cast<std::size_t>(fd)];
        if (descriptor.open) {
            descriptor.duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
    }
}

ProcessGuard::~ProcessGuard() {
    for (const Descriptor& descriptor : reference_.descriptors) {
        if (descriptor.duplicate >= 0) {
            ::close(descriptor.duplicate);
        }
    }
    for (const int fd : {folderFd_, statusFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool ProcessGuard::readStatus(State& state) {
    if (statusFd_ < 0) {
        return false;
    }
    char text[8192];
    const ssize_t length = ::pread(statusFd_, text, sizeof text - 1, 0);
    if (length <= 0) {
        return false;
    }
    text[length] = '\0';
    std::uint64_t mask = 0;
    std::uint64_t blocked = 0;
    std::uint64_t ignored = 0;
    std::uint64_t caught = 0;
    if (!StatusField(text, "\nUmask:", 8, mask) || !StatusField(text, "\nSigBlk:", 16, blocked) ||
        !StatusField(text, "\nSigIgn:", 16, ignored) || !StatusField(text, "\nSigCgt:", 16, caught)) {
        return false;
    }
    state.umask = static_cast<mode_t>(mask);
    state.blocked = blocked;
    for (int signal = 1; signal < kSignals; ++signal) {
        Disposition& disposition = state.signals[static_cast<std::size_t>(signal)];
        disposition = Disposition{};
        if ((caught & Bit(signal)) != 0) {
            disposition.kind = Kind::Handler;
            ::sigaction(signal, nullptr, &disposition.action);
        } else if ((ignored & Bit(signal)) != 0) {
            disposition.kind = Kind::Ignore;
            disposition.action.sa_handler = SIG_IGN;
        }
    }
    return true;
}

void ProcessGuard::readSignals(State& state) {
    if (readStatus(state)) {
        return;
    }
    // The status file is gone (no /proc, or its descriptor was closed under the host): open it
    // again for the next time, and ask for each signal this time.
    statusFd_ = ::open(kStatusPath, O_RDONLY | O_CLOEXEC);
    if (readStatus(state)) {
        return;
    }
    for (int signal = 1; signal < kSignals; ++signal) {
        Disposition& disposition = state.signals[static_cast<std::size_t>(signal)];
        disposition = Disposition{};
        if (::sigaction(signal, nullptr, &disposition.action) != 0) {
            continue;
        }
        const bool info = (disposition.action.sa_flags & SA_SIGINFO) != 0;
        if (!info && disposition.action.sa_handler == SIG_DFL) {
            disposition = Disposition{};
        } else if (!info && disposition.action.sa_handler == SIG_IGN) {
            disposition = Disposition{};
            disposition.kind = Kind::Ignore;
            disposition.action.sa_handler = SIG_IGN;
        } else {
            disposition.kind = Kind::Handler;
        }
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    state.blocked = Bits(blocked);
    state.umask = ::umask(0);
    ::umask(state.umask);
}

void ProcessGuard::readFolderAndDescriptors(State& state) const {
    struct stat folder = {};
    if (::stat(".", &folder) == 0) {
        state.folderDevice = folder.st_dev;
        state.folderInode = folder.st_ino;
    }
    for (int fd = 0; fd < 3; ++fd) {
        Descriptor& descriptor = state.descriptors[static_cast<std::size_t>(fd)];
        struct stat info = {};
        descriptor.open = ::fstat(fd, &info) == 0;
        descriptor.device = info.st_dev;
        descriptor.inode = info.st_ino;
        descriptor.flags = descriptor.open ? ::fcntl(fd, F_GETFL) : 0;
    }
}

std::vector<std::string> ProcessGuard::restore() {
    State now;
    readSignals(now);
    readFolderAndDescriptors(now);
    std::vector<std::string> changes;
    restoreSignals(now, changes);
    restoreUmask(now, changes);
    restoreFolder(now, changes);
    restoreDescriptors(now, changes);
    return changes;
}

void ProcessGuard::adopt() {
    State now;
    readSignals(now);
    readFolderAndDescriptors(now);
    const bool sameFolder = reference_.folderKnown && now.folderDevice == reference_.folderDevice &&
                            now.folderInode == reference_.folderInode &&
                            SameFile(folderFd_, reference_.folderDevice, reference_.folderInode);
    now.folderKnown = sameFolder;
    if (!sameFolder) {
        const int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            if (folderFd_ >= 0 && SameFile(folderFd_, reference_.folderDevice, reference_.folderInode)) {
                ::close(folderFd_);
            }
            folderFd_ = fd;
            now.folderKnown = true;
            if (char* path = ::getcwd(nullptr, 0)) {
                folderPath_ = path;
                std::free(path);
            }
        }
    }
    for (int fd = 0; fd < 3; ++fd) {
        Descriptor& is = now.descriptors[static_cast<std::size_t>(fd)];
        const Descriptor& was = reference_.descriptors[static_cast<std::size_t>(fd)];
        const bool ownCopy = was.duplicate >= 0 && SameFile(was.duplicate, was.device, was.inode);
        if (is.open && was.open && is.device == was.device && is.inode == was.inode && ownCopy) {
            is.duplicate = was.duplicate;
            continue;
        }
        if (ownCopy) {
            ::close(was.duplicate);
        }
        is.duplicate = is.open ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
    }
    reference_ = now;
}

void ProcessGuard::restoreSignals(const State& now, std::vector<std::string>& changes) {
    std::uint64_t changed = 0;
    std::uint64_t unrestored = 0;
    for (int signal = 1; signal < kSignals; ++signal) {
        const Disposition& was = reference_.signals[static_cast<std::size_t>(signal)];
        const Disposition& is = now.signals[static_cast<std::size_t>(signal)];
        if (Skipped(signal) || (was.kind == is.kind && (was.kind != Kind::Handler || SameAction(was.action, is.action)))) {
            continue;
        }
        changed |= Bit(signal);
        if (::sigaction(signal, &was.action, nullptr) != 0) {
            unrestored |= Bit(signal);
        }
    }
    if (changed != 0) {
        changes.push_back("changed the handling of " + SignalList(changed) +
                          (unrestored == 0 ? "; restored" : "; could not restore " + SignalList(unrestored)));
    }
    std::uint64_t allowed = 0;
    for (int signal = 1; signal < kSignals; ++signal) {
        allowed |= Skipped(signal) ? 0 : Bit(signal);
    }
    const std::uint64_t blockedNow = now.blocked & ~reference_.blocked & allowed;
    const std::uint64_t unblockedNow = reference_.blocked & ~now.blocked & allowed;
    if (blockedNow == 0 && unblockedNow == 0) {
        return;
    }
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal = 1; signal < kSignals; ++signal) {
        if ((reference_.blocked & allowed & Bit(signal)) != 0) {
            sigaddset(&mask, signal);
        }
    }
    const bool restored = ::pthread_sigmask(SIG_SETMASK, &mask, nullptr) == 0;
    std::string what;
    if (blockedNow != 0) {
        what += "blocked " + SignalList(blockedNow);
    }
    if (unblockedNow != 0) {
        what += (what.empty() ? "unblocked " : " and unblocked ") + SignalList(unblockedNow);
    }
    changes.push_back(what + " in the game thread" + (restored ? "; restored" : "; could not restore the mask"));
}

void ProcessGuard::restoreUmask(const State& now, std::vector<std::string>& changes) {
    if (now.umask == reference_.umask) {
        return;
    }
    ::umask(reference_.umask);
    changes.push_back("changed the umask to " + Octal(now.umask) + " (it was " + Octal(reference_.umask) + "); restored");
}

void ProcessGuard::restoreFolder(const State& now, std::vector<std::string>& changes) {
    if (!reference_.folderKnown ||
        (now.folderDevice == reference_.folderDevice && now.folderInode == reference_.folderInode)) {
        return;
    }
    std::string where = "another folder";
    if (char* path = ::getcwd(nullptr, 0)) {
        where = path;
        std::free(path);
    }
    const std::string what = "changed the working folder to " + where + " (it was " + folderPath_ + ")";
    if (!SameFile(folderFd_, reference_.folderDevice, reference_.folderInode)) {
        changes.push_back(what + "; could not restore it: the host's handle on the folder was closed");
    } else if (::fchdir(folderFd_) != 0) {
        changes.push_back(what + "; could not restore it: " + ErrorText());
    } else {
        changes.push_back(what + "; restored");
    }
}

void ProcessGuard::restoreDescriptors(const State& now, std::vector<std::string>& changes) {
    for (int fd = 0; fd < 3; ++fd) {
        const Descriptor& was = reference_.descriptors[static_cast<std::size_t>(fd)];
        const Descriptor& is = now.descriptors[static_cast<std::size_t>(fd)];
        if (!was.open) {
            continue; // closed when the host started: whatever holds the number now is not the host's
        }
        const bool replaced = !is.open || is.device != was.device || is.inode != was.inode;
        if (!replaced && is.flags == was.flags) {
            continue;
        }
        const std::string name = std::string(kDescriptorNames[fd]) + " (descriptor " + std::to_string(fd) + ")";
        std::string what = !is.open ? "closed " + name
                                    : replaced ? "replaced " + name + " with " + DescriptorTarget(fd)
                                               : "changed the flags of " + name;
        if (replaced && !SameFile(was.duplicate, was.device, was.inode)) {
            what += "; could not restore it: the host's copy was closed";
        } else if (replaced && ::dup2(was.duplicate, fd) < 0) {
            what += "; could not restore it: " + ErrorText();
        } else if (::fcntl(fd, F_GETFL) != was.flags && ::fcntl(fd, F_SETFL, was.flags) != 0) {
            what += "; could not restore its flags: " + ErrorText();
        } else {
            what += "; restored";
        }
        changes.push_back(std::move(what));
    }
}

} // namespace varnex::detail
