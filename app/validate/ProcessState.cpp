// What a plug-in must leave as it found it in its process (see ProcessState.h).
#include "ProcessState.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "CheckSupport.h"

extern char** environ;

namespace varnex::validate {

namespace {

// Character i stands for signal i+1, so two sets compare as plain strings.
std::string SignalSet(const sigset_t& set) {
    std::string text;
    for (int signal = 1; signal < NSIG; ++signal) {
        text += sigismember(&set, signal) == 1 ? '1' : '0';
    }
    return text;
}

// Gives the handler address, flags in hex and blocked set joined by "/", or "-" when the query
// fails. The address comes from sa_sigaction when SA_SIGINFO is set, else from sa_handler.
std::string Disposition(int signal) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) != 0) {
        return "-";
    }
    char text[64];
    const void* handler = (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<const void*>(action.sa_sigaction)
                                                                : reinterpret_cast<const void*>(action.sa_handler);
    std::snprintf(text, sizeof text, "%p/%x/", handler, static_cast<unsigned>(action.sa_flags));
    return text + SignalSet(action.sa_mask);
}

// Skips the dot entries and the directory's own descriptor, which exists only during the listing.
// An unreadable link target shows as "?". Sorting by number lets two snapshots line up entry by
// entry.
std::vector<std::string> Descriptors() {
    std::vector<std::pair<int, std::string>> found;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) {
                continue;
            }
            std::error_code error;
            const auto target = std::filesystem::read_symlink(std::string("/proc/self/fd/") + entry->d_name, error);
            found.emplace_back(std::atoi(entry->d_name), error ? "?" : target.string());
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
    // Added entries are searched first, so when entries were both added and removed only an added
    // one is reported. Order is ignored; empty means the same entries.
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

} // namespace

// Each signal is kept twice: as text for comparison, and as the raw action for restore.
// Descriptors, threads and children are read only when owned.
ProcessState ProcessState::Now(bool owned) {
    ProcessState state;
    for (int signal = 1; signal < NSIG; ++signal) {
        state.signals.push_back(Disposition(signal));
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        state.actions_.push_back(action);
    }
    sigemptyset(&state.blocked_);
    // A null new set makes this call only read the calling thread's mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &state.blocked_);
    state.mask = SignalSet(state.blocked_);
    // umask can only be read by setting it: set back at once, on this (the game) thread.
    state.umask = ::umask(022);
    ::umask(static_cast<mode_t>(state.umask));
    std::error_code error;
    // The error_code overload does not throw; a failure leaves the folder empty, and restore then
    // skips chdir.
    state.folder = std::filesystem::current_path(error).string();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        state.environment.emplace_back(*entry);
    }
    // Sorting lets ListChange and restore compare environments regardless of order.
    std::sort(state.environment.begin(), state.environment.end());
    if (owned) {
        state.descriptors = Descriptors();
        state.threads = Tasks();
        state.children = ChildProcesses();
    }
    return state;
}

ProcessState ProcessState::Settled(const ProcessState& before) {
    // Waits up to 100 ms for the thread count to return to the earlier one, so threads still
    // ending are not reported, then takes a fresh snapshot.
    AwaitThreadsBackTo(before.threads, std::chrono::milliseconds(100));
    return Now();
}

void ProcessState::restore() const {
    // Index i holds signal i+1; SIGKILL and SIGSTOP are skipped because their actions cannot be
    // changed.
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        const int signal = static_cast<int>(i) + 1;
        if (signal != SIGKILL && signal != SIGSTOP) {
            sigaction(signal, &actions_[i], nullptr);
        }
    }
    pthread_sigmask(SIG_SETMASK, &blocked_, nullptr);
    ::umask(static_cast<mode_t>(umask));
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
        // The folder is gone: the next difference names it.
    }
    // The environment is rebuilt only when it differs from a fresh snapshot, which is also sorted.
    if (environment != ProcessState::Now(false).environment) {
        // The strings stay owned by this process for as long as the environment may point at them.
        static std::vector<std::string> kept;
        kept = environment;
        clearenv();
        for (std::string& entry : kept) {
            putenv(entry.data());
        }
    }
}

// The checks run in a fixed order, and the first difference found is the only one returned; empty
// means none. Without owned, descriptors, threads and children are not compared.
std::string Difference(const ProcessState& before, const ProcessState& now, bool owned) {
    for (std::size_t i = 0; i < before.signals.size() && i < now.signals.size(); ++i) {
        if (before.signals[i] != now.signals[i]) {
            const int signal = static_cast<int>(i) + 1;
            // The abbreviation lacks the "SIG" prefix, so it is added; an unknown signal shows its
            // number.
            const char* name = sigabbrev_np(signal);
            return std::string("the disposition of SIG") + (name != nullptr ? name : std::to_string(signal).c_str()) + " changed";
        }
    }
    if (before.mask != now.mask) {
        return "the signal mask changed";
    }
    if (before.umask != now.umask) {
        char text[64];
        // Three octal digits, as in "umask 022 -> 077".
        std::snprintf(text, sizeof text, "umask %03o -> %03o", before.umask, now.umask);
        return text;
    }
    if (before.folder != now.folder) {
        return "working folder " + before.folder + " -> " + now.folder;
    }
    if (const std::string change = ListChange(before.environment, now.environment); !change.empty()) {
        // Cut to 200 characters, sign included, so a long variable keeps the message short.
        return "environment " + change.substr(0, 200);
    }
    if (!owned) {
        return {};
    }
    if (const std::string change = ListChange(before.descriptors, now.descriptors); !change.empty()) {
        return "descriptor " + change;
    }
    if (before.threads != now.threads) {
        // Counts are compared rather than listed, so only the difference in number is reported.
        return Plural(now.threads - before.threads, "thread", "threads") + " more than before";
    }
    if (before.children != now.children) {
        return Plural(now.children - before.children, "child process", "child processes") + " more than before";
    }
    return {};
}

} // namespace varnex::validate
