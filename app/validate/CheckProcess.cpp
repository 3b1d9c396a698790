// SPDX-License-Identifier: MIT
// A check of varnex validate in a child process of its own (see CheckProcess.h).
#include "CheckProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "output/FileOutput.h"
#include "output/TextOutput.h"
#include "CheckChannel.h"
#include "Sandbox.h"
#include "ValidateReports.h"

namespace varnex::validate {

namespace {

constexpr char kSeparator = '\x1e';
// Between the check's own result and each of its lines.
constexpr char kLineSeparator = '\x1d';

void AppendField(std::string& text, const std::string& field) {
    text += kSeparator;
    for (const char c : field) {
        text += c == kSeparator || c == kLineSeparator ? ' ' : c;
    }
}

std::string Serialize(const CheckResult& result) {
    std::string text = std::to_string(static_cast<int>(result.verdict));
    for (const std::string* field : {&result.figure, &result.expected, &result.actual, &result.measured}) {
        AppendField(text, *field);
    }
    text += kSeparator + std::to_string(result.tally);
    for (const LineResult& line : result.lines) {
        text += kLineSeparator + std::to_string(static_cast<int>(line.verdict));
        for (const std::string* field : {&line.id, &line.figure, &line.expected, &line.actual, &line.script}) {
            AppendField(text, *field);
        }
    }
    return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::string field;
    for (const char c : text) {
        if (c == separator) {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

bool IsVerdict(const std::string& field) { return field.size() == 1 && field[0] >= '0' && field[0] <= '5'; }

bool Deserialize(const std::string& text, CheckResult& result) {
    const std::vector<std::string> parts = Split(text, kLineSeparator);
    const std::vector<std::string> fields = Split(parts[0], kSeparator);
    if (fields.size() != 6 || !IsVerdict(fields[0])) {
        return false;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::vector<std::string> line = Split(parts[i], kSeparator);
        if (line.size() != 6 || !IsVerdict(line[0])) {
            return false;
        }
        result.lines.push_back(LineResult{line[1], static_cast<Verdict>(line[0][0] - '0'), line[2], line[3], line[4], line[5]});
    }
    result.tally = std::atoll(fields[5].c_str());
    result.verdict = static_cast<Verdict>(fields[0][0] - '0');
    result.figure = fields[1];
    result.expected = fields[2];
    result.actual = fields[3];
    result.measured = fields[4];
    return true;
}

// A line of a sanitizer's report without the process number it starts with ("==1234==ABORTING"
// reads "==ABORTING"): a reason is the same in every run with the same seed.
std::string WithoutProcessNumber(const std::string& line) {
    std::size_t end = 2;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
        ++end;
    }
    const bool numbered = line.rfind("==", 0) == 0 && end > 2 && line.compare(end, 2, "==") == 0;
    return numbered ? "==" + line.substr(end + 2) : line;
}

std::string LastLines(const std::string& path, std::size_t count) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(kSessionMarker, 0) != 0) { // the exploration's own, see ErrorOutput
            lines.push_back(WithoutProcessNumber(line));
        }
    }
    std::string tail;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        tail += (tail.empty() ? "" : " | ") + lines[i];
    }
    return tail;
}

