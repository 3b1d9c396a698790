// SPDX-License-Identifier: MIT
// The process state's facts: read, compared, told and put back (see ProcessSnapshot.h).
#include "ProcessSnapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The process environment, read directly by ReadEnvironment.
extern char** environ;

namespace varnex::internal {

namespace {

// The calling thread's own status file. SigBlk there is that thread's mask, not another thread's.
constexpr const char* kStatusPath = "/proc/thread-self/status";
// Indexed by descriptor number 0 to 2.
constexpr const char* kDescriptorNames[] = {"standard input", "standard output", "standard error"};

// SIGKILL and SIGSTOP cannot be caught, ignored or blocked. The numbers above 31 and below
// SIGRTMIN are kept by the C library for itself. None of these is compared or put back.
bool Skipped(int signal) { return signal == SIGKILL || signal == SIGSTOP || (signal > 31 && signal < SIGRTMIN); }

// Signal n is bit n-1, the same layout as the status file's hex masks. Example: SIGINT (2) is 0x2.
std::uint64_t Bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// The signals that are compared and put back.
std::uint64_t Watched() {
    // Every signal from 1 to kSignalCount-1 that Skipped does not exclude.
    std::uint64_t bits = 0;
    for (int signal = 1; signal < kSignalCount; ++signal) {
        bits |= Skipped(signal) ? 0 : Bit(signal);
    }
    return bits;
}

// When the C library has no abbreviation, a real-time signal is named by its offset from SIGRTMIN,
// and anything else by its number.
std::string SignalName(int signal) {
    if (const char* name = sigabbrev_np(signal)) {
        return std::string("SIG") + name;
    }
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    }
    return "signal " + std::to_string(signal);
}

// The validator's name of a signal: "SIGUSR1", "SIG40".
std::string ShortSignalName(int signal) {
    // Unlike SignalName, no real-time offset is used; an unnamed signal is just its number after
    // "SIG".
    const char* name = sigabbrev_np(signal);
    return "SIG" + (name != nullptr ? std::string(name) : std::to_string(signal));
}

// Returns the lowest signal in `bits`, or 0 when none is set.
int FirstSignal(std::uint64_t bits) {
    for (int signal = 1; signal < kSignalCount; ++signal) {
        if ((bits & Bit(signal)) != 0) {
            return signal;
        }
    }
    return 0;
}

// Example: 022 with "%04o" gives "0022", and with "%03o" gives "022".
std::string Octal(mode_t mode, const char* format) {
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(mode));
    return text;
}

