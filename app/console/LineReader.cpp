// SPDX-License-Identifier: MIT
// Bounded line reading.
#include "LineReader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "Signals.h"
#include "varnex/host/ConsoleParser.h"

namespace varnex::app {

// Waits until `fd_` can be read; false when a stop signal came first, or when poll() failed
// (error_ tells why). The handlers restart a blocked read, so the wait is in poll(), which the
// signal's wake-up descriptor ends.
bool LineReader::waitForInput() {
    for (;;) {
        DrainSignalWake();
        if (StopSignal() != 0) {
            return false;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
        const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR) {
            error_ = errno;
            return false;
        }
        if (ready > 0 && fds[0].revents != 0) {
            return true;
        }
    }
}

LineReader::Result LineReader::next(std::string& line) {
    constexpr std::size_t kChunk = 64 * 1024;
    for (;;) {
        const std::size_t end = buffer_.find('\n', start_);
        if (end != std::string::npos) {
            if (end - start_ > kMaxConsoleLine) {
                return Result::TooLong;
            }
            line.assign(buffer_, start_, end - start_);
            start_ = end + 1;
            return Result::Line;
        }
        if (buffer_.size() - start_ > kMaxConsoleLine) {
            return Result::TooLong;
        }
        if (ended_) {
            if (start_ == buffer_.size()) {
                return Result::End;
            }
            line.assign(buffer_, start_);
            start_ = buffer_.size();
            return Result::Line;
        }
        if (!waitForInput()) {
            return StopSignal() != 0 ? Result::Stopped : Result::Failed;
        }
        buffer_.erase(0, start_);
        start_ = 0;
        const std::size_t old = buffer_.size();
        buffer_.resize(old + kChunk);
        const ssize_t got = ::read(fd_, buffer_.data() + old, kChunk);
        buffer_.resize(old + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got == 0) {
            ended_ = true;
        } else if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            error_ = errno;
            return Result::Failed;
        }
    }
}

} // namespace varnex::app
