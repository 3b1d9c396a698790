// SPDX-License-Identifier: MIT
// The program's start and end around one Application: the descriptors it writes through, and an
// exit that runs no plug-in code after the session.
#include "ProgramMain.h"

#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "Application.h"
#include "CommandLine.h"
#include "FatalSignals.h"
#include "console/Signals.h"
#include "output/FileOutput.h"
#include "output/OwnDescriptors.h"

namespace varnex::app {

namespace {

// The program's own output goes through copies of descriptors 1 and 2 made before any plug-in
// loads: a plug-in that puts /dev/null over them silences only itself. (The host puts the
// descriptors back after each plug-in call as well; the copies also hold for what the host
// writes while plug-in code still runs.) The program's streams on them are `stdout` and `stderr`
// until the run's outputs are open; then the C library's own streams are given back for plug-ins
// to use (Application::SetPluginStreams), so that a plug-in's fclose(stdout) or freopen closes
// or moves its stream, never the program's. The copies are checked before each line the program
// writes (OwnDescriptors.h): closed or replaced by plug-in code, they are made again.
void KeepOwnStandardStreams() {
    std::fflush(nullptr);
    std::FILE* const libraryOut = stdout;
    std::FILE* const libraryErr = stderr;
    const int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (std::FILE* file = out >= 0 ? fdopen(out, "w") : nullptr) {
        stdout = file;
        KeepOwnDescriptor(out, STDOUT_FILENO);
    }
    const int err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (std::FILE* file = err >= 0 ? fdopen(err, "w") : nullptr) {
        std::setvbuf(file, nullptr, _IONBF, 0);
        stderr = file;
        KeepOwnDescriptor(err, STDERR_FILENO);
    }
    Application::SetPluginStreams(libraryOut, libraryErr);
}

// The modes of the terminal on descriptor 0, 1 or 2 as the program found it, given back whole at
// its end: a plug-in's change that no guard's check saw (one made in a frame's call) does not
// leave the shell in raw mode.
class TerminalModesKept {
public:
    TerminalModesKept() {
        for (int fd = 0; fd < 3 && fd_ < 0; ++fd) {
            fd_ = tcgetattr(fd, &modes_) == 0 ? fd : -1;
        }
    }
    // True when it had to.
    bool giveBack() const {
        termios now = {};
        if (fd_ >= 0 && tcgetattr(fd_, &now) == 0 && (now.c_lflag != modes_.c_lflag || now.c_iflag != modes_.c_iflag ||
                                                       now.c_oflag != modes_.c_oflag || now.c_cflag != modes_.c_cflag)) {
            // From a background job too: SIGTTOU would stop the process instead.
            sigset_t hold;
            sigset_t before;
            sigemptyset(&hold);
            sigaddset(&hold, SIGTTOU);
            pthread_sigmask(SIG_BLOCK, &hold, &before);
            tcsetattr(fd_, TCSANOW, &modes_);
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            std::fputs("varnex: error: plug-in code changed the modes of the terminal during the run; put back as they "
                       "were at its start\n",
                       stderr);
            return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    termios modes_ = {};
};

} // namespace

int ProgramMain(int argc, char** argv) {
    Options options;
    if (const auto status = ParseCommandLine(argc, argv, options, std::cout, std::cerr)) {
        return *status;
    }
    if (const auto refused = ResolveOutputPaths(options, std::cerr)) {
        return *refused;
    }
    // Before any plug-in loads: a signal from here on stops the run at a frame boundary.
    InstallSignalHandlers();
    SetOutputStopCheck([] { return StopSignal() != 0; });
    KeepOwnStandardStreams();
    InstallFatalSignalHandlers(fileno(stderr));
    const TerminalModesKept terminal;
    int status = 1;
    try {
        Application app(std::move(options));
        status = app.run();
    } catch (...) {
        if (std::current_exception()) {
            throw;
        }
        // No C++ exception: plug-in code called pthread_exit on the game thread. The run said so
        // and saved its settings (Application::gameThreadEnding), and every plug-in was unloaded
        // on the way here. The process ends now rather than live on without the thread that ran it.
        (void)terminal.giveBack();
        std::fflush(nullptr);
        _exit(1);
    }
    // Everything is saved, written and flushed, and every plug-in was unloaded. What is left of
    // plug-in code (destructors of thread-local objects, of statics of libraries the C library
    // keeps loaded for them, exit handlers) would run against a host that is gone: it does not run.
    if (terminal.giveBack() && status == 0) {
        status = 1;
    }
    std::fflush(nullptr);
    _exit(status);
}

} // namespace varnex::app