// Only a count of exactly 1 takes the singular. Example: 2 gives "2 threads".
std::string Plural(long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What a descriptor refers to, for a message: "/dev/null", "pipe:[123]", or "nothing".
std::string DescriptorTarget(int fd) {
    // readlink does not add a terminator, so the length it returns is used. A failed or empty
    // read, such as for a closed descriptor, gives "nothing".
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string("nothing");
}

// The value of "NAME:\t..." in a status file's text, parsed in `base`.
bool StatusField(const char* text, const char* name, int base, std::uint64_t& value) {
    // Callers pass the name with its leading newline, so it cannot match the tail of another
    // field's name. strtoull skips the tab after the colon. The function fails when no digits
    // follow.
    const char* at = std::strstr(text, name);
    if (at == nullptr) {
        return false;
    }
    char* end = nullptr;
    value = std::strtoull(at + std::strlen(name), &end, base);
    return end != at + std::strlen(name);
}

// The signals 1..64 of a set; the C library leaves the rest of a sigset_t it fills undefined.
std::uint64_t Bits(const sigset_t& set) {
    // sigismember returns 1 only for a member. 0 and the error value -1 both leave the bit clear.
    std::uint64_t bits = 0;
    for (int signal = 1; signal < kSignalCount; ++signal) {
        bits |= sigismember(&set, signal) == 1 ? Bit(signal) : 0;
    }
    return bits;
}

// The flag the C library sets on every action it installs, with its own return trampoline: the
// kernel shows it on a default action once any code set one, and putting back the action it had
// before sets it too. Not part of how a signal is handled.
constexpr int kRestorerFlag = 0x04000000;

// Compares the handler, the flags without the restorer flag, and mask bits 1 to 64. The restorer
// pointer itself is not compared.
bool SameAction(const struct sigaction& a, const struct sigaction& b) {
    return a.sa_handler == b.sa_handler && (a.sa_flags & ~kRestorerFlag) == (b.sa_flags & ~kRestorerFlag) &&
           Bits(a.sa_mask) == Bits(b.sa_mask);
}

// Entries of a folder, without "." and "..".
int EntriesOf(const char* folder) {
    // Skips every name starting with '.'. A folder that cannot be opened counts as 0.
    int count = 0;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}

// "N -> TARGET" for each open descriptor but `own` and the one the listing holds, by number.
std::vector<std::string> DescriptorList(int own) {
    // The listing's own descriptor and `own` would show up in the folder without being the
    // program's, so both are left out. atoi of "." is 0, but the '.' test skips it first. Sorting
    // by number makes the lines' order stable. An unreadable link shows as "?".
    std::vector<std::pair<int, std::string>> found;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int listing = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            const int number = std::atoi(entry->d_name);
            if (entry->d_name[0] == '.' || number == listing || number == own) {
                continue;
            }
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", number);
            char target[PATH_MAX];
            const ssize_t length = ::readlink(link, target, sizeof target - 1);
            found.emplace_back(number, length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?");
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> lines;
    for (const auto& [number, target] : found) {
        lines.push_back(std::to_string(number) + " -> " + target);
    }
    return lines;
}

// The first entry of one list that the other lacks, as "+X" (added) or "-X" (gone).
std::string ListChange(const std::vector<std::string>& before, const std::vector<std::string>& now) {
    // Reports only one difference, and additions come before removals. Duplicates are not counted,
    // so two lists with the same entries give the empty text.
    for (const std::string& entry : now) {
        if (std::find(before.begin(), before.end(), entry) == before.end()) {
            return "+" + entry;
        }
    }
    for (const std::string& entry : before) {
        if (std::find(now.begin(), now.end(), entry) == now.end()) {
            return "-" + entry;
        }
    }
    return {};
}

void ReadFolder(ProcessSnapshot& snapshot) {
    // Zeroed first, so device and inode are 0 when stat fails.
    struct stat folder = {};
    snapshot.folderKnown = ::stat(".", &folder) == 0;
    snapshot.folderDevice = folder.st_dev;
    snapshot.folderInode = folder.st_ino;
}

void ReadStandardDescriptors(ProcessSnapshot& snapshot) {
    // `flags` is -1 when fcntl fails on an open descriptor.
    for (int fd = 0; fd < 3; ++fd) {
        StandardDescriptor& descriptor = snapshot.standard[static_cast<std::size_t>(fd)];
        struct stat info = {};
        descriptor.open = ::fstat(fd, &info) == 0;
        descriptor.device = info.st_dev;
        descriptor.inode = info.st_ino;
        descriptor.flags = descriptor.open ? ::fcntl(fd, F_GETFL) : 0;
    }
}

void ReadEnvironment(ProcessSnapshot& snapshot) {
    // Sorted, so a different order of the same entries is no change.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        snapshot.environment.emplace_back(*entry);
    }
    std::sort(snapshot.environment.begin(), snapshot.environment.end());
}

} // namespace

// ---- Reading

ProcessReader::ProcessReader() : statusFd_(::open(kStatusPath, O_RDONLY | O_CLOEXEC)) {}

// The descriptor may be -1 when the open failed.
ProcessReader::~ProcessReader() {
    if (statusFd_ >= 0) {
        ::close(statusFd_);
    }
}