// The file's text, whole up to kErrorOutputBytes; a longer one its first quarter and its last
// three quarters of that, each cut at a line's end, with a line between saying how much was
// left out. Each line escaped for a terminal.
// The exploration's session lines are taken out, the last one's number given in `session`.
std::string ErrorOutput(const std::string& path, std::string& session) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    const std::string marker = kSessionMarker;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(marker, 0) == 0) {
            session = line.substr(marker.size());
        } else {
            text += line + "\n";
        }
    }
    if (text.size() > kErrorOutputBytes) {
        std::string head = text.substr(0, kErrorOutputBytes / 4);
        std::string tail = text.substr(text.size() - kErrorOutputBytes * 3 / 4);
        head.resize(head.rfind('\n') == std::string::npos ? head.size() : head.rfind('\n') + 1);
        tail.erase(0, tail.find('\n') == std::string::npos ? 0 : tail.find('\n') + 1);
        const std::size_t cut = text.size() - head.size() - tail.size();
        text = head + "... [cut: " + std::to_string(cut) + " bytes] ...\n" + tail;
    }
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out += (out.empty() ? "" : "\n") + app::TerminalText(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The processes whose process group is `group`, not counting zombies.
int ProcessesInGroup(pid_t group) {
    int count = 0;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return 0;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string text;
        std::getline(stat, text);
        // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 1));
        char state = 0;
        long ppid = 0;
        long pgrp = 0;
        if (fields >> state >> ppid >> pgrp && pgrp == group && state != 'Z' && state != 'X') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

// The write end of the result channel in a check's process, at a descriptor number chosen at
// random among free ones, close-on-exec.
int ChannelDescriptor(int writeEnd) {
    std::random_device device;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int wanted = 100 + static_cast<int>(device() % 800);
        if (fcntl(wanted, F_GETFD) == -1 && errno == EBADF) {
            if (dup3(writeEnd, wanted, O_CLOEXEC) == wanted) {
                close(writeEnd);
                return wanted;
            }
        }
    }
    return writeEnd;
}

// What a check's process may read beyond the system's: the plug-ins it loads and their folders,
// and the program's own folder. Made absolute, as the process leaves its working folder, and
// with no link left in them: the sandbox binds the real folders back, and a path through a link
// that lies in a folder the sandbox covers (a temporary folder, the home) leads nowhere inside it.
std::vector<std::string> Readable(CheckContext& context) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    for (std::string* plugin : {&context.plugin, &context.companion}) {
        std::error_code error;
        if (!plugin->empty()) {
            const fs::path real = fs::canonical(*plugin, error);
            *plugin = error ? fs::absolute(*plugin, error).string() : real.string();
            paths.push_back(*plugin);
            paths.push_back(fs::path(*plugin).parent_path().string());
        }
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        paths.push_back(self.parent_path().string());
    }
    return paths;
}

// Closes every descriptor but the standard ones, `channel` and `watch`: the validator's whole
// table came with the fork (other checks' pipes, whatever the user's shell left open).
void CloseInherited(int channel, int watch) {
    const unsigned low = static_cast<unsigned>(std::min(channel, watch));
    const unsigned high = static_cast<unsigned>(std::max(channel, watch));
    const bool closed = (low <= 3 || close_range(3, low - 1, 0) == 0) && (high <= low + 1 || close_range(low + 1, high - 1, 0) == 0) &&
                        close_range(high + 1, ~0u, 0) == 0;
    if (closed) {
        return;
    }
    // A kernel without close_range: every one /proc lists.
    std::vector<int> open;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && fd > STDERR_FILENO && fd != channel && fd != watch) {
                open.push_back(fd);
            }
        }
        closedir(dir);
    }
    for (const int fd : open) {
        close(fd);
    }
}

[[noreturn]] void RunChild(const Check& check, const CheckContext& given, int writeEnd, int watchFd, int errFd, Running& running) {
    // The token only masked from here on: the plain bytes in this process's copy of `running`
    // are wiped. The validator's other running checks' tokens came with the fork too, in its
    // memory; they forge nothing, as their channels are closed below (and /proc reaches no
    // process outside the check under Landlock).
    const MaskedToken token(running.token);
    setsid();
    const int channel = ChannelDescriptor(writeEnd);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (errFd >= 0) {
        dup2(errFd, STDERR_FILENO);
        close(errFd);
    }
    CloseInherited(channel, watchFd);
    CheckContext context = given;
    const std::vector<std::string> readable = Readable(context);
    WritePlaces places;
    // No plug-in code runs outside the sandbox: a check that cannot have it does not run.
    if (const std::string problem = EnterSandbox(running.scratch, readable, places); !problem.empty()) {
        SendFramed(channel, token, Serialize(CheckResult{Verdict::Fail, "", "the check's sandbox to be set up", problem, "", 0, 0.0}));
        _exit(0);
    }
    StartWriteWatch(places, watchFd);
    CheckResult result;
    try {
        result = check.run(context);
    } catch (const std::exception& error) {
        result = CheckResult{Verdict::Fail, "", "no exception out of the check", error.what(), "", 0, 0.0};
    }
    SendFramed(channel, token, Serialize(result));
    _exit(0);
}

