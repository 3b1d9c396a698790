// SPDX-License-Identifier: MIT
// Where each output goes: standard output by any of its names, a pipe, a FIFO (with and without a
// reader), standard error, and two outputs to one place, through the real program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRunner.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::StartVarnex;
using testing_support::TempDir;
using testing_support::WaitVarnex;

const std::vector<std::string> kRun = {"--no-config", "--seed", "1", "-c", "freeplay; wait 0.05"};

std::vector<std::string> With(std::vector<std::string> outputs) {
    outputs.insert(outputs.begin(), kRun.begin(), kRun.end());
    return outputs;
}

// Whether `text` is a whole trace and nothing else: its header, then rows of the frames.
void ExpectTraceOnly(const std::string& text, const std::string& label) {
    const auto rows = testing_support::Lines(text);
    ASSERT_GE(rows.size(), 7u) << label << "\n" << text;
    EXPECT_EQ(rows[0].rfind("host_time,game_time,", 0), 0u) << label;
    for (const std::string& row : rows) {
        EXPECT_EQ(row.rfind("summary: ", 0), std::string::npos) << label << ": a session line went into the trace";
    }
}

// Everything readable from `fd` until its last writer closes it.
std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Regression: --trace /dev/stdout (standard output a file) was written into a temporary file
// that then replaced the file standard output was open on: every session line was lost.
TEST(OutputTarget, StandardOutputByAnyNameTakesTheOutputAndTheSessionLinesGoToStandardError) {
    const std::vector<std::string> names = {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", ".stdout"};
    for (const std::string& name : names) {
        TempDir dir;
        const auto trace = RunVarnex(With({"--trace", name}), "", dir);
        EXPECT_EQ(trace.status, 0) << name << "\n" << trace.err;
        ExpectTraceOnly(trace.out, "--trace " + name);
        EXPECT_NE(trace.err.find("summary: 6 frames simulated"), std::string::npos) << name << "\n" << trace.err;
        const auto report = RunVarnex(With({"--report", name}), "", dir);
        EXPECT_EQ(report.status, 0) << name << "\n" << report.err;
        EXPECT_EQ(report.out.rfind("<!DOCTYPE html>", 0), 0u) << "--report " << name;
        for (const std::string& line : testing_support::Lines(report.out)) {
            EXPECT_EQ(line.rfind("summary: ", 0), std::string::npos) << "--report " << name << ": a session line went into the page";
        }
        EXPECT_NE(report.err.find("summary: 6 frames simulated"), std::string::npos) << "--report " << name;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_EQ(entry.path().filename().string().rfind(".stdout.", 0), std::string::npos) << name << ": a temporary file was left";
        }
    }
    // The plot keeps its name for its format and is written there all the same.
    TempDir dir;
    std::filesystem::create_symlink(dir.file(".stdout"), dir.file("p.svg"));
    const auto plot = RunVarnex(With({"--plot", "p.svg"}), "", dir);
    EXPECT_EQ(plot.status, 0) << plot.err;
    EXPECT_NE(plot.out.find("<svg"), std::string::npos);
    EXPECT_EQ(plot.out.find("\nsummary: "), std::string::npos);
    EXPECT_NE(plot.err.find("summary: 6 frames simulated"), std::string::npos) << plot.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("p.svg"))) << "the link is written through, not replaced";
}

TEST(OutputTarget, TwoStreamsToOnePlaceAreRefusedBeforeTheRun) {
    struct Case {
        const char* what;
        std::vector<std::string> outputs;
        bool errorIsOutput; // standard error open on standard output's file
        const char* expected;
    };
    const Case cases[] = {
        {"trace by device name and report by dash", {"--trace", "/dev/stdout", "--report", "-"}, false,
         "varnex: error: --trace /dev/stdout and --report -: only one output can go to standard output; refused, nothing was run"},
        {"report and trace by the file's own path", {"--report", ".stdout", "--trace", "/dev/fd/1"}, false,
         "varnex: error: --trace /dev/fd/1 and --report .stdout: only one output can go to standard output"},
        {"trace and a plot linked to standard output", {"--trace", "-", "--plot", "p.svg"}, false,
         "varnex: error: --trace - and --plot p.svg: only one output can go to standard output"},
        {"trace on standard error", {"--trace", "/dev/stderr"}, false,
         "varnex: error: --trace /dev/stderr: is the program's standard error, where its messages go; refused, nothing was run"},
        {"trace on standard output that is standard error too", {"--trace", "-"}, true,
         "varnex: error: --trace -: standard error is the same file as standard output"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_symlink(dir.file(".stdout"), dir.file("p.svg"));
        const auto result = RunVarnex(With(c.outputs), "", dir, [&c] {
            if (c.errorIsOutput) {
                dup2(STDOUT_FILENO, STDERR_FILENO);
            }
        });
        EXPECT_EQ(result.status, 2) << c.what << "\n" << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.expected), std::string::npos) << c.what << "\n" << result.out << result.err;
        EXPECT_EQ((result.out + result.err).find("summary:"), std::string::npos) << c.what << ": nothing was run";
    }
}

// Regression: with standard output a pipe, --trace /dev/stdout was refused ("cannot create the
// file"). A pipe on another descriptor is written straight into as well.
TEST(OutputTarget, APipeIsWrittenStraightIntoByItsDeviceName) {
    for (const std::string name : {"/dev/stdout", "/dev/fd/3"}) {
        TempDir dir;
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const pid_t child = StartVarnex(With({"--trace", name}), "", dir, [&] {
            const int target = name == "/dev/stdout" ? STDOUT_FILENO : 3;
            const int write = fcntl(ends[1], F_DUPFD, 10); // out of the way of the target
            close(ends[0]);
            close(ends[1]);
            dup2(write, target);
            close(write);
        });
        close(ends[1]);
        const std::string piped = ReadToEnd(ends[0]);
        close(ends[0]);
        const auto result = WaitVarnex(child, dir);
        EXPECT_EQ(result.status, 0) << name << "\n" << result.err;
        ExpectTraceOnly(piped, name);
        EXPECT_NE((result.out + result.err).find("summary: 6 frames simulated"), std::string::npos) << name;
    }
}

