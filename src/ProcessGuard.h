// SPDX-License-Identifier: MIT
// The process state the host relies on, as it was when the host was built: signal dispositions,
// the game thread's signal mask, the umask, the working folder and descriptors 0 to 2 (the facts
// of internal/ProcessSnapshot.h that the guard watches), the floating-point control state, the C
// and C++ locales, interval timers and resource limits (ProcessGuardRuntime.cpp), the guard's own
// descriptors, standard output and error cut short, and the terminal's modes
// (ProcessGuardDescriptors.cpp). Plug-in code shares the process with the host and can change any
// of them; after plug-in code ran, the host compares, puts back what differs and says what it
// was. docs/process-state.md has the table.
#pragma once

#include <fenv.h>
#include <locale.h>
#include <sys/resource.h>
#include <termios.h>

#include <array>
#include <locale>
#include <string>
#include <vector>

#include "ProcessSnapshot.h"

namespace varnex::detail {

// What decides how floating-point arithmetic rounds, which of its exceptions trap and whether
// tiny values are flushed to zero: on x86 the x87 control word and MXCSR without its sticky
// status flags (which arithmetic sets); elsewhere the rounding mode and the enabled traps.
struct FloatControl {
    unsigned x87 = 0;
    unsigned sse = 0;
    bool operator==(const FloatControl&) const = default;
};
FloatControl ReadFloatControl();

// The runtimes' state read after every call into plug-in code, frame calls included: no system
// call reads it (tens of nanoseconds in all).
struct RuntimeState {
    FloatControl floating;
    std::string cLocale;              // setlocale(LC_ALL, nullptr)
    locale_t threadLocale = nullptr;  // uselocale(0) on the game thread; LC_GLOBAL_LOCALE for none
};
RuntimeState ReadRuntimeState();

class ProcessGuard {
public:
    // Takes the reference on the calling thread (the game thread): what the program set up before
    // it built the host, its own signal handlers included. Keeps duplicates of descriptors 0 to 2
    // and a handle on the working folder, so that both can be put back. [game thread]
    ProcessGuard();
    ~ProcessGuard();
    ProcessGuard(const ProcessGuard&) = delete;
    ProcessGuard& operator=(const ProcessGuard&) = delete;

    // Compares the process with the reference and restores what differs; returns one text per kind
    // of change ("changed the umask to 0777 (it was 0022); restored"), empty when nothing changed.
    // Timers first (a timer's signal must not come once its handler is put back), then the
    // limits (the rest may need a new descriptor), the runtimes' state, the snapshot's facts.
    // [game thread]
    // Without `runtime`, the runtimes' state and the terminal's modes are left out (the frames'
    // check: the runtimes' state was checked after each of their calls, and what differs now is
    // the embedder's; an embedder's line editor changes the terminal's modes between frames).
    std::vector<std::string> restore(bool runtime = true);
    // Takes the process as it is now as the reference: what the embedder changed between plug-in
    // calls is its own doing. [game thread, outside plug-in code]
    void adopt();

    // Whether the runtimes' state (RuntimeState, and the C++ global locale) differs from the
    // reference: the check after every frame call, which must cost next to nothing. [game thread]
    bool runtimeChanged() const;
    // Puts back the runtimes' state, one text per kind changed ("changed the C locale to C.UTF-8
    // (it was C); restored"); part of restore(). [game thread]
    std::vector<std::string> restoreRuntime();
    // Takes the runtimes' state as it is now as their reference (part of adopt()). [game thread,
    // outside plug-in code]
    void adoptRuntime();

    static constexpr std::size_t kLimitCount = 16; // the resource limits watched (RLIMIT_CPU ...)
    static constexpr std::size_t kTimerCount = 3;  // ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF

    // What the guard watches and puts back. Not the environment: a plug-in may set variables for
    // the libraries it uses, and entries put back under it would pull strings from under pointers
    // it (or another thread) got from getenv. Not the other descriptors, threads and children: a
    // loaded plug-in may hold them (the validator looks for them once it is unloaded).
    static constexpr internal::Facts kWatched = internal::kSignals | internal::kSignalMask | internal::kUmask |
                                                internal::kFolder | internal::kStandardDescriptors;

private:
    // How putting back one change went: "; restored", "; could not restore ...".
    std::string putBack(const internal::Change& change);
    std::string putBackMask(const internal::Change& change);
    std::string putBackFolder();
    std::string putBackDescriptor(const internal::Change& change, const internal::ProcessSnapshot& now);
    // The guard's own descriptors (its copies of 0 to 2, its handle on the working folder), known
    // by what they refer to: one closed or replaced under it is made again from what it copies.
    void restoreOwnDescriptors(std::vector<std::string>& changes);
    // Standard output and error on a regular file cut below where they are written (ftruncate):
    // the bytes cut off are lost, and the next write would leave a gap of NUL bytes before it.
    // Told as not restored; the offset goes to the file's end, so that no gap is written.
    void mendCutOutputs(std::vector<std::string>& changes);
    // Terminal modes (termios) of a terminal on descriptors 0 to 2, put back as they were.
    void restoreTerminalModes(std::vector<std::string>& changes);
    void adoptTerminalModes();

    void adoptKernelState();
    // An interval timer armed where the reference had none is cancelled (its signal could end
    // the host at any moment); a resource limit that differs is set back.
    void restoreTimers(std::vector<std::string>& changes);
    void restoreLimits(std::vector<std::string>& changes);

    internal::ProcessReader reader_;
    RuntimeState runtime_;
    fenv_t referenceEnvironment_ = {};
    int referenceRounding_ = 0;
    int referenceTraps_ = 0;
    std::locale cppLocale_;
    std::array<rlimit, kLimitCount> limits_{};
    std::array<bool, kTimerCount> timersArmed_{};
    internal::ProcessSnapshot reference_; // with the folder's path, for messages only
    std::array<int, 3> duplicates_{-1, -1, -1}; // the host's own copies of descriptors 0 to 2
    int folderFd_ = -1;
    // The terminal on descriptors 0 to 2 (the first that is one), and its modes when adopted.
    int terminalFd_ = -1;
    dev_t terminalDevice_ = 0;
    ino_t terminalInode_ = 0;
    termios terminalModes_ = {};
};

} // namespace varnex::detail
