// SPDX-License-Identifier: MIT
// The guard's rows beyond the snapshot's facts: the runtimes' state read after every call (the
// floating-point control state, the C locale of the process and of the game thread, the C++ global
// locale), and the kernel's per-process settings read with the full check (interval timers and
// resource limits). See ProcessGuard.h.
#include "ProcessGuard.h"

#include <fenv.h>
#include <sys/resource.h>
#include <sys/time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstring>

namespace varnex::detail {

namespace {

// ReadFloatControl clears these six bits from MXCSR, so a division that only raised the inexact
// flag does not count as plug-in code changing the control state.
constexpr unsigned kMxcsrStatus = 0x3F;  // the sticky exception flags, which arithmetic sets
constexpr unsigned kMxcsrFlush = 0x8040; // flush-to-zero (bit 15) and denormals-are-zero (bit 6)

// Twenty-four characters hold the longest unsigned long long (twenty digits), so to_chars always
// has room and its end pointer is valid.
std::string Number(unsigned long long value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// RLIM_INFINITY is printed as "unlimited" rather than as its large numeric value.
std::string Limit(rlim_t value) { return value == RLIM_INFINITY ? std::string("unlimited") : Number(value); }

// Seconds times 1000 plus microseconds divided by 1000, truncated: 2 s and 1500 µs gives "2001
// ms", and a 500 µs timer reads "0 ms".
std::string Milliseconds(const timeval& time) {
    return Number(static_cast<unsigned long long>(time.tv_sec) * 1000 + static_cast<unsigned long long>(time.tv_usec) / 1000) +
           " ms";
}

// Any value outside the four standard modes is printed as its number.
std::string RoundingName(int rounding) {
    switch (rounding) {
    case FE_TONEAREST:
        return "to nearest";
    case FE_UPWARD:
        return "upward";
    case FE_DOWNWARD:
        return "downward";
    case FE_TOWARDZERO:
        return "toward zero";
    default:
        return "mode " + Number(static_cast<unsigned>(rounding));
    }
}

// Each enabled trap is named in the table's fixed order; a mask with none set gives "none".
std::string TrapNames(int traps) {
    const std::pair<int, const char*> names[] = {{FE_INVALID, "FE_INVALID"},     {FE_DIVBYZERO, "FE_DIVBYZERO"},
                                                 {FE_OVERFLOW, "FE_OVERFLOW"},   {FE_UNDERFLOW, "FE_UNDERFLOW"},
                                                 {FE_INEXACT, "FE_INEXACT"}};
    std::string list;
    for (const auto& [bit, name] : names) {
        if ((traps & bit) != 0) {
            list += (list.empty() ? "" : ", ") + std::string(name);
        }
    }
    return list.empty() ? std::string("none") : list;
}

struct LimitName {
    int resource;
    const char* name;
};
// Entry i here pairs with limits_[i], so the order is part of the layout; the static_assert keeps
// the count equal to kLimitCount.
constexpr LimitName kLimits[] = {
    {RLIMIT_CPU, "RLIMIT_CPU"},           {RLIMIT_FSIZE, "RLIMIT_FSIZE"},     {RLIMIT_DATA, "RLIMIT_DATA"},
    {RLIMIT_STACK, "RLIMIT_STACK"},       {RLIMIT_CORE, "RLIMIT_CORE"},       {RLIMIT_RSS, "RLIMIT_RSS"},
    {RLIMIT_NPROC, "RLIMIT_NPROC"},       {RLIMIT_NOFILE, "RLIMIT_NOFILE"},   {RLIMIT_MEMLOCK, "RLIMIT_MEMLOCK"},
    {RLIMIT_AS, "RLIMIT_AS"},             {RLIMIT_LOCKS, "RLIMIT_LOCKS"},     {RLIMIT_SIGPENDING, "RLIMIT_SIGPENDING"},
    {RLIMIT_MSGQUEUE, "RLIMIT_MSGQUEUE"}, {RLIMIT_NICE, "RLIMIT_NICE"},       {RLIMIT_RTPRIO, "RLIMIT_RTPRIO"},
    {RLIMIT_RTTIME, "RLIMIT_RTTIME"},
};
static_assert(std::size(kLimits) == ProcessGuard::kLimitCount);

struct TimerName {
    int which;
    const char* name;
    const char* signal;
};
// Entry i here pairs with timersArmed_[i] and names the signal the timer raises.
constexpr TimerName kTimers[] = {{ITIMER_REAL, "ITIMER_REAL", "SIGALRM"},
                                 {ITIMER_VIRTUAL, "ITIMER_VIRTUAL", "SIGVTALRM"},
                                 {ITIMER_PROF, "ITIMER_PROF", "SIGPROF"}};

// Only it_value decides: a timer whose remaining value is zero is disarmed, whatever its interval.
bool Armed(const itimerval& timer) { return timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0; }

} // namespace

// On x86 the x87 control word comes from fnstcw and MXCSR from _mm_getcsr with its status bits
// cleared; on other targets the rounding mode and fegetexcept's enabled traps fill the two fields
// instead.
FloatControl ReadFloatControl() {
    FloatControl control;
#if defined(__x86_64__) || defined(__i386__)
    unsigned short word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    control.x87 = word;
    control.sse = _mm_getcsr() & ~kMxcsrStatus;
#else
    control.x87 = static_cast<unsigned>(fegetround());
    control.sse = static_cast<unsigned>(fegetexcept());
#endif
    return control;
}

// A null result from setlocale is stored as an empty name; runtimeChanged treats a null name as a
// change.
RuntimeState ReadRuntimeState() {
    RuntimeState state;
    state.floating = ReadFloatControl();
    const char* name = std::setlocale(LC_ALL, nullptr);
    state.cLocale = name != nullptr ? name : "";
    state.threadLocale = ::uselocale(static_cast<locale_t>(nullptr));
    return state;
}

// Each kind is compared on its own and yields at most one text, so untouched kinds add nothing and
// no change gives an empty vector.
std::vector<std::string> ProcessGuard::restoreRuntime() {
    std::vector<std::string> changes;
    const FloatControl floating = ReadFloatControl();
    if (!(floating == runtime_.floating)) {
        const int rounding = fegetround();
        const int traps = fegetexcept();
        std::string told;
        if (rounding != referenceRounding_) {
            told = "changed the floating-point rounding to " + RoundingName(rounding) + " (it was " +
                   RoundingName(referenceRounding_) + ")";
        }
        if (traps != referenceTraps_) {
            told += (told.empty() ? "" : ", ") + std::string("made floating-point exceptions trap: ") + TrapNames(traps) +
                    " (it was " + TrapNames(referenceTraps_) + ")";
        }
        // Only the flush bits are compared here; a difference that rounding, traps and these bits
        // all miss, such as other x87 control bits, falls through to the generic text below.
        if ((floating.sse & kMxcsrFlush) != (runtime_.floating.sse & kMxcsrFlush)) {
            told += (told.empty() ? "" : ", ") + std::string("changed the flush-to-zero and denormals-are-zero modes (MXCSR)");
        }
        if (told.empty()) {
            told = "changed the floating-point control state";
        }
        // Puts back the whole environment taken in adoptRuntime, sticky flags included; the
        // control state is then read again, so "restored" is said only when it matches.
        fesetenv(&referenceEnvironment_);
        changes.push_back(told + (ReadFloatControl() == runtime_.floating ? "; restored" : "; could not restore it"));
    }
    // The C++ global locale first: setting it sets the C locale too when it has a name.
    if (!(std::locale() == cppLocale_)) {
        // name() is "*" for a locale built without a name, shown as a locale of its own.
        const std::string name = std::locale().name();
        std::locale::global(cppLocale_);
        changes.push_back("changed the C++ global locale to " + (name == "*" ? std::string("a locale of its own") : name) +
                          " (it was " + cppLocale_.name() + ")" + (std::locale() == cppLocale_ ? "; restored" : "; could not restore it"));
    }
    // Checked after the C++ step: when std::locale::global above put back a named locale, the C
    // locale matches already and is not reported twice.
    const char* name = std::setlocale(LC_ALL, nullptr);
    if (name == nullptr || runtime_.cLocale != name) {
        const std::string now = name != nullptr ? name : "";
        // setlocale returns null when the stored name cannot be set, which is reported as not
        // restored.
        const char* back = std::setlocale(LC_ALL, runtime_.cLocale.c_str());
        changes.push_back("changed the C locale to " + now + " (it was " + runtime_.cLocale + ")" +
                          (back != nullptr ? "; restored" : "; could not restore it"));
    }
    // uselocale with a null argument only queries the thread's locale, so this compare changes
    // nothing by itself.
    if (::uselocale(static_cast<locale_t>(nullptr)) != runtime_.threadLocale) {
        ::uselocale(runtime_.threadLocale);
        changes.push_back(std::string("changed the game thread's locale (uselocale)") +
                          (::uselocale(static_cast<locale_t>(nullptr)) == runtime_.threadLocale ? "; restored"
                                                                                               : "; could not restore it"));
    }
    return changes;
}

// A getrlimit that fails leaves that entry as it was; a getitimer that fails counts the timer as
// not armed.
void ProcessGuard::adoptKernelState() {
    for (std::size_t i = 0; i < kLimitCount; ++i) {
        ::getrlimit(kLimits[i].resource, &limits_[i]);
    }
    for (std::size_t i = 0; i < kTimerCount; ++i) {
        itimerval timer = {};
        timersArmed_[i] = ::getitimer(kTimers[i].which, &timer) == 0 && Armed(timer);
    }
}

void ProcessGuard::adoptRuntime() {
    runtime_ = ReadRuntimeState();
    fegetenv(&referenceEnvironment_);
    referenceRounding_ = fegetround();
    referenceTraps_ = fegetexcept();
    cppLocale_ = std::locale();
}

// Only a timer that was disarmed in the reference and is armed now is cancelled; one armed in the
// reference is left as it is even if its period changed, and a failed getitimer skips the timer.
void ProcessGuard::restoreTimers(std::vector<std::string>& changes) {
    for (std::size_t i = 0; i < kTimerCount; ++i) {
        itimerval timer = {};
        if (timersArmed_[i] || ::getitimer(kTimers[i].which, &timer) != 0 || !Armed(timer)) {
            continue;
        }
        std::string told = std::string("armed the interval timer ") + kTimers[i].name + " (" + kTimers[i].signal + " in " +
                           Milliseconds(timer.it_value) +
                           (timer.it_interval.tv_sec != 0 || timer.it_interval.tv_usec != 0
                                ? ", then every " + Milliseconds(timer.it_interval)
                                : std::string()) +
                           ")";
        // An all-zero value disarms the timer.
        const itimerval off = {};
        changes.push_back(told + (::setitimer(kTimers[i].which, &off, nullptr) == 0 ? "; cancelled"
                                                                                  : "; could not cancel it: " +
                                                                                        std::string(std::strerror(errno))));
    }
}

// Soft and hard limits are compared together; a failed getrlimit skips the limit rather than
// reporting it.
void ProcessGuard::restoreLimits(std::vector<std::string>& changes) {
    for (std::size_t i = 0; i < kLimitCount; ++i) {
        rlimit now = {};
        const rlimit& was = limits_[i];
        if (::getrlimit(kLimits[i].resource, &now) != 0 || (now.rlim_cur == was.rlim_cur && now.rlim_max == was.rlim_max)) {
            continue;
        }
        std::string told = std::string("changed the resource limit ") + kLimits[i].name + " to " + Limit(now.rlim_cur) +
                           ", hard " + Limit(now.rlim_max) + " (it was " + Limit(was.rlim_cur) + ", hard " +
                           Limit(was.rlim_max) + ")";
        if (::setrlimit(kLimits[i].resource, &was) == 0) {
            changes.push_back(told + "; restored");
            continue;
        }
        // errno is saved before the second setrlimit can overwrite it. Example: the reference was
        // soft 4096, hard 8192 and the hard limit is now 2048; the retry sets soft 2048, hard
        // 2048. The line still says not restored.
        const std::string why = std::strerror(errno);
        // A hard limit lowered cannot be raised again without privilege: the soft one as near
        // the host's as the new hard limit allows.
        rlimit nearest = {std::min(was.rlim_cur, now.rlim_max), now.rlim_max};
        ::setrlimit(kLimits[i].resource, &nearest);
        changes.push_back(told + "; could not restore it: " + why);
    }
}

} // namespace varnex::detail