// The status file is read only when signals, the mask or the umask are asked for. After a failed
// read the file is opened again and read once more. A second failure falls back to asking the
// kernel about each signal, the mask and the umask one by one.
ProcessSnapshot ProcessReader::take(Facts facts) {
    ProcessSnapshot snapshot;
    snapshot.facts = facts;
    if ((facts & (kSignals | kSignalMask | kUmask)) != 0 && !readStatus(snapshot)) {
        statusFd_ = ::open(kStatusPath, O_RDONLY | O_CLOEXEC);
        if (!readStatus(snapshot)) {
            askEachSignal(snapshot);
        }
    }
    if ((facts & kFolder) != 0) {
        ReadFolder(snapshot);
    }
    if ((facts & kFolderPath) != 0) {
        snapshot.folder = CurrentFolder();
    }
    if ((facts & kEnvironment) != 0) {
        ReadEnvironment(snapshot);
    }
    if ((facts & kStandardDescriptors) != 0) {
        ReadStandardDescriptors(snapshot);
    }
    if ((facts & kDescriptors) != 0) {
        // The reader's own status descriptor is not listed.
        snapshot.descriptors = DescriptorList(statusFd_);
    }
    if ((facts & kThreads) != 0) {
        snapshot.threads = ThreadCount();
    }
    if ((facts & kChildren) != 0) {
        snapshot.children = ChildProcessCount();
    }
    return snapshot;
}

// One read of the status file, and a sigaction for each caught signal (for every signal, with
// kSignalActions).
bool ProcessReader::readStatus(ProcessSnapshot& snapshot) {
    // pread at offset 0 rereads the file without a seek, and one byte is left for the terminator.
    // All four fields must be found, or nothing counts as read. The umask is parsed in octal and
    // the masks in hex. A caught signal gets its action from sigaction. An ignored one gets
    // SIG_IGN without a call. With kSignalActions, every signal is asked.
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
    snapshot.umask = static_cast<mode_t>(mask);
    snapshot.blocked = blocked;
    if ((snapshot.facts & kSignals) == 0) {
        return true;
    }
    const bool actions = (snapshot.facts & kSignalActions) != 0;
    for (int signal = 1; signal < kSignalCount; ++signal) {
        Disposition& disposition = snapshot.signals[static_cast<std::size_t>(signal)];
        disposition = Disposition{};
        if ((caught & Bit(signal)) != 0) {
            disposition.handling = Handling::Handler;
        } else if ((ignored & Bit(signal)) != 0) {
            disposition.handling = Handling::Ignore;
            disposition.action.sa_handler = SIG_IGN;
        }
        if (actions || disposition.handling == Handling::Handler) {
            ::sigaction(signal, nullptr, &disposition.action);
        }
    }
    return true;
}

// SA_SIGINFO counts as a handler whatever the handler field holds. A signal whose sigaction call
// fails keeps a default Disposition. The mask and umask are read even when kSignals was not asked
// for.
void ProcessReader::askEachSignal(ProcessSnapshot& snapshot) const {
    const bool actions = (snapshot.facts & kSignalActions) != 0;
    for (int signal = 1; signal < kSignalCount; ++signal) {
        Disposition& disposition = snapshot.signals[static_cast<std::size_t>(signal)];
        disposition = Disposition{};
        struct sigaction action = {};
        if ((snapshot.facts & kSignals) == 0 || ::sigaction(signal, nullptr, &action) != 0) {
            continue;
        }
        const bool info = (action.sa_flags & SA_SIGINFO) != 0;
        if (info || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN)) {
            disposition.handling = Handling::Handler;
            disposition.action = action;
        } else if (actions) {
            disposition.handling = action.sa_handler == SIG_IGN ? Handling::Ignore : Handling::Default;
            disposition.action = action;
        } else if (action.sa_handler == SIG_IGN) {
            disposition.handling = Handling::Ignore;
            disposition.action.sa_handler = SIG_IGN;
        }
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    snapshot.blocked = Bits(blocked);
    // Only setting the umask reads it: set back at once.
    snapshot.umask = ::umask(0);
    ::umask(snapshot.umask);
}

