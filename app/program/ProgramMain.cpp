// The program's start and end around one Application: the descriptors it writes through, and an
// exit that runs no plug-in code after the session.
#include "ProgramMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "Application.h"
#include "CommandLine.h"
#include "console/Signals.h"
#include "output/FileOutput.h"

namespace varnex::app {

namespace {

// The program's own output goes through copies of descriptors 1 and 2 made before any plug-in
// loads: a plug-in that puts /dev/null over them silences only itself. (The host puts the
// descriptors back after each plug-in call as well; the copies also hold for what the host
// writes while plug-in code still runs.)
void KeepOwnStandardStreams() {
    std::fflush(nullptr);
    const int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (std::FILE* file = out >= 0 ? fdopen(out, "w") : nullptr) {
        stdout = file;
    }
    const int err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (std::FILE* file = err >= 0 ? fdopen(err, "w") : nullptr) {
        std::setvbuf(file, nullptr, _IONBF, 0);
        stderr = file;
    }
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
    int status = 1;
    {
        Application app(std::move(options));
        status = app.run();
    }
    // Everything is saved, written and flushed, and every plug-in was unloaded. What is left of
    // plug-in code (destructors of thread-local objects, of statics of libraries the C library
    // keeps loaded for them, exit handlers) would run against a host that is gone: it does not run.
    std::fflush(nullptr);
    _exit(status);
}

} // namespace varnex::app
