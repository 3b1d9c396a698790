// SPDX-License-Identifier: MIT
// Signal handlers that only record: everything else happens on the game thread between frames.
// The one exception is the terminal around a stop (Ctrl-Z): its mode must be put back before the
// process stops, which only the handler can do in time; tcsetattr is safe in a handler.
#include "Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace varnex::app {

namespace {

volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t interruptPending = 0;
volatile sig_atomic_t interruptMode = static_cast<int>(InterruptMode::StopRun);
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;
int wakePipe[2] = {-1, -1};

// The interactive terminal, read by the stop and continue handlers. Written only with those
// signals blocked (TerminalSignalsBlocked), so that a handler never sees half of it.
volatile sig_atomic_t terminalFd = -1;
termios shellMode{};
termios editorMode{};
volatile sig_atomic_t haveEditorMode = 0;
char beforeStop[256] = {};
std::size_t beforeStopLength = 0;

void Wake() {
    const int saved = errno;
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        // A full pipe already wakes the reader; nothing is lost by a failed write.
        [[maybe_unused]] const ssize_t written = write(wakePipe[1], &byte, 1);
    }
    errno = saved;
}

void Install(int signal, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

void OnSignal(int signal) {
    const auto mode = static_cast<InterruptMode>(interruptMode);
    if (signal == SIGINT && stopSignal == 0 && mode != InterruptMode::StopRun &&
        !(mode == InterruptMode::StopLine && interruptPending != 0)) {
        // Ctrl-C in the console: the line (typed or running) goes, the session stays.
        interruptPending = 1;
        Wake();
        return;
    }
    if (stopSignal != 0) {
        // The second request: the user means it. End now with the signal's own status.
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    stopSignal = signal;
    Wake();
}

bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

void OnContinue(int) {
    const int saved = errno;
    const int fd = terminalFd;
    if (fd >= 0 && haveEditorMode != 0 && InForeground(fd)) {
        tcsetattr(fd, TCSADRAIN, &editorMode);
    }
    continued = 1;
    Wake();
    errno = saved;
}

void OnTerminalStop(int) {
    const int saved = errno;
    const int fd = terminalFd;
    if (fd >= 0 && InForeground(fd)) {
        for (std::size_t done = 0; done < beforeStopLength;) {
            const ssize_t n = write(fd, beforeStop + done, beforeStopLength - done);
            if (n <= 0 && errno != EINTR) {
                break;
            }
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        if (tcgetattr(fd, &editorMode) == 0) {
            haveEditorMode = 1;
        }
        tcsetattr(fd, TCSADRAIN, &shellMode);
    }
    // Stop for real: the default action, with the signal let through.
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    // Here after SIGCONT, or at once when the system ignored the stop (a process group that no
    // shell controls is never stopped): the editor's mode again, and the console redraws.
    Install(SIGTSTP, OnTerminalStop);
    OnContinue(SIGCONT);
    errno = saved;
}

void OnResize(int) {
    resized = 1;
    Wake();
}

// Blocks the stop and continue signals for the life of the object.
class TerminalSignalsBlocked {
public:
    TerminalSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTSTP);
        sigaddset(&set, SIGCONT);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~TerminalSignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    TerminalSignalsBlocked(const TerminalSignalsBlocked&) = delete;
    TerminalSignalsBlocked& operator=(const TerminalSignalsBlocked&) = delete;

private:
    sigset_t old_;
};

bool TakeFlag(volatile sig_atomic_t& flag) {
    if (flag == 0) {
        return false;
    }
    flag = 0;
    return true;
}

} // namespace

void InstallSignalHandlers() {
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
    }
    // SIGQUIT (Ctrl-\\) too: its default action would end the run with nothing saved and the
    // terminal left in the editor's mode. A second one still has it, core dump and all.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        Install(signal, OnSignal);
    }
    // The same handlers for the whole run, whether the console is on or not: what they do
    // depends on SetInteractiveTerminal, so that the dispositions never change after start.
    Install(SIGTSTP, OnTerminalStop);
    Install(SIGCONT, OnContinue);
    Install(SIGWINCH, OnResize);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int StopSignal() { return stopSignal; }

void SetInterruptMode(InterruptMode mode) {
    interruptMode = static_cast<int>(mode);
    interruptPending = 0;
}

bool TakeInterrupt() { return TakeFlag(interruptPending); }

bool LineInterrupted() {
    return static_cast<InterruptMode>(interruptMode) == InterruptMode::StopLine && interruptPending != 0;
}

void SetInteractiveTerminal(int fd, const termios* shell, const char* stopText) {
    const TerminalSignalsBlocked blocked;
    terminalFd = -1;
    haveEditorMode = 0;
    if (fd < 0 || shell == nullptr) {
        return;
    }
    shellMode = *shell;
    beforeStopLength = stopText == nullptr ? 0 : std::min(std::strlen(stopText), sizeof beforeStop);
    std::memcpy(beforeStop, stopText == nullptr ? "" : stopText, beforeStopLength);
    // The mode the editor has set by now; a stop records it again.
    haveEditorMode = tcgetattr(fd, &editorMode) == 0 ? 1 : 0;
    terminalFd = fd;
}

bool TakeContinued() { return TakeFlag(continued); }
bool TakeResized() { return TakeFlag(resized); }

int SignalWakeFd() { return wakePipe[0]; }

void DrainSignalWake() {
    if (wakePipe[0] < 0) {
        return;
    }
    char buffer[64];
    while (read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

} // namespace varnex::app
