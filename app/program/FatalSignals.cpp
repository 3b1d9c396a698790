// SPDX-License-Identifier: MIT
// Fatal signals: the one line that says which plug-in call was running, written with nothing but
// async-signal-safe calls, then the signal handed to the handler it had before (by default: the
// process ends with the signal's status, and a core where the system keeps one).
#include "FatalSignals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace varnex::app {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
// Room for the line and for a sanitizer's handler, which runs on it after this one.
constexpr std::size_t kAltStackSize = 256 * 1024;

struct sigaction gBefore[NSIG] = {};
const Host* volatile gHost = nullptr;
int gErrorFd = 2;
alignas(16) char gAltStack[kAltStackSize];

void Append(char* line, std::size_t& used, std::size_t size, std::string_view text) {
    const std::size_t n = std::min(text.size(), size - 1 - used);
    std::memcpy(line + used, text.data(), n);
    used += n;
    line[used] = '\0';
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
    const Host* host = gHost;
    const RunningCallback call = host != nullptr ? host->runningCallback() : RunningCallback{};
    const bool inPlugin = !call.plugin.empty();
    char line[768] = {};
    std::size_t used = 0;
    Append(line, used, sizeof line, "varnex: error: ");
    if (inPlugin) {
        Append(line, used, sizeof line, call.plugin);
        Append(line, used, sizeof line, ": ");
        Append(line, used, sizeof line, call.callback);
        Append(line, used, sizeof line, ": ");
    } else {
        Append(line, used, sizeof line, "outside any plug-in callback: ");
    }
    const char* name = sigabbrev_np(signal);
    Append(line, used, sizeof line, "the program got SIG");
    Append(line, used, sizeof line, name != nullptr ? name : "?");
    Append(line, used, sizeof line, info != nullptr && info->si_code <= 0 ? " (sent to it)" : "");
    Append(line, used, sizeof line, "; the run ends here, its settings as saved within the last second\n");
    for (std::size_t done = 0; done < used;) {
        const ssize_t n = ::write(gErrorFd, line + done, used - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The handler of before, for this signal, and the signal again: a fault comes back when the
    // instruction runs again, a sent signal is raised (blocked until this handler returns).
    ::sigaction(signal, &gBefore[signal], nullptr);
    if (info == nullptr || info->si_code <= 0) {
        ::raise(signal);
    }
}

} // namespace

void InstallFatalSignalHandlers(int errorFd) {
    gErrorFd = errorFd;
    stack_t stack = {};
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof gAltStack;
    ::sigaltstack(&stack, nullptr);
    for (const int signal : kFatalSignals) {
        struct sigaction action = {};
        action.sa_sigaction = OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, &gBefore[signal]);
    }
}

void SetFatalSignalHost(const Host* host) { gHost = host; }

} // namespace varnex::app
