// Running the checks: one child process each, a watchdog, one verdict line each, and reports.
#include "Validator.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>

namespace varnex::validate {

namespace {

constexpr char kSeparator = '\x1e';

std::string Serialize(const CheckResult& result) {
    std::string text = std::to_string(static_cast<int>(result.verdict));
    for (const std::string* field : {&result.figure, &result.expected, &result.actual, &result.measured}) {
        text += kSeparator;
        for (const char c : *field) {
            text += c == kSeparator ? ' ' : c;
        }
    }
    return text + kSeparator + std::to_string(result.tally);
}

bool Deserialize(const std::string& text, CheckResult& result) {
    std::vector<std::string> fields;
    std::string field;
    for (const char c : text) {
        if (c == kSeparator) {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    if (fields.size() != 6 || fields[0].size() != 1 || fields[0][0] < '0' || fields[0][0] > '5') {
        return false;
    }
    result.tally = std::atoll(fields[5].c_str());
    result.verdict = static_cast<Verdict>(fields[0][0] - '0');
    result.figure = fields[1];
    result.expected = fields[2];
    result.actual = fields[3];
    result.measured = fields[4];
    return true;
}

std::string LastLines(const std::string& path, std::size_t count) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    std::string tail;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        tail += (tail.empty() ? "" : " | ") + lines[i];
    }
    return tail;
}

std::string RandomToken() {
    std::random_device device;
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", device(), device(), device(), device());
    return text;
}

// The framing of a result on its channel: a per-check token the plug-in cannot know, the length
// of the payload, the payload, and the token again, so that a forged or cut-off message is seen.
std::string Frame(const std::string& token, const std::string& payload) {
    return "result " + token + " " + std::to_string(payload.size()) + "\n" + payload + "\nend " + token + "\n";
}

bool Unframe(const std::string& token, const std::string& received, std::string& payload) {
    const std::string head = "result " + token + " ";
    if (received.compare(0, head.size(), head) != 0) {
        return false;
    }
    const std::size_t newline = received.find('\n', head.size());
    if (newline == std::string::npos || newline == head.size() || newline - head.size() > 12) {
        return false;
    }
    std::size_t length = 0;
    for (std::size_t i = head.size(); i < newline; ++i) {
        if (received[i] < '0' || received[i] > '9') {
            return false;
        }
        length = length * 10 + static_cast<std::size_t>(received[i] - '0');
    }
    const std::string tail = "\nend " + token + "\n";
    if (received.size() != newline + 1 + length + tail.size() || received.compare(newline + 1 + length, tail.size(), tail) != 0) {
        return false;
    }
    payload = received.substr(newline + 1, length);
    return true;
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

// One check running in its own process, session and process group.
struct Running {
    std::size_t index = 0;
    int part = 0;
    pid_t child = -1;
    int channel = -1;
    std::string token;
    std::string errPath;
    std::string received;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point deadline;
};

[[noreturn]] void RunChild(const Check& check, const CheckContext& context, int writeEnd, int errFd, const std::string& token) {
    setsid();
    const int channel = ChannelDescriptor(writeEnd);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (errFd >= 0) {
        dup2(errFd, STDERR_FILENO);
        close(errFd);
    }
    if (null > STDERR_FILENO) {
        close(null);
    }
    CheckResult result;
    try {
        result = check.run(context);
    } catch (const std::exception& error) {
        result = CheckResult{Verdict::Fail, "", "no exception out of the check", error.what(), "", 0, 0.0};
    }
    const std::string text = Frame(token, Serialize(result));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(channel, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    _exit(0);
}

bool Start(const Check& check, const CheckContext& context, Running& running) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        return false;
    }
    char errPath[] = "/tmp/varnex-validate-XXXXXX";
    const int errFd = mkostemp(errPath, O_CLOEXEC);
    running.token = RandomToken();
    running.errPath = errFd >= 0 ? errPath : "";
    running.started = std::chrono::steady_clock::now();
    running.deadline = running.started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(context.figures.timeoutSeconds));
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        RunChild(check, context, channel[1], errFd, running.token);
    }
    close(channel[1]);
    if (errFd >= 0) {
        close(errFd);
    }
    if (child < 0) {
        close(channel[0]);
        return false;
    }
    fcntl(channel[0], F_SETFL, O_NONBLOCK);
    running.child = child;
    running.channel = channel[0];
    return true;
}