// Example: 0x3 gives "SIGHUP, SIGINT".
std::string SignalList(std::uint64_t bits) {
    std::string list;
    for (int signal = 1; signal < kSignalCount; ++signal) {
        if ((bits & Bit(signal)) != 0) {
            list += (list.empty() ? "" : ", ") + SignalName(signal);
        }
    }
    return list;
}

// getcwd with a null buffer allocates the path, which is freed here. The result is empty when
// getcwd fails.
std::string CurrentFolder() {
    std::string path;
    if (char* now = ::getcwd(nullptr, 0)) {
        path = now;
        std::free(now);
    }
    return path;
}

// The task folder holds one entry per thread.
int ThreadCount() { return EntriesOf("/proc/self/task"); }

// Minus one for the descriptor that opendir itself holds while counting.
int OpenDescriptorCount() { return EntriesOf("/proc/self/fd") - 1; } // the one opendir holds

// Each thread's children file lists the IDs of the children it started, so the counts of all
// threads are added. The name is cut at 20 characters to fit the buffer.
int ChildProcessCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/task/%.20s/children", entry->d_name);
            if (std::FILE* children = std::fopen(path, "re")) {
                long pid = 0;
                while (std::fscanf(children, "%ld", &pid) == 1) {
                    ++count;
                }
                std::fclose(children);
            }
        }
        closedir(dir);
    }
    return count;
}

// ---- Comparing

namespace {

// A fact counts only when both snapshots hold it, so a fact read on one side only is never
// compared.
bool Holds(const ProcessSnapshot& before, const ProcessSnapshot& now, Facts facts) {
    return (before.facts & facts) == facts && (now.facts & facts) == facts;
}

// Without actions on both sides, a signal that has no handler is compared only by how it is
// handled. A handler is always compared by its whole action. Skipped signals are never reported.
void CompareSignals(const ProcessSnapshot& before, const ProcessSnapshot& now, std::vector<Change>& changes) {
    const bool actions = Holds(before, now, kSignals | kSignalActions);
    std::uint64_t changed = 0;
    for (int signal = 1; signal < kSignalCount; ++signal) {
        const Disposition& was = before.signals[static_cast<std::size_t>(signal)];
        const Disposition& is = now.signals[static_cast<std::size_t>(signal)];
        const bool same = was.handling == is.handling &&
                          ((was.handling != Handling::Handler && !actions) || SameAction(was.action, is.action));
        changed |= Skipped(signal) || same ? 0 : Bit(signal);
    }
    if (changed != 0) {
        changes.push_back(Change{kSignals, changed, 0, -1, {}});
    }
}

// Identity is by device and inode, so a renamed folder is no move. A path comparison, when both
// hold kFolderPath, still reports it. Either way it is reported as kFolder.
void CompareFolder(const ProcessSnapshot& before, const ProcessSnapshot& now, std::vector<Change>& changes) {
    const bool moved = Holds(before, now, kFolder) && before.folderKnown &&
                       (!now.folderKnown || now.folderDevice != before.folderDevice || now.folderInode != before.folderInode);
    if (moved || (Holds(before, now, kFolderPath) && before.folder != now.folder)) {
        changes.push_back(Change{kFolder, 0, 0, -1, {}});
    }
}

// Only descriptors open before are checked, so a standard descriptor opened since is not reported.
void CompareStandardDescriptors(const ProcessSnapshot& before, const ProcessSnapshot& now, std::vector<Change>& changes) {
    for (int fd = 0; fd < 3; ++fd) {
        const StandardDescriptor& was = before.standard[static_cast<std::size_t>(fd)];
        const StandardDescriptor& is = now.standard[static_cast<std::size_t>(fd)];
        const bool replaced = !is.open || is.device != was.device || is.inode != was.inode;
        if (was.open && (replaced || is.flags != was.flags)) {
            changes.push_back(Change{kStandardDescriptors, 0, 0, fd, {}});
        }
    }
}

void CompareList(Fact fact, const std::vector<std::string>& before, const std::vector<std::string>& now,
                 std::vector<Change>& changes) {
    if (std::string entry = ListChange(before, now); !entry.empty()) {
        changes.push_back(Change{fact, 0, 0, -1, std::move(entry)});
    }
}

} // namespace

