// Running the checks: one child process each, a watchdog, one verdict line each, and reports.
#include "Validator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace varnex::validate {

namespace {

// Field separator for the report a child sends back. Serialize swaps it out of the text fields so
// that Deserialize always splits a well-formed report into exactly four fields.
constexpr char kSeparator = '\x1e';

// Builds the verdict as a decimal number, then figure, expected and actual, each after a
// separator. Any separator inside a field becomes a space, so a figure "a\x1eb" arrives as "a b".
std::string Serialize(const CheckResult& result) {
    std::string text = std::to_string(static_cast<int>(result.verdict));
    for (const std::string* field : {&result.figure, &result.expected, &result.actual}) {
        text += kSeparator;
        for (const char c : *field) {
            text += c == kSeparator ? ' ' : c;
        }
    }
    return text;
}

// Splits on every separator and keeps the trailing field, so "" gives one empty field and is
// rejected. The verdict number must lie from 0 to Timeout's value, or the report is refused and
// the caller reports a Crash.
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
    if (fields.size() != 4 || fields[0].empty()) {
        return false;
    }
    const int verdict = std::atoi(fields[0].c_str());
    if (verdict < 0 || verdict > static_cast<int>(Verdict::Timeout)) {
        return false;
    }
    result.verdict = static_cast<Verdict>(verdict);
    result.figure = fields[1];
    result.expected = fields[2];
    result.actual = fields[3];
    return true;
}

// Joins the last `count` lines of the file with " | ". With 5 lines and count 3, the loop starts
// at index 2. An unreadable or missing file gives an empty string.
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

