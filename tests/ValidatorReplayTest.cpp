// SPDX-License-Identifier: MIT
// Every failure varnex validate hands back is played again before it is: a broken invariant's
// script replayed in fresh processes and with other seeds, a failed fixed check run again with its
// seed and with others, and the report says how many of them failed. The shrinker leaves a short
// script, and a fault gives the same verdict and first reason run after run.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "ValidatorRun.h"

namespace {

using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;
using namespace validator_support;

// The console lines of a script: all but its comments.
std::vector<std::string> ScriptLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(text)) {
        if (!line.empty() && line.rfind("//", 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The report's line that starts with `verdict` and `id`, empty when there is none.
std::string LineOf(const std::string& out, const std::string& verdict, const std::string& id) {
    std::string head = verdict;
    head.resize(8, ' ');
    head += id + " ";
    for (const std::string& line : Lines(out)) {
        if (line.rfind(head, 0) == 0) {
            return line;
        }
    }
    return "";
}

// The NaN written after 600 ticks of the input handler shrinks to the few lines that give it:
// the switch, a freeplay and one wait, waits merged and cut at the frame of the NaN. Its replays
// and its other seeds all break it, the line says so, and --replay gives the same line.
TEST(ValidatorReplay, TheNanFaultShrinksToAFewLinesThatReplayEveryTime) {
    const TempDir repro;
    const Report report = Validate(Fixture("NAN_ROLL"), {"--only", "explore", "--repro", repro.path()});
    EXPECT_EQ(report.status, 1) << report.out;
    const std::string line = LineOf(report.out, "FAIL", "axes");
    ASSERT_FALSE(line.empty()) << report.out;
    EXPECT_NE(line.find(" wrote roll nan into the input of car 0"), std::string::npos) << line;
    EXPECT_TRUE(std::regex_search(line, std::regex("; replays 5 of 5; with seeds [0-9]+ and [0-9]+ too$"))) << line;
    const std::string script = repro.file("explore-axes.cfg");
    const std::vector<std::string> lines = ScriptLines(ReadFile(script));
    EXPECT_LE(lines.size(), 5u) << ReadFile(script);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("wait ", 0), 0u) << ReadFile(script);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("wait ", 0) == 0; }), 1)
        << "the waits are merged into one: " << ReadFile(script);

    const TempDir dir;
    const auto replayed = RunVarnex({"validate", Fixture("NAN_ROLL"), "--replay", script}, "", dir);
    EXPECT_EQ(replayed.status, 1) << replayed.out;
    EXPECT_EQ(LineOf(replayed.out, "FAIL", "axes"), line) << replayed.out;
}

// A fault that does not come back (here: once per folder) still fails, and its line says that
// its script, played in a fresh check process (a folder of its own) and then in fresh processes
// beside it, broke it in none of the plays after the first.
TEST(ValidatorReplay, AFailureThatDoesNotComeBackSaysSo) {
    const Report report = Validate(Fixture("NAN_ONCE_PER_FOLDER"), {"--only", "explore"});
    EXPECT_EQ(report.status, 1) << report.out;
    const std::string line = LineOf(report.out, "FAIL", "axes");
    ASSERT_FALSE(line.empty()) << report.out;
    EXPECT_TRUE(line.ends_with("; replays 0 of 5: the plug-in does not behave the same with the same seed")) << line;
}

// A hung exploration's session is found again like a crashed one: each play in a process of its
// own, ended at a twelfth of the timeout, cut after the line it hung at and shrunk to it.
TEST(ValidatorReplay, AHungExplorationsSessionIsShrunkToTheLineThatHangs) {
    const Report report = Validate(Fixture("HANG_IN_HANDLER"), {"--only", "explore"});
    EXPECT_EQ(report.status, 1) << report.out;
    EXPECT_TRUE(std::regex_search(report.out, std::regex("\nTIMEOUT explore [^\n]*; session [0-9]+ played again on its own: the "
                                                          "process ran longer than [0-9.]+ s; shrunk from [0-9]+ to 1 line, "
                                                          "replays 5 of 5\n")))
        << report.out;
    EXPECT_TRUE(std::regex_search(report.out, std::regex("\n    \"faulty_level\" [^\n]*\n[A-Z]"))) << "the value that hangs\n" << report.out;
}

// A failed fixed check runs again in a fresh process with its seed and with two others, and says
// how each went; it plays no console session, and the report says what runs it again instead.
TEST(ValidatorReplay, AFailedFixedCheckRunsAgainWithItsSeedAndOthers) {
    const TempDir repro;
    const Report report = Validate(Fixture("LEAK_PER_LOAD"), {"--only", "cycles", "--repro", repro.path()});
    EXPECT_EQ(report.status, 1) << report.out;
    const std::string line = LineOf(report.out, "FAIL", "cycles");
    EXPECT_NE(line.find("; run again with the same seed in a fresh process: FAIL again; with --seed 8 and 9 it fails too"),
              std::string::npos)
        << report.out;
    const std::string says = "no console script replays this: cycles plays no console session; varnex validate ";
    EXPECT_NE(report.out.find("\n    " + says), std::string::npos) << report.out;
    EXPECT_NE(ReadFile(repro.file("cycles-failure.txt")).find(says), std::string::npos);
}

// The report's lines without what was measured on the clock: what must be the same run after run.
std::vector<std::string> Verdicts(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(out)) {
        if (std::regex_search(line, std::regex("^(PASS|FAIL|WARN|SKIP|CRASH|TIMEOUT) "))) {
            lines.push_back(line.substr(0, line.find(" | measured: ")));
        }
    }
    return lines;
}

struct SameCase {
    const char* fault;
    std::vector<std::string> options;
};

class SameEveryRun : public testing::TestWithParam<SameCase> {};

// The same fault with the same seed: the same verdict and the same reason on every line in 20
// runs of 20, two at a time (as a busy machine would run them).
TEST_P(SameEveryRun, TheSameSeedGivesTheSameVerdictAndReasonInEveryRun) {
    constexpr int kRuns = 20;
    const SameCase& c = GetParam();
    std::vector<Report> runs;
    while (runs.size() < kRuns) {
        auto other = std::async(std::launch::async, [&] { return Validate(Fixture(c.fault), c.options); });
        runs.push_back(Validate(Fixture(c.fault), c.options));
        runs.push_back(other.get());
    }
    const std::vector<std::string> expected = Verdicts(runs[0].out);
    ASSERT_FALSE(expected.empty()) << runs[0].out;
    EXPECT_NE(runs[0].status, 0) << runs[0].out;
    for (std::size_t run = 1; run < runs.size(); ++run) {
        EXPECT_EQ(Verdicts(runs[run].out), expected) << "run " << run + 1 << " of " << kRuns << "\n" << runs[run].out;
    }
}

INSTANTIATE_TEST_SUITE_P(Validator, SameEveryRun,
                         testing::Values(SameCase{"NAN_ROLL", {"--only", "explore"}}, SameCase{"CRASH_IN_COMMAND", {"--only", "explore"}},
                                         SameCase{"HANDLER_PER_FREEPLAY", {"--only", "explore"}},
                                         SameCase{"FD_LEAK_IN_MATCH", {"--only", "cycles"}}),
                         [](const testing::TestParamInfo<SameCase>& param) { return std::string(param.param.fault); });

} // namespace
