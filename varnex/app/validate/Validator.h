// varnex validate: a battery of checks that loads a plug-in and tries to break it, each check in
// a child process under a watchdog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnex::validate {

enum class Verdict { Pass, Fail, Warn, Skip, Crash, Timeout };

const char* VerdictName(Verdict verdict);

struct CheckResult {
    Verdict verdict = Verdict::Pass;
    std::string figure;   // what was measured, e.g. "500 cycles, +0.1 MiB"
    std::string expected; // for a failure: what should have happened
    std::string actual;   // for a failure: what happened
    double seconds = 0.0;
};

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
};

struct CheckContext {
    std::string plugin;
    std::uint64_t seed = 0;
    Figures figures;
};

struct Check {
    const char* id;
    const char* description;
    CheckResult (*run)(const CheckContext& context);
};

// Every check, in the order they run.
const std::vector<Check>& AllChecks();

struct ValidateOptions {
    std::string plugin;
    std::uint64_t seed = 0;
    bool seedGiven = false;
    std::string only;  // regex on check ids
    std::string skip;  // regex on check ids
    bool list = false;
    std::string jsonPath;
    std::string junitPath;
    Figures figures;
};

// Runs the selected checks and prints one line per check and a final verdict line. Returns 0 on
// success, 1 when any check failed, crashed or timed out.
int RunValidate(const ValidateOptions& options);

} // namespace varnex::validate