void Drain(Running& running) {
    char buffer[4096];
    while (true) {
        const ssize_t n = read(running.channel, buffer, sizeof buffer);
        if (n > 0) {
            // Far more than any result needs: a plug-in flooding the channel gets no further.
            if (running.received.size() < (1u << 20)) {
                running.received.append(buffer, static_cast<std::size_t>(n));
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

// Ends a check whose process exited (status given) or timed out (status < 0 and timedOut).
CheckResult Finish(Running& running, bool timedOut, int status, const Figures& figures) {
    Drain(running);
    close(running.channel);
    // Whatever the check's process left in its group: counted, then ended.
    const int left = ProcessesInGroup(running.child);
    kill(-running.child, SIGKILL);
    const std::string stderrTail = running.errPath.empty() ? "" : LastLines(running.errPath, 3);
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
    if (!timedOut && left > 0) {
        const std::string leftText = "left " + std::to_string(left) + " process" + (left == 1 ? "" : "es") + " behind";
        if (result.verdict == Verdict::Fail || result.verdict == Verdict::Crash) {
            result.actual += "; and it " + leftText;
        } else {
            result = CheckResult{Verdict::Fail, result.figure, "no process left in the check's process group", leftText,
                                 result.measured, 0, 0.0};
        }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - running.started).count();
    return result;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string Xml(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (c >= 0x20 || c == '\n' || c == '\t') {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

bool Failed(Verdict verdict) { return verdict == Verdict::Fail || verdict == Verdict::Crash || verdict == Verdict::Timeout; }

struct Ran {
    const Check* check;
    CheckResult result;
};

bool ReportWritten(std::ofstream& out, const std::string& path) {
    out.flush();
    if (!out) {
        std::fprintf(stderr, "varnex validate: %s: cannot write the report: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool WriteJson(const std::string& path, const ValidateOptions& options, const std::vector<Ran>& ran, int passed, int failed,
               int skipped) {
    std::ofstream out(path, std::ios::trunc);
    out << "{\n  \"plugin\": " << JsonString(options.plugin) << ",\n  \"seed\": " << options.seed << ",\n  \"checks\": [\n";
    for (std::size_t i = 0; i < ran.size(); ++i) {
        const CheckResult& r = ran[i].result;
        out << "    {\"id\": " << JsonString(ran[i].check->id) << ", \"verdict\": " << JsonString(VerdictName(r.verdict))
            << ", \"figure\": " << JsonString(r.figure) << ", \"expected\": " << JsonString(r.expected)
            << ", \"actual\": " << JsonString(r.actual) << ", \"measured\": " << JsonString(r.measured)
            << ", \"seconds\": " << r.seconds << "}"
            << (i + 1 < ran.size() ? "," : "") << "\n";
    }
    out << "  ],\n  \"passed\": " << passed << ",\n  \"failed\": " << failed << ",\n  \"skipped\": " << skipped
        << ",\n  \"success\": " << (failed == 0 ? "true" : "false") << "\n}\n";
    return ReportWritten(out, path);
}

bool WriteJunit(const std::string& path, const std::vector<Ran>& ran, int failed, int skipped) {
    double total = 0;
    for (const Ran& r : ran) {
        total += r.result.seconds;
    }
    std::ofstream out(path, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"varnex validate\" tests=\"" << ran.size()
        << "\" failures=\"" << failed << "\" skipped=\"" << skipped << "\" time=\"" << total << "\">\n";
    for (const Ran& r : ran) {
        out << "  <testcase classname=\"validate\" name=\"" << Xml(r.check->id) << "\" time=\"" << r.result.seconds << "\">";
        if (Failed(r.result.verdict)) {
            out << "<failure message=\"" << Xml(VerdictName(r.result.verdict)) << "\">" << Xml("expected: " + r.result.expected + "\ngot: " + r.result.actual)
                << "</failure>";
        } else if (r.result.verdict == Verdict::Skip) {
            out << "<skipped message=\"" << Xml(r.result.actual) << "\"/>";
        }
        out << "<system-out>" << Xml(r.result.figure + (r.result.measured.empty() ? "" : " | measured: " + r.result.measured))
            << "</system-out></testcase>\n";
    }
    out << "</testsuite>\n";
    return ReportWritten(out, path);
}

} // namespace

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass: return "PASS";
    case Verdict::Fail: return "FAIL";
    case Verdict::Warn: return "WARN";
    case Verdict::Skip: return "SKIP";
    case Verdict::Crash: return "CRASH";
    case Verdict::Timeout: return "TIMEOUT";
    }
    return "?";
}

int RunValidate(const ValidateOptions& options) {
    const std::vector<Check>& checks = AllChecks();
    if (options.list) {
        for (const Check& check : checks) {
            std::printf("%-13s %s\n", check.id, check.description);
        }
        return 0;
    }
    std::regex only;
    std::regex skip;
    try {
        only = std::regex(options.only.empty() ? ".*" : options.only);
        skip = std::regex(options.skip.empty() ? "$^" : options.skip);
    } catch (const std::regex_error& error) {
        std::fprintf(stderr, "varnex validate: bad --only or --skip pattern: %s\n", error.what());
        return 2;
    }
    std::vector<bool> selected(checks.size());
    bool any = false;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        selected[i] = std::regex_search(checks[i].id, only) && !std::regex_search(checks[i].id, skip);
        any = any || selected[i];
    }
    if (!any) {
        std::fprintf(stderr, "varnex validate: --only %s%s selects no check (see --list)\n",
                     options.only.empty() ? "(all)" : ("\"" + options.only + "\"").c_str(),
                     options.skip.empty() ? "" : (" with --skip \"" + options.skip + "\"").c_str());
        return 2;
    }
    std::printf("validating %s with seed %llu%s\n", options.plugin.c_str(), static_cast<unsigned long long>(options.seed),
                options.seedGiven ? "" : " (repeat with --seed)");
    std::fflush(stdout);

    std::vector<std::optional<CheckResult>> results(checks.size());
    // A check split into parts: each part's result, and how many are still running.
    std::vector<std::vector<std::optional<CheckResult>>> partResults(checks.size());
    std::vector<Running> running;
    std::size_t next = 0;    // the next check to start
    std::size_t printed = 0; // lines printed so far, in the order of the checks
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int warned = 0;
    std::vector<Ran> ran;
    const auto printReady = [&] {
        while (printed < checks.size() && results[printed]) {
            const Check& check = checks[printed];
            const CheckResult& result = *results[printed];
            std::string line = std::string(VerdictName(result.verdict));
            line.resize(8, ' ');
            std::string id = check.id;
            id.resize(13, ' ');
            line += id + " " + (result.verdict == Verdict::Skip ? result.actual : result.figure);
            if (Failed(result.verdict) || result.verdict == Verdict::Warn) {
                line += (result.figure.empty() ? "" : "; ") + std::string("expected ") + result.expected + "; got " + result.actual;
            }
            if (!result.measured.empty()) {
                line += " | measured: " + result.measured;
            }
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            if (Failed(result.verdict)) {
                ++failed;
            } else if (result.verdict == Verdict::Skip) {
                ++skipped;
            } else {
                ++passed;
                warned += result.verdict == Verdict::Warn ? 1 : 0;
            }
            ran.push_back(Ran{&check, result});
            ++printed;
        }
    };
    const std::size_t jobs = static_cast<std::size_t>(std::max(options.jobs, 1));
    while (printed < checks.size()) {
        // Start what may start: up to `jobs` at once, and a check that measures time alone.
        while (next < checks.size()) {
            if (!selected[next]) {
                results[next] = CheckResult{Verdict::Skip, "", "", "not selected", "", 0, 0.0};
                ++next;
                continue;
            }
            const bool aloneRunning = std::any_of(running.begin(), running.end(),
                                                  [&](const Running& r) { return checks[r.index].alone; });
            if (running.size() >= jobs || aloneRunning || (checks[next].alone && !running.empty())) {
                break;
            }
            CheckContext context{options.plugin, options.companion, options.seed + next * 0x9E3779B97F4A7C15ull, options.figures};
            const int parts = checks[next].merge != nullptr ? static_cast<int>(jobs) : 1;
            partResults[next].assign(static_cast<std::size_t>(parts), std::nullopt);
            for (int part = 0; part < parts; ++part) {
                context.part = part;
                context.parts = parts;
                Running started;
                started.index = next;
                started.part = part;
                if (!Start(checks[next], context, started)) {
                    partResults[next][static_cast<std::size_t>(part)] =
                        CheckResult{Verdict::Crash, "", "a process for the check", std::strerror(errno), "", 0, 0.0};
                } else {
                    running.push_back(std::move(started));
                }
            }
            ++next;
        }
        printReady();
        if (running.empty()) {
            continue;
        }
        std::vector<pollfd> fds;
        for (const Running& r : running) {
            fds.push_back(pollfd{r.channel, POLLIN, 0});
        }
        poll(fds.data(), fds.size(), 20);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = running.begin(); it != running.end();) {
            Drain(*it);
            int status = 0;
            const pid_t done = waitpid(it->child, &status, WNOHANG);
            const bool timedOut = done == 0 && now >= it->deadline;
            if (done == 0 && !timedOut) {
                ++it;
                continue;
            }
            if (timedOut) {
                // The group is the check's own session (setsid in the child); the process itself
                // too, in case the watchdog fires before it made its session.
                kill(-it->child, SIGKILL);
                kill(it->child, SIGKILL);
                waitpid(it->child, &status, 0);
            }
            const std::size_t index = it->index;
            partResults[index][static_cast<std::size_t>(it->part)] = Finish(*it, timedOut, status, options.figures);
            it = running.erase(it);
            auto& parts = partResults[index];
            if (std::all_of(parts.begin(), parts.end(), [](const auto& r) { return r.has_value(); })) {
                if (parts.size() == 1) {
                    results[index] = *parts[0];
                } else {
                    std::vector<CheckResult> all;
                    double longest = 0.0;
                    for (const auto& r : parts) {
                        all.push_back(*r);
                        longest = std::max(longest, r->seconds);
                    }
                    CheckContext context{options.plugin, options.companion, options.seed + index * 0x9E3779B97F4A7C15ull, options.figures};
                    context.parts = static_cast<int>(parts.size());
                    results[index] = checks[index].merge(all, context);
                    results[index]->seconds = longest;
                }
            }
        }
        printReady();
    }
    if (warned > 0) {
        std::printf("%d check%s passed with a warning\n", warned, warned == 1 ? "" : "s");
    }
    std::printf("%s: %d passed, %d failed, %d skipped\n", failed == 0 ? "SUCCESS" : "FAILURE", passed, failed, skipped);
    std::fflush(stdout);
    bool written = true;
    if (!options.jsonPath.empty()) {
        written = WriteJson(options.jsonPath, options, ran, passed, failed, skipped) && written;
    }
    if (!options.junitPath.empty()) {
        written = WriteJunit(options.junitPath, ran, failed, skipped) && written;
    }
    if (!written) {
        return 1;
    }
    return failed == 0 ? 0 : 1;
}

} // namespace varnex::validate