// Standard output a pipe the test reads to its end: what came through it, and the run's status
// and standard error.
struct Piped {
    std::string piped;
    testing_support::ProgramResult result;
};

Piped RunIntoAPipe(const std::vector<std::string>& args, const TempDir& dir) {
    int ends[2];
    if (pipe(ends) != 0) {
        return {};
    }
    const pid_t child = StartVarnex(args, "", dir, [&] {
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
    });
    close(ends[1]);
    Piped run;
    run.piped = ReadToEnd(ends[0]);
    close(ends[0]);
    run.result = WaitVarnex(child, dir);
    return run;
}

// Standard output a pipe, by each of its names: the output goes down the pipe whole and alone, and
// every line of the session (a console line, a chat line, the summary) reaches standard error;
// two outputs to the pipe are refused with status 2 and nothing run.
TEST(OutputTarget, WithStandardOutputAPipeNoLineOfTheSessionIsLost) {
    const std::vector<std::string> run = {"--no-config", "--seed", "1", "--plugin", AERILO_PLUGIN_PATH, "-c",
                                          "echo a line of the session; freeplay; wait 0.05; leave"};
    for (const std::string name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        for (const std::string output : {"--trace", "--report"}) {
            SCOPED_TRACE(output + " " + name);
            TempDir dir;
            std::vector<std::string> args = run;
            args.insert(args.end(), {output, name});
            const Piped piped = RunIntoAPipe(args, dir);
            EXPECT_EQ(piped.result.status, 0) << piped.result.err;
            if (output == "--trace") {
                ExpectTraceOnly(piped.piped, output + " " + name);
            } else {
                EXPECT_EQ(piped.piped.rfind("<!DOCTYPE html>", 0), 0u);
                EXPECT_NE(piped.piped.find("</html>"), std::string::npos) << "the whole page";
            }
            EXPECT_EQ(piped.piped.find("a line of the session\n"), std::string::npos) << "a session line went down the pipe";
            for (const char* line : {"a line of the session\n", "AeriloPlugin::onLoad", "summary: "}) {
                EXPECT_NE(piped.result.err.find(line), std::string::npos) << line << "\n" << piped.result.err;
            }
        }
        TempDir dir;
        std::vector<std::string> args = run;
        args.insert(args.end(), {"--trace", name, "--report", "-"});
        if (name == "-") {
            args.back() = "/dev/stdout";
        }
        const Piped twice = RunIntoAPipe(args, dir);
        EXPECT_EQ(twice.result.status, 2) << name << "\n" << twice.result.err;
        EXPECT_NE(twice.result.err.find("only one output can go to standard output"), std::string::npos) << twice.result.err;
        EXPECT_EQ(twice.piped, "") << name << ": nothing went down the pipe";
        EXPECT_EQ(twice.result.err.find("summary:"), std::string::npos) << name << ": nothing was run";
    }
}

bool WaitForText(const std::string& path, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFile(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Regression: a FIFO with no reader made the program wait silently in a blocking open that no
// SIGINT or SIGTERM ended.
TEST(OutputTarget, AFifoWithNoReaderSaysSoAndTheFirstStopSignalEndsTheWait) {
    for (const int signal : {SIGTERM, SIGINT}) {
        TempDir dir;
        ASSERT_EQ(mkfifo(dir.file("t.fifo").c_str(), 0600), 0);
        const pid_t child = StartVarnex(With({"--trace", "t.fifo"}), "", dir);
        const bool said = WaitForText(dir.file(".stderr"), "t.fifo: a FIFO that no one reads yet; waiting for a reader");
        EXPECT_TRUE(said) << ReadFile(dir.file(".stderr"));
        kill(child, signal);
        // A program that did not end at the signal is ended here: the test reports, not hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0 ||
                std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(child, SIGKILL); // nothing when it ended
        const auto result = WaitVarnex(child, dir);
        EXPECT_EQ(result.status, 128 + signal) << result.err;
        EXPECT_NE(result.err.find("--trace t.fifo: cannot create the file: stopped while waiting for a reader of the FIFO"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.out.find("summary:"), std::string::npos) << "nothing ran";
    }
}

TEST(OutputTarget, AFifoWithAReaderGetsTheWholeTraceAndNoTemporaryFile) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("t.fifo").c_str(), 0600), 0);
    const int reader = open(dir.file("t.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK), 0);
    const pid_t child = StartVarnex(With({"--trace", "t.fifo"}), "", dir);
    // The first read waits for the writer; a FIFO with no writer yet reads as empty.
    pollfd ready{reader, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 60000), 1);
    const std::string piped = ReadToEnd(reader);
    close(reader);
    const auto result = WaitVarnex(child, dir);
    EXPECT_EQ(result.status, 0) << result.err;
    ExpectTraceOnly(piped, "FIFO");
    EXPECT_EQ(result.err.find("waiting for a reader"), std::string::npos) << result.err;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".t.fifo.", 0), std::string::npos) << "a temporary file was made";
    }
    EXPECT_NE(result.out.find("summary: 6 frames simulated"), std::string::npos) << result.out;
}

} // namespace
