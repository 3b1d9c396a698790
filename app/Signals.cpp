// Signal handlers that only record: everything else happens on the game thread between frames.
#include "Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace varnex::app {

namespace {

volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t interruptPending = 0;
volatile sig_atomic_t interruptDropsLine = 0;
int wakePipe[2] = {-1, -1};

void Wake() {
    const int saved = errno;
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        // A full pipe already wakes the reader; nothing is lost by a failed write.
        [[maybe_unused]] const ssize_t written = write(wakePipe[1], &byte, 1);
    }
    errno = saved;
}

void OnSignal(int signal) {
    if (signal == SIGINT && interruptDropsLine != 0) {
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

} // namespace

void InstallSignalHandlers() {
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read returns EINTR, so a reader notices the signal.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int StopSignal() { return stopSignal; }

void SetInterruptDropsLine(bool on) {
    interruptDropsLine = on ? 1 : 0;
    if (!on) {
        interruptPending = 0;
    }
}

bool TakeInterrupt() {
    if (interruptPending == 0) {
        return false;
    }
    interruptPending = 0;
    return true;
}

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