// The changes always come in this order. FirstDifference tells only the first, so this order
// decides which one is told. For the mask, `signals` holds the newly blocked signals and the next
// field the unblocked ones, both limited to Watched().
std::vector<Change> Compare(const ProcessSnapshot& before, const ProcessSnapshot& now) {
    std::vector<Change> changes;
    if (Holds(before, now, kSignals)) {
        CompareSignals(before, now, changes);
    }
    if (Holds(before, now, kSignalMask)) {
        const std::uint64_t blocked = now.blocked & ~before.blocked & Watched();
        const std::uint64_t unblocked = before.blocked & ~now.blocked & Watched();
        if (blocked != 0 || unblocked != 0) {
            changes.push_back(Change{kSignalMask, blocked, unblocked, -1, {}});
        }
    }
    if (Holds(before, now, kUmask) && before.umask != now.umask) {
        changes.push_back(Change{kUmask, 0, 0, -1, {}});
    }
    CompareFolder(before, now, changes);
    if (Holds(before, now, kEnvironment)) {
        CompareList(kEnvironment, before.environment, now.environment, changes);
    }
    if (Holds(before, now, kStandardDescriptors)) {
        CompareStandardDescriptors(before, now, changes);
    }
    if (Holds(before, now, kDescriptors)) {
        CompareList(kDescriptors, before.descriptors, now.descriptors, changes);
    }
    if (Holds(before, now, kThreads) && before.threads != now.threads) {
        changes.push_back(Change{kThreads, 0, 0, -1, {}});
    }
    if (Holds(before, now, kChildren) && before.children != now.children) {
        changes.push_back(Change{kChildren, 0, 0, -1, {}});
    }
    return changes;
}

// ---- Telling

namespace {

// Example: "blocked SIGUSR1 and unblocked SIGINT in the game thread".
std::string DescribeMask(const Change& change, Voice voice) {
    if (voice == Voice::Validator) {
        return "the signal mask changed";
    }
    std::string what;
    if (change.signals != 0) {
        what += "blocked " + SignalList(change.signals);
    }
    if (change.unblocked != 0) {
        what += (what.empty() ? "unblocked " : " and unblocked ") + SignalList(change.unblocked);
    }
    return what + " in the game thread";
}

// The checks follow the order of CompareStandardDescriptors: closed, then replaced, and otherwise
// only the flags changed.
std::string DescribeStandardDescriptor(const Change& change, const ProcessSnapshot& before, const ProcessSnapshot& now) {
    const auto fd = static_cast<std::size_t>(change.descriptor);
    const StandardDescriptor& was = before.standard[fd];
    const StandardDescriptor& is = now.standard[fd];
    const std::string name = std::string(kDescriptorNames[fd]) + " (descriptor " + std::to_string(fd) + ")";
    if (!is.open) {
        return "closed " + name;
    }
    if (is.device != was.device || is.inode != was.inode) {
        return "replaced " + name + " with " + DescriptorTarget(change.descriptor);
    }
    return "changed the flags of " + name;
}

} // namespace

