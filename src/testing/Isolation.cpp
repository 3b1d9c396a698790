// SPDX-License-Identifier: MIT
// Crash isolation: a test body run in a child process, as death tests do. The child sends each
// assertion that fails back through a pipe as it fails, and, when a crash signal hits it, the
// plug-in callback that ran then; the parent reports both in the test and goes on.
#include <gtest/gtest-spi.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FixtureState.h"
#include "varnex/host/ConsoleParser.h"

namespace varnex::test {

namespace {

// What the child writes: a record kind, then its fields (numbers as int32, texts as an int32
// length and the bytes).
constexpr char kResultRecord = 'R'; // an assertion: type, line, file, message
constexpr char kCrashRecord = 'C';  // a crash signal: signal, frame, plug-in, callback
constexpr char kDoneRecord = 'D';   // the body and the teardown checks ran to their end

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Async-signal-safe: write(2) alone.
void WriteAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}
void WriteNumber(int fd, std::int32_t number) { WriteAll(fd, &number, sizeof number); }
void WriteText(int fd, std::string_view text) {
    WriteNumber(fd, static_cast<std::int32_t>(text.size()));
    WriteAll(fd, text.data(), text.size());
}

// The child's state for its crash handler.
int gCrashPipe = -1;
const Host* gCrashHost = nullptr;
alignas(16) char gCrashStack[64 * 1024];

void OnCrashSignal(int signal) {
    const RunningCallback running = gCrashHost->runningCallback();
    WriteAll(gCrashPipe, &kCrashRecord, 1);
    WriteNumber(gCrashPipe, signal);
    WriteNumber(gCrashPipe, static_cast<std::int32_t>(gCrashHost->frame()));
    WriteText(gCrashPipe, running.plugin);
    WriteText(gCrashPipe, running.callback);
    // The handler was reset to the default on entry: the signal kills the child once it returns.
    ::raise(signal);
}

void CatchCrashes(int pipe, const Host& host) {
    // A crash is what the test looks for: it leaves no core file behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    gCrashPipe = pipe;
    gCrashHost = &host;
    stack_t stack{};
    stack.ss_sp = gCrashStack;
    stack.ss_size = sizeof gCrashStack;
    ::sigaltstack(&stack, nullptr); // a stack overflow is caught too
    struct sigaction action {};
    action.sa_handler = OnCrashSignal;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

// Sends the child's assertions to the parent as they fail, instead of recording them. The
// child has two: one for the other threads, and one for this thread, which may have had a fake
// reporter of its own when it was copied (a test that checks for a failure in a child).
class ToParent : public ::testing::ScopedFakeTestPartResultReporter {
public:
    ToParent(InterceptMode mode, int pipe) : ScopedFakeTestPartResultReporter(mode, &unused_), pipe_(pipe) {}
    void ReportTestPartResult(const ::testing::TestPartResult& result) override {
        WriteAll(pipe_, &kResultRecord, 1);
        WriteNumber(pipe_, static_cast<std::int32_t>(result.type()));
        WriteNumber(pipe_, result.line_number());
        WriteText(pipe_, result.file_name() != nullptr ? result.file_name() : "");
        WriteText(pipe_, result.message());
    }

private:
    ::testing::TestPartResultArray unused_;
    int pipe_;
};

// Reads what the child wrote, to its end.
class Reader {
public:
    explicit Reader(int pipe) {
        char buffer[4096];
        while (true) {
            const ssize_t got = ::read(pipe, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            bytes_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    bool more() const { return at_ < bytes_.size(); }
    char kind() { return bytes_[at_++]; }
    // A record cut short (the child died while writing) reads as zeros and empty texts.
    std::int32_t number() {
        std::int32_t value = 0;
        if (bytes_.size() - at_ >= sizeof value) {
            std::memcpy(&value, bytes_.data() + at_, sizeof value);
            at_ += sizeof value;
        } else {
            at_ = bytes_.size();
        }
        return value;
    }
    std::string text() {
        const auto size = static_cast<std::size_t>(std::max(number(), 0));
        std::string value = bytes_.substr(at_, size);
        at_ = std::min(bytes_.size(), at_ + size);
        return value;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

std::string SignalName(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    const char* description = ::strsignal(signal);
    return "signal " + std::to_string(signal) + (abbreviation != nullptr ? std::string(" (SIG") + abbreviation : " (") +
           (description != nullptr ? std::string(": ") + description : std::string()) + ")";
}

} // namespace

bool PluginTest::RunIsolated(const std::function<void()>& body) {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        ADD_FAILURE() << "RunIsolated: no pipe to a child process: " << std::strerror(errno);
        return false;
    }
    std::fflush(nullptr); // what is buffered is written once, by this process
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "RunIsolated: no child process: " << std::strerror(errno);
        ::close(pipe[0]);
        ::close(pipe[1]);
        return false;
    }
    if (child == 0) {
        ::close(pipe[0]);
        CatchCrashes(pipe[1], host());
        {
            const ToParent everywhere(ToParent::INTERCEPT_ALL_THREADS, pipe[1]);
            const ToParent here(ToParent::INTERCEPT_ONLY_CURRENT_THREAD, pipe[1]);
            try {
                body();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "the isolated body threw: " << error.what();
            } catch (...) {
                ADD_FAILURE() << "the isolated body threw something that is no std::exception";
            }
            PluginTest::TearDown();
        }
        WriteAll(pipe[1], &kDoneRecord, 1);
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(pipe[1]);
    Reader reader(pipe[0]);
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    bool passed = true;
    bool done = false;
    std::string crash;
    while (reader.more()) {
        const char kind = reader.kind();
        if (kind == kResultRecord) {
            const auto type = static_cast<::testing::TestPartResult::Type>(reader.number());
            const std::int32_t line = reader.number();
            const std::string file = reader.text();
            const std::string message = reader.text();
            passed = passed && (type == ::testing::TestPartResult::kSuccess || type == ::testing::TestPartResult::kSkip);
            GTEST_MESSAGE_AT_(file.empty() ? nullptr : file.c_str(), line, message.c_str(), type);
        } else if (kind == kCrashRecord) {
            const int signal = reader.number();
            const std::int32_t frame = reader.number();
            const std::string plugin = reader.text();
            const std::string callback = reader.text();
            crash = SignalName(signal) + " on frame " + std::to_string(frame) +
                    (plugin.empty() ? std::string(", while no plug-in code ran")
                                    : ", in " + QuoteWord(plugin) + "'s callback " + QuoteWord(callback));
        } else if (kind == kDoneRecord) {
            done = true;
        }
    }
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "the isolated test's child process was killed by "
                      << (crash.empty() ? SignalName(WTERMSIG(status)) + ", with no plug-in callback known" : crash);
        return false;
    }
    if (!done || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the isolated test's child process ended before the end of its body, with exit status "
                      << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return false;
    }
    return passed;
}

} // namespace varnex::test