// Runs one check in a child process; the parent watches the clock.
CheckResult RunIsolated(const Check& check, const CheckContext& context) {
    // The clock starts before the pipe and fork, so both the deadline and the reported seconds
    // include the setup cost.
    const auto started = std::chrono::steady_clock::now();
    int channel[2];
    // O_CLOEXEC keeps both pipe ends out of any program a check might exec. The parent still
    // closes the write end itself, after the fork.
    if (pipe2(channel, O_CLOEXEC) != 0) {
        return CheckResult{Verdict::Fail, "", "a pipe to the check's process", std::strerror(errno)};
    }
    char errPath[] = "/tmp/varnex-validate-XXXXXX";
    const int errFd = mkstemp(errPath);
    // Flushing first keeps the child from inheriting buffered output and printing it a second
    // time.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // The child gets no input and its stdout is thrown away. Its stderr goes to the temp file,
        // so the parent can quote its last lines if the check crashes.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        if (errFd >= 0) {
            dup2(errFd, STDERR_FILENO);
        }
        CheckResult result;
        try {
            result = check.run(context);
        } catch (const std::exception& error) {
            // Only std::exception types are caught here, and they become a Fail report instead of
            // killing the child.
            result = CheckResult{Verdict::Fail, "", "no exception out of the check", error.what()};
        }
        const std::string text = Serialize(result);
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(channel[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // _exit skips atexit handlers and the stdio flush, which belong to the parent's state.
        _exit(0);
    }
    // The parent must close its copy of the write end, or read would never see end-of-file when
    // the child exits.
    close(channel[1]);
    if (errFd >= 0) {
        close(errFd);
    }
    std::string received;
    bool timedOut = false;
    // timeoutSeconds is measured from `started`, not from the fork, and the time left is
    // recomputed on every pass of the loop.
    const auto deadline = started + std::chrono::duration<double>(context.figures.timeoutSeconds);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fd{channel[0], POLLIN, 0};
        // Each wait lasts at most 1000 ms or the time left, whichever is shorter. A zero return
        // just loops back to recheck the deadline.
        const int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0) {
            char buffer[4096];
            const ssize_t n = read(channel[0], buffer, sizeof buffer);
            // End-of-file (the child closed the pipe or exited) or a read error ends collection.
            // Whatever arrived so far is parsed below.
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(channel[0]);
    if (timedOut) {
        // Only a timed-out child is killed. Either way waitpid reaps it, so no zombie is left
        // behind.
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::string stderrTail = LastLines(errPath, 3);
    unlink(errPath);

    CheckResult result;
    // Precedence: timeout first, then death by signal, then a missing or malformed report. A clean
    // report is kept as-is. The timeout text truncates the limit, so 2.5 s shows as "2 s".
    if (timedOut) {
        result = CheckResult{Verdict::Timeout, "", "the check to finish within " + std::to_string(static_cast<int>(context.figures.timeoutSeconds)) + " s",
                             "it was still running (a hang?); killed"};
    } else if (WIFSIGNALED(status)) {
        result = CheckResult{Verdict::Crash, "", "the host to stay up",
                             std::string("the check's process died of signal ") + strsignal(WTERMSIG(status)) +
                                 (stderrTail.empty() ? "" : ": " + stderrTail)};
    } else if (!Deserialize(received, result)) {
        result = CheckResult{Verdict::Crash, "", "the host to stay up",
                             "the check's process exited with status " + std::to_string(WEXITSTATUS(status)) + " before it reported" +
                                 (stderrTail.empty() ? "" : ": " + stderrTail)};
    }
    // Seconds cover the whole run, including the wait for the child to be reaped.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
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

// Control bytes other than newline and tab are dropped, since XML 1.0 cannot carry them. A
// carriage return is dropped too.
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

// Warn and Skip are not failures. A warning still counts as passed in the totals.
bool Failed(Verdict verdict) { return verdict == Verdict::Fail || verdict == Verdict::Crash || verdict == Verdict::Timeout; }

// Pairs a result with its check. The pointer aims into the vector that AllChecks returns.
struct Ran {
    const Check* check;
    CheckResult result;
};

void WriteJson(const std::string& path, const ValidateOptions& options, const std::vector<Ran>& ran, int passed, int failed,
               int skipped) {
    std::ofstream out(path, std::ios::trunc);
    // Entries follow check order, and a comma goes after every one but the last. "success" is true
    // exactly when no check failed.
    out << "{\n  \"plugin\": " << JsonString(options.plugin) << ",\n  \"seed\": " << options.seed << ",\n  \"checks\": [\n";
    for (std::size_t i = 0; i < ran.size(); ++i) {
        const CheckResult& r = ran[i].result;
        out << "    {\"id\": " << JsonString(ran[i].check->id) << ", \"verdict\": " << JsonString(VerdictName(r.verdict))
            << ", \"figure\": " << JsonString(r.figure) << ", \"expected\": " << JsonString(r.expected)
            << ", \"actual\": " << JsonString(r.actual) << ", \"seconds\": " << r.seconds << "}"
            << (i + 1 < ran.size() ? "," : "") << "\n";
    }
    out << "  ],\n  \"passed\": " << passed << ",\n  \"failed\": " << failed << ",\n  \"skipped\": " << skipped
        << ",\n  \"success\": " << (failed == 0 ? "true" : "false") << "\n}\n";
}

void WriteJunit(const std::string& path, const std::vector<Ran>& ran, int failed, int skipped) {
    double total = 0;
    for (const Ran& r : ran) {
        total += r.result.seconds;
    }
    std::ofstream out(path, std::ios::trunc);
    // The suite time is the sum of each check's seconds.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"varnex validate\" tests=\"" << ran.size()
        << "\" failures=\"" << failed << "\" skipped=\"" << skipped << "\" time=\"" << total << "\">\n";
    for (const Ran& r : ran) {
        out << "  <testcase classname=\"validate\" name=\"" << Xml(r.check->id) << "\" time=\"" << r.result.seconds << "\">";
        // Fail, Crash and Timeout give a <failure>, and Skip gives <skipped>. Pass and Warn give
        // neither, so JUnit readers count them as passed.
        if (Failed(r.result.verdict)) {
            out << "<failure message=\"" << Xml(VerdictName(r.result.verdict)) << "\">" << Xml("expected: " + r.result.expected + "\ngot: " + r.result.actual)
                << "</failure>";
        } else if (r.result.verdict == Verdict::Skip) {
            out << "<skipped message=\"" << Xml(r.result.actual) << "\"/>";
        }
        out << "<system-out>" << Xml(r.result.figure) << "</system-out></testcase>\n";
    }
    out << "</testsuite>\n";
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
    // Reached only for a value outside the six named verdicts.
    return "?";
}

int RunValidate(const ValidateOptions& options) {
    const std::vector<Check>& checks = AllChecks();
    // Listing prints each id and description and returns 0 without running anything.
    if (options.list) {
        for (const Check& check : checks) {
            std::printf("%-13s %s\n", check.id, check.description);
        }
        return 0;
    }
    std::regex only;
    std::regex skip;
    try {
        // An empty --only selects every id. An empty --skip becomes a pattern that matches no
        // non-empty id. A pattern that does not compile ends the run with status 2.
        only = std::regex(options.only.empty() ? ".*" : options.only);
        skip = std::regex(options.skip.empty() ? "$^" : options.skip);
    } catch (const std::regex_error& error) {
        std::fprintf(stderr, "varnex validate: bad --only or --skip pattern: %s\n", error.what());
        return 2;
    }
    std::printf("validating %s with seed %llu%s\n", options.plugin.c_str(), static_cast<unsigned long long>(options.seed),
                options.seedGiven ? "" : " (repeat with --seed)");

    std::vector<Ran> ran;
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int warned = 0;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const Check& check = checks[i];
        CheckResult result;
        if (!std::regex_search(check.id, only) || std::regex_search(check.id, skip)) {
            result = CheckResult{Verdict::Skip, "", "", "not selected"};
        } else {
            // Each check gets its own seed, the base seed plus its index times a fixed constant.
            // Rerunning with the same --seed gives every check the same seed again.
            CheckContext context{options.plugin, options.seed + i * 0x9E3779B97F4A7C15ull, options.figures};
            result = RunIsolated(check, context);
        }
        // The verdict is padded to 8 columns and the id to 13. resize also cuts a longer id down
        // to 13 characters. Skips show their reason and the others their figure.
        std::string line = std::string(VerdictName(result.verdict));
        line.resize(8, ' ');
        std::string id = check.id;
        id.resize(13, ' ');
        line += id + " " + (result.verdict == Verdict::Skip ? result.actual : result.figure);
        if (Failed(result.verdict) || result.verdict == Verdict::Warn) {
            // The "; " goes in only when a figure is printed, so a Crash with an empty figure
            // reads "expected ...; got ...".
            line += (result.figure.empty() ? "" : "; ") + std::string("expected ") + result.expected + "; got " + result.actual;
        }
        std::printf("%s\n", line.c_str());
        // Flushing each line shows progress before the next, possibly slow, check. It also leaves
        // nothing buffered for the next fork to copy.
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
    }
    if (warned > 0) {
        std::printf("%d check%s passed with a warning\n", warned, warned == 1 ? "" : "s");
    }
    std::printf("%s: %d passed, %d failed, %d skipped\n", failed == 0 ? "SUCCESS" : "FAILURE", passed, failed, skipped);
    if (!options.jsonPath.empty()) {
        WriteJson(options.jsonPath, options, ran, passed, failed, skipped);
    }
    if (!options.junitPath.empty()) {
        WriteJunit(options.junitPath, ran, failed, skipped);
    }
    // Exit status 1 if any check failed, otherwise 0.
    return failed == 0 ? 0 : 1;
}

} // namespace varnex::validate