// The guard voice writes whole sentences; the validator's texts are shorter. For signals, the
// validator names only the lowest changed signal. kFolderPath shares kFolder's text, and
// kSignalActions has none, so it gives the empty text.
std::string Describe(const Change& change, const ProcessSnapshot& before, const ProcessSnapshot& now, Voice voice) {
    const bool guard = voice == Voice::Guard;
    switch (change.fact) {
    case kSignals:
        return guard ? "changed the handling of " + SignalList(change.signals)
                     : "the disposition of " + ShortSignalName(FirstSignal(change.signals)) + " changed";
    case kSignalMask:
        return DescribeMask(change, voice);
    case kUmask:
        return guard ? "changed the umask to " + Octal(now.umask, "%04o") + " (it was " + Octal(before.umask, "%04o") + ")"
                     : "umask " + Octal(before.umask, "%03o") + " -> " + Octal(now.umask, "%03o");
    case kFolder:
    case kFolderPath:
        return guard ? "changed the working folder to " + (now.folder.empty() ? std::string("another folder") : now.folder) +
                           " (it was " + before.folder + ")"
                     : "working folder " + before.folder + " -> " + now.folder;
    case kEnvironment:
        // A long environment entry is cut at 200 characters.
        return "environment " + change.entry.substr(0, 200);
    case kStandardDescriptors:
        return DescribeStandardDescriptor(change, before, now);
    case kDescriptors:
        return "descriptor " + change.entry;
    case kThreads:
        // The count is the difference between the two snapshots.
        return Plural(now.threads - before.threads, "thread", "threads") + " more than before";
    case kChildren:
        return Plural(now.children - before.children, "child process", "child processes") + " more than before";
    case kSignalActions:
        break;
    }
    return {};
}

// Empty when nothing differs.
std::string FirstDifference(const ProcessSnapshot& before, const ProcessSnapshot& now, Voice voice) {
    const std::vector<Change> changes = Compare(before, now);
    return changes.empty() ? std::string() : Describe(changes.front(), before, now, voice);
}

// ---- Putting back

std::uint64_t RestoreSignals(const ProcessSnapshot& to, std::uint64_t which) {
    // Installs each chosen signal's saved action. Returns the bits of those whose sigaction call
    // failed, 0 when all succeeded.
    std::uint64_t failed = 0;
    for (int signal = 1; signal < kSignalCount; ++signal) {
        if ((which & Bit(signal)) != 0 && ::sigaction(signal, &to.signals[static_cast<std::size_t>(signal)].action, nullptr) != 0) {
            failed |= Bit(signal);
        }
    }
    return failed;
}

// The new mask holds only the watched signals blocked in the snapshot. Every other signal ends up
// unblocked in the calling thread.
bool RestoreSignalMask(const ProcessSnapshot& to) {
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal = 1; signal < kSignalCount; ++signal) {
        if ((to.blocked & Watched() & Bit(signal)) != 0) {
            sigaddset(&mask, signal);
        }
    }
    return ::pthread_sigmask(SIG_SETMASK, &mask, nullptr) == 0;
}

// umask cannot fail, so there is nothing to return.
void RestoreUmask(const ProcessSnapshot& to) { ::umask(to.umask); }

// putenv keeps a pointer into each string, not a copy, so the strings must outlive the entries.
// The copy `next` supplies them and is then swapped into the static `kept`. Swapping moves the
// vector's buffer, not the strings, so the pointers stay valid. The strings of the previous call
// are freed only after the new ones are in place.
void RestoreEnvironment(const ProcessSnapshot& to) {
    static std::vector<std::string> kept;
    std::vector<std::string> next = to.environment;
    clearenv();
    for (std::string& entry : next) {
        putenv(entry.data());
    }
    kept.swap(next); // the strings stay where they are; the ones no entry points at any more go
}

// Only signals, the mask, the umask, the folder and the environment are put back. Descriptors,
// threads and children are left as they are. The folder is set back by its path only, so a
// snapshot without a path does nothing. A failed chdir is silent.
void Restore(const ProcessSnapshot& to, const std::vector<Change>& changes) {
    for (const Change& change : changes) {
        if (change.fact == kSignals) {
            RestoreSignals(to, change.signals);
        } else if (change.fact == kSignalMask) {
            RestoreSignalMask(to);
        } else if (change.fact == kUmask) {
            // For the umask, the mask and signals, no change is needed beyond the call itself; the
            // umask call always succeeds.
            RestoreUmask(to);
        } else if (change.fact == kFolder && !to.folder.empty() && ::chdir(to.folder.c_str()) != 0) {
            // The folder is gone: the next reading tells it.
        } else if (change.fact == kEnvironment) {
            RestoreEnvironment(to);
        }
    }
}

} // namespace varnex::internal
