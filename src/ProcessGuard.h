// SPDX-License-Identifier: MIT
// The process state the host relies on, as it was when the host was built: signal dispositions,
// the game thread's signal mask, the umask, the working folder and descriptors 0 to 2 (the facts
// of internal/ProcessSnapshot.h that the guard watches), the floating-point control state, the C
// and C++ locales, interval timers and resource limits (ProcessGuardRuntime.cpp). Plug-in code shares the process with the
// host and can change any of them; after plug-in code ran, the host compares, puts back what
// differs and says what it was.
#pragma once

#include <fenv.h>
#include <locale.h>
#include <sys/resource.h>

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
    // Without `runtime`, the runtimes' state is left out (the frames' check: it was checked after
    // each of their calls, and what differs now is the embedder's).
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
};

} // namespace varnex::detail
