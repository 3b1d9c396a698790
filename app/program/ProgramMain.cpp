// SPDX-License-Identifier: MIT
// The program's start and end around one Application: the descriptors it writes through, and an
// exit that runs no plug-in code after the session.
#include "ProgramMain.h"

#include <exception>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "Application.h"
#include "CommandLine.h"
#include "FatalSignals.h"
#include "console/Signals.h"
#include "output/FileOutput.h"

namespace varnex::app {

namespace {

// The program's own output goes through copies of descriptors 1 and 2 made before any plug-in
// loads: a plug-in that puts /dev/null over them silences only itself. (The host puts the
// descriptors back after each plug-in call as well; the copies also hold for what the host
// writes while plug-in code still runs.) The program's streams on them are `stdout` and `stderr`
// until the run's outputs are open; then the C library's own streams are given back for plug-ins
// to use (Application::SetPluginStreams), so that a plug-in's fclose(stdout) or freopen closes
// or moves its stream, never the program's.
void KeepOwnStandardStreams() {
    std::fflush(nullptr);
    std::FILE* const libraryOut = stdout;
    std::FILE* const libraryErr = stderr;
    const int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (std::FILE* file = out >= 0 ? fdopen(out, "w") : nullptr) {
        stdout = file;
    }
    const int err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (std::FILE* file = err >= 0 ? fdopen(err, "w") : nullptr) {
        std::setvbuf(file, nullptr, _IONBF, 0);
        stderr = file;
    }
    Application::SetPluginStreams(libraryOut, libraryErr);
}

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
        std::fflush(nullptr);
        _exit(1);
    }
    // Everything is saved, written and flushed, and every plug-in was unloaded. What is left of
    // plug-in code (destructors of thread-local objects, of statics of libraries the C library
    // keeps loaded for them, exit handlers) would run against a host that is gone: it does not run.
    std::fflush(nullptr);
    _exit(status);
}

} // namespace varnex::app
