// SPDX-License-Identifier: MIT
// Reads console lines from a descriptor (a script, a pipe, standard input) with a bound on the
// length of a line, so that an input that never ends a line cannot grow without limit.
#pragma once

#include <string>

namespace varnex::app {

class LineReader {
public:
    enum class Result {
        Line,      // `line` holds the next line, without its line feed
        End,       // no more input
        TooLong,   // a line longer than kMaxConsoleLine; the rest of the input is not read
        Stopped,   // a signal asked the run to stop while waiting for input
        Failed,    // the system refused to read; error() tells why
    };

    // Reads `fd`, which the caller keeps open and owns.
    explicit LineReader(int fd) : fd_(fd) {}

    Result next(std::string& line);
    int error() const { return error_; }

private:
    bool waitForInput();

    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

} // namespace varnex::app
