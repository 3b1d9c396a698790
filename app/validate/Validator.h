// SPDX-License-Identifier: MIT
// varnex validate: a battery of checks that loads a plug-in and tries to break it, each check in
// a child process under a watchdog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnex::validate {

enum class Verdict { Pass, Fail, Warn, Skip, Crash, Timeout };

const char* VerdictName(Verdict verdict);

// One named result line a check reports besides its own (an invariant of the exploration), with
// the console script that shows a failure, if there is one.
struct LineResult {
    std::string id;
    Verdict verdict = Verdict::Pass;
    std::string figure;
    std::string expected;
    std::string actual;
    std::string script;
};

struct CheckResult {
    Verdict verdict = Verdict::Pass;
    std::string figure;   // what was measured, e.g. "500 cycles, +0.1 MiB"
    std::string expected; // for a failure: what should have happened
    std::string actual;   // for a failure: what happened
    // What was measured on the clock or in memory: it differs from run to run, so it is kept
    // apart from `figure`, which with the same seed is the same in every run.
    std::string measured;
    // A count a check split into parts reports for merging (see Check::merge).
    long long tally = 0;
    double seconds = 0.0;
    std::vector<LineResult> lines = {};
    // For a check whose process crashed, hung or exited without its result: what the process
    // wrote to its standard error (a sanitizer's or the C++ runtime's report), whole up to
    // kErrorOutputBytes, else its head and its tail; each line escaped for a terminal.
    std::string errorOutput = {};
    // For a crashed or hung exploration: the session it was playing, as its process last said
    // (see kSessionMarker), and once that session was played again on its own: its script.
    std::string session = {};
    std::string script = {};
};
// The line the exploration writes to its standard error before each session, the session's
// number after it: what a crash leaves of it says which session was playing.
inline constexpr const char* kSessionMarker = "varnex validate: playing session ";
inline constexpr std::size_t kErrorOutputBytes = 64 * 1024;

// The figures of the checks; options can change them.
struct Figures {
    int cycles = 500;
    double afterUnloadSeconds = 10.0;
    int randomValues = 1000;
    int longSeeds = 20;
    double longMinutes = 10.0;
    double tickBudgetMicros = 50.0;
    int tickFrames = 20000;
    double memoryGrowthMiB = 1.0;
    double timeoutSeconds = 300.0; // per check
    double callbackBudgetMs = 16.0;
    int multiCycles = 100;
    int threadCycles = 5;
    double budgetSeconds = 1.0; // wall time of the exploration's random sessions, after its probes
};

struct CheckContext {
    std::string plugin;
    std::string companion; // the companion plug-in loaded beside it; empty when none was found
    std::uint64_t seed = 0;
    Figures figures;
    std::string script; // the session --replay plays
    // A check that can be split runs as `parts` processes, this one doing part `part`.
    int part = 0;
    int parts = 1;
};

struct Check {
    const char* id;
    std::string description; // one line, for --list
    CheckResult (*run)(const CheckContext& context);
    // Runs with no other check beside it: it measures time.
    bool alone = false;
    // Set for a check that can be split into parts run at the same time: it makes the one
    // result from the parts' results, in part order, the same as one process would give.
    CheckResult (*merge)(const std::vector<CheckResult>& parts, const CheckContext& context) = nullptr;
    // Started before the checks listed before it (it takes long), still reported in its place.
    bool early = false;
};

// Every check, in the order they run.
const std::vector<Check>& AllChecks();

struct ValidateOptions {
    std::string plugin;
    std::string companion;
    int jobs = 1; // checks run at the same time, each in its own process
    std::uint64_t seed = 0;
    bool seedGiven = false;
    std::string only;  // regex on check ids
    std::string skip;  // regex on check ids
    bool list = false;
    std::string jsonPath;
    std::string junitPath;
    std::string reproDir;   // where each failure's script is written
    std::string replayPath; // a script to play instead of the checks
    std::string script;     // its text, read by the caller
    Figures figures;
};

// Runs the selected checks and prints one line per check, in the order of AllChecks(), the line of
// the watch over the files their processes wrote (WriteWatch.h), and a final verdict line. Returns 0 on success, 1 when any check failed, crashed or timed out, 2 when the
// options select no check (with an error line on standard error). The options are checked by
// the caller (ValidateMain).
// A run stopped by RequestStop returns 128 + the signal given, with no verdict line.
int RunValidate(const ValidateOptions& options);

// Asks a running RunValidate to stop, as a signal `signal` asked: it kills every check's process
// with whatever each left in its process group, removes their scratch folders, and returns.
// Safe to call from a signal handler.
void RequestStop(int signal) noexcept;

// The `varnex validate` command: parses and checks its command line (argv[0] is "validate"),
// then runs RunValidate. Exit status 2 for a bad command line, before anything runs.
int ValidateMain(int argc, char** argv);

} // namespace varnex::validate