// Whatever the write watch reported so far.
void DrainWatch(Running& running) {
    char buffer[4096];
    while (running.watch >= 0) {
        const ssize_t n = read(running.watch, buffer, sizeof buffer);
        if (n > 0) {
            TakeWatchReports(std::string(buffer, static_cast<std::size_t>(n)), running.writes);
        } else if (n == 0 || errno != EINTR) {
            return;
        }
    }
}

// What the check's process sent so far. The buffer is wiped after: a frame's token must not be
// left in the validator's memory for the next check's process to find.
void Drain(Running& running) {
    DrainWatch(running);
    std::array<char, 4096> buffer{};
    struct Wipe {
        std::array<char, 4096>& bytes;
        ~Wipe() { explicit_bzero(bytes.data(), bytes.size()); }
    } wipe{buffer};
    while (true) {
        const ssize_t n = read(running.channel, buffer.data(), buffer.size());
        if (n > 0) {
            // Far more than any result needs: a plug-in flooding the channel gets no further.
            if (running.received.size() < (1u << 20)) {
                running.received.append(buffer.data(), static_cast<std::size_t>(n));
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return;
    }
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Waits, a few seconds at most, until no process of the killed group `group` runs, reaping those
// that became this process's children when their parents died.
void AwaitGroupEnd(pid_t group) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        while (waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        if (ProcessesInGroup(group) == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One that ended after the last look is a zombie of this process: reaped too.
    while (waitpid(-group, nullptr, WNOHANG) > 0) {
    }
}

// Ends a check whose process exited (status given) or timed out (status < 0 and timedOut).
CheckResult Finish(Running& running, bool timedOut, int status, const Figures& figures) {
    Drain(running);
    close(running.channel);
    // Whatever the check's process left in its group: counted, then ended. Its processes (the
    // seccomp filter keeps them in the group) are gone before the scratch folder is removed.
    const int left = ProcessesInGroup(running.child);
    kill(-running.child, SIGKILL);
    AwaitGroupEnd(running.child);
    DrainWatch(running);
    close(running.watch);
    running.watch = -1;
    const bool scratchRemoved = RemoveScratchFolder(running.scratch);
    const std::string stderrTail = running.errPath.empty() ? "" : LastLines(running.errPath, 3);
    std::string session;
    const std::string errorOutput = running.errPath.empty() ? "" : ErrorOutput(running.errPath, session);
    if (!running.errPath.empty()) {
        unlink(running.errPath.c_str());
    }

    CheckResult result;
    std::string payload;
    if (timedOut) {
        result = CheckResult{Verdict::Timeout, "", "the check to finish within " + Seconds(figures.timeoutSeconds) + " s",
                             "it was still running (a hang?); its process group was killed", ""};
    } else if (WIFSIGNALED(status)) {
        result = CheckResult{Verdict::Crash, "", "the host to stay up",
                             std::string("the check's process died of signal ") + strsignal(WTERMSIG(status)) +
                                 (stderrTail.empty() ? "" : ": " + stderrTail),
                             ""};
    } else if (WEXITSTATUS(status) != 0 || !Unframe(running.token, running.received, payload) || !Deserialize(payload, result)) {
        result = CheckResult{Verdict::Crash, "", "the check's process to report its result and exit normally",
                             "it exited with status " + std::to_string(WEXITSTATUS(status)) +
                                 (running.received.empty() ? " without a result" : " without a valid result") +
                                 (stderrTail.empty() ? "" : ": " + stderrTail),
                             ""};
    }
    explicit_bzero(running.received.data(), running.received.size());
    if (timedOut || result.verdict == Verdict::Crash) {
        result.errorOutput = errorOutput;
        result.session = session;
    }
    if (!timedOut && left > 0) {
        const std::string leftText = "left " + std::to_string(left) + " process" + (left == 1 ? "" : "es") + " behind";
        if (result.verdict == Verdict::Fail || result.verdict == Verdict::Crash) {
            result.actual += "; and it " + leftText;
        } else {
            result = CheckResult{Verdict::Fail, result.figure, "no process left in the check's process group", leftText,
                                 result.measured, 0, 0.0, std::move(result.lines)};
        }
    }
    if (!scratchRemoved) {
        const std::string what = "its scratch folder " + running.scratch + " could not be removed";
        if (Failed(result.verdict)) {
            result.actual += "; and " + what;
        } else {
            result = CheckResult{Verdict::Fail, result.figure, "its scratch folder removed", what, result.measured, 0, 0.0,
                                 std::move(result.lines)};
        }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - running.started).count();
    return result;
}

} // namespace

bool Start(const Check& check, const CheckContext& context, Running& running) {
    // A check's process that dies leaves its children to this process rather than to init, so
    // that Reap can wait for the whole group to go before removing the scratch folder.
    [[maybe_unused]] static const bool reaper = prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
    running.scratch = MakeScratchFolder();
    if (running.scratch.empty()) {
        return false;
    }
    int channel[2];
    int watch[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        const int error = errno;
        RemoveScratchFolder(running.scratch);
        errno = error;
        return false;
    }
    if (pipe2(watch, O_CLOEXEC) != 0) {
        const int error = errno;
        close(channel[0]);
        close(channel[1]);
        RemoveScratchFolder(running.scratch);
        errno = error;
        return false;
    }
    std::string errPath = RealTempFolder() + "/varnex-validate-XXXXXX";
    const int errFd = mkostemp(errPath.data(), O_CLOEXEC);
    FillRandom(running.token.data(), running.token.size());
    // Known before the fork, so that every check's process knows whether it gets a namespace.
    (void)NamespaceProblem();
    running.errPath = errFd >= 0 ? errPath : "";
    running.started = std::chrono::steady_clock::now();
    running.deadline = running.started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(context.figures.timeoutSeconds));
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t validator = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // The validator's handling of stop signals is not the check's (one it ignores, the check
        // ignores too); and a check outlives no validator that was killed outright.
        for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction was {};
            if (sigaction(stop, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
                std::signal(stop, SIG_DFL);
            }
        }
        if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != validator) {
            _exit(1);
        }
        close(channel[0]);
        close(watch[0]);
        RunChild(check, context, channel[1], watch[1], errFd, running);
    }
    close(channel[1]);
    close(watch[1]);
    if (errFd >= 0) {
        close(errFd);
    }
    if (child < 0) {
        const int error = errno;
        close(channel[0]);
        close(watch[0]);
        if (!running.errPath.empty()) {
            unlink(running.errPath.c_str());
        }
        RemoveScratchFolder(running.scratch);
        errno = error;
        return false;
    }
    fcntl(channel[0], F_SETFL, O_NONBLOCK);
    fcntl(watch[0], F_SETFL, O_NONBLOCK);
    running.child = child;
    running.channel = channel[0];
    running.watch = watch[0];
    return true;
}

std::optional<CheckResult> Reap(Running& running, std::chrono::steady_clock::time_point now, const Figures& figures) {
    Drain(running);
    int status = 0;
    const pid_t done = waitpid(running.child, &status, WNOHANG);
    const bool timedOut = done == 0 && now >= running.deadline;
    if (done == 0 && !timedOut) {
        return std::nullopt;
    }
    if (timedOut) {
        // The group is the check's own session (setsid in the child); the process itself too, in
        // case the watchdog fires before it made its session.
        kill(-running.child, SIGKILL);
        kill(running.child, SIGKILL);
        waitpid(running.child, &status, 0);
    }
    return Finish(running, timedOut, status, figures);
}

void Abandon(Running& running) {
    kill(-running.child, SIGKILL);
    kill(running.child, SIGKILL);
    waitpid(running.child, nullptr, 0);
    AwaitGroupEnd(running.child);
    close(running.channel);
    RemoveScratchFolder(running.scratch);
    if (!running.errPath.empty()) {
        unlink(running.errPath.c_str());
    }
}

} // namespace varnex::validate
