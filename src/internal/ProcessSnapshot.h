// SPDX-License-Identifier: MIT
// The state a process keeps for all of its code, which any code in it (a plug-in's) can change
// behind the rest: signal dispositions and the calling thread's signal mask, the umask, the working
// folder, the environment, descriptors 0 to 2, every open descriptor, threads and child processes.
// One table of those facts: how each is read, compared with an earlier reading, put in words, and
// (where no handle kept from before is needed) put back. The host's guard around plug-in code
// (src/ProcessGuard) and the validator's process invariant (app/validate/Explore) both take their
// readings here, each of the facts it watches. Internal to libvarnex and the program: not installed.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varnex::internal {

// One fact of the process state. A set of them (Facts) is what a reading holds.
enum Fact : unsigned {
    kSignals = 1u << 0,             // each signal's disposition: default, ignored, or a handler with its flags and mask
    kSignalActions = 1u << 1,       // with kSignals: the flags and mask of the default and ignored ones too
    kSignalMask = 1u << 2,          // the calling thread's blocked signals
    kUmask = 1u << 3,               // the file mode creation mask
    kFolder = 1u << 4,              // which folder the working folder is (its device and inode)
    kFolderPath = 1u << 5,          // the working folder's path
    kEnvironment = 1u << 6,         // the environment's entries
    kStandardDescriptors = 1u << 7, // what descriptors 0 to 2 refer to, and their status flags
    kDescriptors = 1u << 8,         // every open descriptor and what it refers to
    kThreads = 1u << 9,             // the number of threads
    kChildren = 1u << 10,           // the number of child processes
};
using Facts = unsigned;

// Signals 1 .. kSignalCount - 1: all of Linux's.
inline constexpr int kSignalCount = 65;

enum class Handling : unsigned char { Default, Ignore, Handler };
struct Disposition {
    Handling handling = Handling::Default;
    // The whole action for a handler, and with kSignalActions for every signal; else empty (for an
    // ignored signal: SIG_IGN), which is what putting it back sets.
    struct sigaction action = {};
};
struct StandardDescriptor {
    bool open = false;
    dev_t device = 0;
    ino_t inode = 0;
    int flags = 0; // F_GETFL
};

// A reading of the process state. Only the fields of the facts it holds mean anything.
struct ProcessSnapshot {
    Facts facts = 0;
    std::array<Disposition, kSignalCount> signals{};
    std::uint64_t blocked = 0; // bit N-1: signal N
    mode_t umask = 0;
    bool folderKnown = false; // kFolder: whether the working folder could be looked at
    dev_t folderDevice = 0;
    ino_t folderInode = 0;
    std::string folder;                   // kFolderPath; empty when it has none
    std::vector<std::string> environment; // "NAME=VALUE", sorted
    std::array<StandardDescriptor, 3> standard{};
    std::vector<std::string> descriptors; // "N -> TARGET", by number
    int threads = 0;
    int children = 0;
};

// Takes readings on the thread that built it (the mask it reads is that thread's). Keeps that
// thread's status file open between readings: one read of it gives the signal sets, the mask and
// the umask, where asking for each costs a system call per signal. [one thread]
class ProcessReader {
public:
    ProcessReader();
    ~ProcessReader();
    ProcessReader(const ProcessReader&) = delete;
    ProcessReader& operator=(const ProcessReader&) = delete;

    // The process now, `facts` of it. The reader's own descriptors are not among kDescriptors.
    // When the status file cannot be read (no /proc, or its descriptor was closed under the
    // reader), opens it again for the next time and asks for each signal this time.
    ProcessSnapshot take(Facts facts);

private:
    bool readStatus(ProcessSnapshot& snapshot);
    void askEachSignal(ProcessSnapshot& snapshot) const;

    int statusFd_ = -1;
};

// One fact that differs between two readings.
struct Change {
    Fact fact = kSignals; // kSignals, kSignalMask, kUmask, kFolder (either folder fact), kEnvironment,
                          // kStandardDescriptors, kDescriptors, kThreads or kChildren
    std::uint64_t signals = 0;   // kSignals: whose disposition changed; kSignalMask: which are blocked now
    std::uint64_t unblocked = 0; // kSignalMask: which are no longer blocked
    int descriptor = -1;         // kStandardDescriptors: 0, 1 or 2
    std::string entry;           // kEnvironment, kDescriptors: the first entry added ("+X"), else gone ("-X")
};

// What differs from `before` in `now`, in the order of Fact, of the facts both readings hold (one
// Change per descriptor 0 to 2 that differs, one per other fact). Never compared: SIGKILL and
// SIGSTOP, which no program can handle, and the signals the C library keeps for itself (between 31
// and SIGRTMIN), whose handlers it installs on first use, from any code; a standard descriptor that
// was closed `before` (whatever holds its number now is not the one who read it).
std::vector<Change> Compare(const ProcessSnapshot& before, const ProcessSnapshot& now);

// Whose words a change is put in.
enum class Voice {
    // What the code that ran did, to which the guard adds how putting it back went: "changed the
    // umask to 0777 (it was 0022)", "replaced standard output (descriptor 1) with /dev/null".
    Guard,
    // The first difference a validator's session left: "umask 022 -> 777", "descriptor +5 -> /x".
    Validator,
};
// `change` (found by Compare(before, now)) in words. A folder without a path in `now` is "another
// folder"; a replaced standard descriptor is named by what it refers to at the time of the call.
std::string Describe(const Change& change, const ProcessSnapshot& before, const ProcessSnapshot& now, Voice voice);
// The first of Compare(before, now) in words; empty when nothing differs.
std::string FirstDifference(const ProcessSnapshot& before, const ProcessSnapshot& now, Voice voice);

// Putting back, from `to`, what needs no handle kept from before.
// The dispositions of `which` signals; returns those that could not be put back.
std::uint64_t RestoreSignals(const ProcessSnapshot& to, std::uint64_t which);
// The calling thread's mask; false when it could not be set.
bool RestoreSignalMask(const ProcessSnapshot& to);
void RestoreUmask(const ProcessSnapshot& to);
// Every entry: the strings stay owned here for as long as the environment may point at them.
void RestoreEnvironment(const ProcessSnapshot& to);
// Each of `changes` that one of the above puts back, and the working folder by `to`'s path.
// Why: a session that changed the process must not leave the change to the next one.
void Restore(const ProcessSnapshot& to, const std::vector<Change>& changes);

// Signals by name, "SIGINT, SIGTERM, SIGRTMIN+2": those of `bits` (bit N-1: signal N).
std::string SignalList(std::uint64_t bits);
// The working folder's path now; empty when it has none.
std::string CurrentFolder();
// The process's threads and child processes now (kThreads, kChildren), and its open descriptors
// (the one that reads the count not counted).
int ThreadCount();
int ChildProcessCount();
int OpenDescriptorCount();

} // namespace varnex::internal
