// SPDX-License-Identifier: MIT
// Running console lines: one line, a script file (`exec` and the scripts of the command line)
// and the lines of a pipe on standard input, with the bounds on nested scripts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Application.h"
#include "FileKind.h"
#include "console/LineReader.h"
#include "varnex/host/ConsoleParser.h"

namespace varnex::app {

namespace {

// Scripts that `exec` may run for one line typed or read, counting every nested one: the depth
// bound alone lets a script that runs itself twice run 2^32 times.
constexpr int kMaxScriptRuns = 10000;
// Scripts running inside each other; below the host's own bound on nested console lines, so
// that the script bound is the one a runaway script meets.
constexpr int kMaxScriptDepth = 16;

// Opens a script for reading; -1 with `reason` set when it is no regular file or cannot be read.
// Why O_NONBLOCK: opening a FIFO would otherwise wait for a writer forever.
int OpenScript(const std::string& path, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = std::string("it is ") + varnex::FileKindName(info.st_mode) + ", not a regular file";
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

bool Application::runLine(const std::string& line, const std::string& origin) {
    if (lineDepth_ == 0) {
        scriptRuns_ = 0;
        nestStopped_ = false;
    } else if (nestStopped_) {
        return false;
    }
    const std::string outer = std::move(currentOrigin_);
    currentOrigin_ = origin;
    ++lineDepth_;
    const bool ok = host_.execute(line, origin);
    --lineDepth_;
    currentOrigin_ = outer;
    failed_ = failed_ || !ok;
    if (lineDepth_ == 0) {
        writeSettingsThrough(false);
    }
    return ok;
}

bool Application::runScript(const std::string& path, const std::string& origin) {
    const auto refuse = [&](const std::string& reason) {
        if (origin.empty()) {
            host_.logError(reason);
        } else {
            host_.logError(origin, reason);
        }
        failed_ = true;
        return false;
    };
    // A runaway nest of scripts gets one error, and the rest of it is not run.
    if (nestStopped_) {
        return false;
    }
    if (++scriptRuns_ > kMaxScriptRuns) {
        nestStopped_ = true;
        return refuse("exec " + QuoteWord(path) + ": more than " + std::to_string(kMaxScriptRuns) +
                      " scripts run for one line; refused, and the rest of that line is not run");
    }
    if (lineDepth_ > kMaxScriptDepth) {
        nestStopped_ = true;
        return refuse("exec " + QuoteWord(path) + ": scripts nested more than " + std::to_string(kMaxScriptDepth) +
                      " deep; refused, and the rest of that line is not run");
    }
    std::string reason;
    const int fd = OpenScript(fromStart(path), reason); // named as given, found from the start folder
    if (fd < 0) {
        return refuse("exec " + QuoteWord(path) + ": cannot run the script: " + reason);
    }
    LineReader reader(fd);
    bool ok = true;
    std::string line;
    int number = 0;
    while (!quitRequested() && !(nestStopped_ && lineDepth_ > 0)) {
        const LineReader::Result result = reader.next(line);
        if (result == LineReader::Result::Line) {
            ok = runLine(line, path + ":" + std::to_string(++number)) && ok;
            continue;
        }
        if (result == LineReader::Result::TooLong) {
            host_.logError(path + ":" + std::to_string(number + 1),
                           "the line is longer than " + std::to_string(kMaxConsoleLine) +
                               " bytes; refused, and the rest of the script is not run");
            ok = false;
        } else if (result == LineReader::Result::Failed) {
            host_.logError(path + ":" + std::to_string(number + 1),
                           std::string("cannot read the script: ") + std::strerror(reader.error()));
            ok = false;
        }
        break;
    }
    ::close(fd);
    failed_ = failed_ || !ok;
    return ok;
}

void Application::runStandardInput() {
    LineReader reader(STDIN_FILENO);
    std::string line;
    int number = 0;
    while (!quitRequested()) {
        // What the lines so far set is on disk before the run waits for more.
        writeSettingsThrough(true);
        const LineReader::Result result = reader.next(line);
        if (result == LineReader::Result::Line) {
            runLine(line, "stdin:" + std::to_string(++number));
            continue;
        }
        if (result == LineReader::Result::TooLong) {
            host_.logError("stdin:" + std::to_string(number + 1),
                           "the line is longer than " + std::to_string(kMaxConsoleLine) +
                               " bytes; refused, and the rest of standard input is not read");
            failed_ = true;
        } else if (result == LineReader::Result::Failed) {
            host_.logError(std::string("cannot read standard input: ") + std::strerror(reader.error()));
            failed_ = true;
        }
        break;
    }
}

} // namespace varnex::app
