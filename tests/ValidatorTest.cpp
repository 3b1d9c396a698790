// SPDX-License-Identifier: MIT
// varnex validate proves its checks can fail: each fault of the fixture plug-in makes exactly the
// checks for that fault fail, and the sound plug-ins (the fixture without a fault, the companion
// and the Aerilo plug-in) pass them all. The sandbox and the watch over the files are in
// ValidatorSandboxTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessTable.h"
#include "ProgramRunner.h"
#include "ValidatorRun.h"

namespace {

using testing_support::CopyOfLibrary;
using testing_support::Lines;
using testing_support::LingeringProcesses;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;
using namespace validator_support;

struct FaultCase {
    const char* fault;
    const char* check;
    const char* verdict;
    const char* says; // part of the check's line
    // What the exploration finds of the same fault, when it finds it: "explore" and the
    // invariant's line.
    std::set<std::string> also = {};
    std::vector<std::string> options = {}; // beside the quick figures
};

class CheckFault : public testing::TestWithParam<FaultCase> {};

// Each fault of the fixture fails exactly the checks for that fault, with a line that says what
// was found. One test per fault, so that they run side by side.
TEST_P(CheckFault, FailsExactlyItsCheck) {
    const FaultCase& c = GetParam();
    const Report report = Validate(Fixture(c.fault), c.options);
    std::set<std::string> failing = c.also;
    failing.insert(c.check);
    ExpectVerdicts(report, failing, c.verdict);
    EXPECT_TRUE(std::regex_search(report.out, std::regex("\n" + std::string(c.verdict) + " +" + c.check + " [^\n]*" +
                                                          std::regex_replace(c.says, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"))))
        << report.out;
}

INSTANTIATE_TEST_SUITE_P(
    Validator, CheckFault,
    testing::Values(
        FaultCase{"WRONG_RECORD", "record", "FAIL", "expected zero bytes at 4-7 and 44-47"},
        FaultCase{"MISSING_EXPORT", "record", "FAIL", "got deleteMe is not exported"},
        FaultCase{"LEAK_PER_LOAD", "cycles", "FAIL", "MiB from cycle 10"},
        // It counts its loads in the environment, which changes the process's state.
        FaultCase{"THROW_ON_LOAD", "cycles", "FAIL", "got cycle 10: error: plugin load", {"explore", "process"}},
        FaultCase{"FD_LEAK_IN_MATCH", "cycles", "FAIL", "got cycle 1: 60 descriptors more open than before the first load",
                  {"explore", "process"}},
        FaultCase{"CALLBACK_AFTER_UNLOAD", "after-unload", "FAIL", "expected no call from the plug-in after unload", {"explore", "unload"}},
        FaultCase{"HANG_IN_HANDLER", "settings", "TIMEOUT", "its process group was killed", {"explore"}},
        FaultCase{"NAN_ROLL", "long-session", "FAIL", ": roll nan", {"explore", "axes"}},
        FaultCase{"TAKE_HOST_SETTING", "ownership", "FAIL", "\"sv_soccar_gravity\" belongs to the host"},
        FaultCase{"TAKE_OTHERS_SETTING", "ownership", "FAIL", "\"companion_level\" belongs to VarnexCompanion"},
        FaultCase{"THREAD_LEFT_RUNNING", "threads", "FAIL", "got cycle 1: 1 thread more than before the first load"},
        FaultCase{"FOREIGN_THREAD_CALL", "threads", "FAIL", "got 500 calls from another thread, refused; the first: error: FaultyPlugin: "},
        // Detached and never shut down: left behind, with its calls counted.
        FaultCase{"DETACHED_WORKER_CALL", "threads", "FAIL",
                  "got cycle 1: 1 thread more than before the first load; and 20 SDK calls from another thread"},
        // A sanitizer build's times say nothing of a normal build: there a slow callback warns. The
        // exploration ends every session with an unload, and 40 ms is over twice the budget.
        FaultCase{"SLOW_UNLOAD", "callback-time", VARNEX_PROGRAM_SANITIZED ? "WARN" : "FAIL", "got onUnload held the game thread for ",
                  {"explore", "no-stall"}},
        FaultCase{"DISTURB_OTHERS", "multi", "FAIL", "unloading FaultyPlugin changed companion_level \"2\" -> \"7\""},
        // The mistakes authors make most: a handler added at every freeplay, a host setting left
        // changed (legal, so told), a saved value rewritten every frame (told), and a handler slow
        // in the first of the timed windows only (a sanitized build only warns of time).
        FaultCase{"HANDLER_PER_FREEPLAY", "registrations", "FAIL", "registrations (14 value-changed handlers, 2 event subscriptions, 2 bindings, 1 command now)", {"explore"}},
        FaultCase{"GRAVITY_LEFT_CHANGED", "ownership", "WARN", "left changed after unload: sv_soccar_gravity \"-650\" -> \"-325\""},
        FaultCase{"SAVED_EVERY_FRAME", "saved-writes", "WARN", "got faulty_best changed on 300 of 300 frames of freeplay with 1 car"},
        // The host's settings file written by the plug-in itself: in a user's run, the user's own. Its
        // path is the user's own where the check has a namespace of its own, else "~/" in the scratch home.
        FaultCase{"WRITE_SETTINGS_FILE", "config", "FAIL",
                  "/varnex/config.cfg itself (17 bytes, where there was no file): in a user's run it replaces the user's settings"},
        FaultCase{"SLOW_FIRST_WINDOW", "tick-budget", VARNEX_PROGRAM_SANITIZED ? "WARN" : "FAIL", "got window 1 of 2: p99 ",
                  {}, {"--tick-budget-us", "50", "--tick-frames", "2000"}}),
    [](const testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.fault); });

// Measured times and memory are the only part of a line that may differ between two runs.
std::string MaskMeasured(const std::string& out) {
    return std::regex_replace(out, std::regex(" \\| measured: [^\n]*"), " | measured: ...");
}

// The same run with one process: a seed gives the same report whatever the jobs.
void ExpectTheSameReportWithOneJob(const std::string& plugin, const Report& report, const std::vector<std::string>& options = {}) {
    std::vector<std::string> oneJob = options;
    oneJob.insert(oneJob.end(), {"-j", "1"});
    const Report alone = Validate(plugin, oneJob);
    EXPECT_NE(report.out.find(" | measured: "), std::string::npos) << "measured figures are labelled";
    EXPECT_EQ(MaskMeasured(report.out), MaskMeasured(alone.out));
}

// The exploration's probes are a fixed amount of play: a sanitized build, several times slower,
// needs longer for them before the check counts as hung.
const std::vector<std::string> kSoundTimeout = {"--timeout", VARNEX_PROGRAM_SANITIZED ? "90" : "20"};

TEST(Validator, TheFixtureWithoutAFaultPassesEveryCheckWithTheSameReportWhateverTheJobs) {
    const Report report = Validate(Fixture("NONE"), kSoundTimeout);
    ExpectVerdicts(report, {}, "");
    EXPECT_NE(report.out.find("\n" + Summary("SUCCESS", 27, 0, 0) + "\n"), std::string::npos) << report.out;
    ExpectTheSameReportWithOneJob(Fixture("NONE"), report, kSoundTimeout);
}

// Aerilo's gravity randomizer leaves the gravity it drew when it is unloaded: it means to, so the
// ownership line only tells it.
TEST(Validator, TheAeriloPluginPassesEveryCheck) {
    const Report report = Validate(AERILO_PLUGIN_PATH, kSoundTimeout);
    ExpectVerdicts(report, {}, "", {{"ownership", "WARN"}});
    EXPECT_NE(report.out.find("got left changed after unload: sv_soccar_gravity \"-650\" -> \""), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("\n" + Summary("SUCCESS", 27, 0, 0) + "\n"), std::string::npos) << report.out;
}

// A saved setting the plug-in moves on at each load, as a counter does, is no lost value: the
// reload and a fresh host reading the file must agree on what the plug-in made of it.
TEST(Validator, APluginThatCountsItsLoadsInASavedSettingPasses) {
    const Report report = Validate(Fixture("LOAD_COUNTER"), kSoundTimeout);
    ExpectVerdicts(report, {}, "");
    EXPECT_NE(report.out.find("PASS    config        5 values saved and read back exactly (1 value the plug-in sets as it loads, "
                              "compared as it left it"),
              std::string::npos)
        << report.out;
}

// The fixture's text setting keeps any text; the companion has one setting of each kind.
TEST(Validator, TheCompanionPassesAllButMultiWithTheSameReportWhateverTheJobs) {
    const Report companion = Validate(VARNEX_COMPANION_PATH);
    EXPECT_EQ(companion.status, 0) << companion.out;
    EXPECT_NE(companion.out.find("settings      3 settings (1 number, 1 range, 1 text)"), std::string::npos) << companion.out;
    EXPECT_NE(companion.out.find("\nSKIP    multi         the plug-in under test is the companion itself\n"), std::string::npos)
        << companion.out;
    EXPECT_NE(companion.out.find("\n" + Summary("SUCCESS", 26, 0, 1) + "\n"), std::string::npos) << companion.out;
    ExpectTheSameReportWithOneJob(VARNEX_COMPANION_PATH, companion);
}

// ---- The exploration

std::string Explorable(const std::string& fault) { return std::string(VARNEX_FIXTURE_DIR) + "/Validate_" + fault + ".so"; }

// The exploration's fixture registers a 1 MiB description in onLoad, which the host quotes; in a
// build without optimisation that alone takes about 0.1 s, in a normal one a few milliseconds.
// The budget of a callback is raised here so that this suite judges the same in every build.
const std::vector<std::string> kSlowBuildCallbacks = {"--callback-budget-ms", "1000"};

struct ExploreCase {
    const char* fault;
    const char* invariant; // the one line besides explore's own that fails
    const char* says;      // part of that line
    std::vector<std::string> options = kSlowBuildCallbacks;
    const char* verdict = "FAIL"; // of that line and of explore's own
};

class ExplorationFault : public testing::TestWithParam<ExploreCase> {};

// Each fault of the exploration's fixture fails the exploration's line for its invariant, and no
// other line of the whole battery: the checks that were there before miss it.
TEST_P(ExplorationFault, FailsOnlyItsInvariant) {
    const ExploreCase& c = GetParam();
    const Report report = Validate(Explorable(c.fault), c.options);
    ExpectVerdicts(report, {"explore", c.invariant}, c.verdict);
    const std::regex line("\n" + std::string(c.verdict) + " +" + std::string(c.invariant) + " [^\n]*");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(report.out, found, line)) << report.out;
    EXPECT_NE(found.str().find(c.says), std::string::npos) << found.str();
    // The session that shows it follows, as a console script with the command that replays it.
    EXPECT_NE(report.out.find("    // replay: varnex validate "), std::string::npos) << report.out;
}

INSTANTIATE_TEST_SUITE_P(
    Validator, ExplorationFault,
    testing::Values(ExploreCase{"STOI", "no-throw", "command coach_drill threw: stoi"},
                    ExploreCase{"NAN_AT_LIMIT", "axes", "wrote roll nan into the input of car 0"},
                    ExploreCase{"BIG_GAME_ROLL", "axes", "wrote roll 1.7 into the input of car 4"},
                    ExploreCase{"OVERRUN_AFTER", "input-block", "wrote outside the input block of car 0 (24 bytes): 16 bytes after it"},
                    ExploreCase{"OVERRUN_BEFORE", "input-block", "wrote outside the input block of car 0 (24 bytes): 8 bytes before it"},
                    ExploreCase{"HOOK_LEFT", "freeplay-only", "of a match: car 0 held roll 0, got"},
                    ExploreCase{"TIMEOUT_IN_UNLOAD", "unload", "SetTimeout(1) in onUnload"},
                    ExploreCase{"TIMER_PER_FREEPLAY", "pending", "game cycles in a row, one more after each"},
                    ExploreCase{"LEAK_LONG_GAME", "memory", "MiB per simulated minute over two windows"},
                    ExploreCase{"SIGNAL_HANDLER", "process", "changed the handling of SIGUSR1"},
                    ExploreCase{"UMASK", "process", "changed the umask to 0777 (it was 0022)"},
                    ExploreCase{"DEFAULT_OUTSIDE", "defaults", "the default of coach_gain holds 5, outside its limits"},
                    // Slow only with a name of 4 KiB, which only the exploration gives a command. A
                    // sanitizer build's times say nothing of a normal build: there it warns.
                    ExploreCase{"SLOW_LONG_NAME", "no-stall",
                                "command slow_drill held the game thread for more than 40.0 ms, 2 times the budget of 20.0 ms",
                                {"--callback-budget-ms", "20"}, VARNEX_PROGRAM_SANITIZED ? "WARN" : "FAIL"}),
    [](const testing::TestParamInfo<ExploreCase>& param) { return std::string(param.param.fault); });

// The fixture built clean has a 1 MiB description, UTF-8 texts and terminal escapes in its
// version and a setting: it passes everything, and no byte of its texts reaches the terminal raw.
TEST(Validator, ASoundPluginOfUnusualShapePassesAndItsTextsAreEscaped) {
    const Report report = Validate(Explorable("NONE"), kSlowBuildCallbacks);
    ExpectVerdicts(report, {}, "");
    EXPECT_EQ(report.out.find('\x1b'), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("\\e[2J\\e[32mSUCCESS"), std::string::npos) << report.out;
}

// A failure's script, written by --repro, replays to the same failure line and runs in the program.
struct ReproCase {
    const char* fault;
    // The fixture's 1 MiB description makes its onLoad slow on a busy machine (see
    // kSlowBuildCallbacks): but for the fault that is a slow callback, the budget is raised, so that
    // the line replayed is the fault's.
    std::vector<std::string> options = kSlowBuildCallbacks;
};

class ExplorationRepro : public testing::TestWithParam<ReproCase> {};

TEST_P(ExplorationRepro, AFailuresScriptReplaysToTheSameLineAndRunsInTheProgram) {
    const char* fault = GetParam().fault;
    TempDir repro;
    std::vector<std::string> options = {"--only", "explore", "--repro", repro.path()};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    const Report report = Validate(Explorable(fault), options);
    EXPECT_EQ(report.status, 1) << report.out;
    std::string failed;
    for (const std::string& line : Lines(report.out)) {
        if (line.rfind("FAIL ", 0) == 0 && line.find(" explore ") == std::string::npos) {
            failed = line;
        }
    }
    ASSERT_FALSE(failed.empty()) << report.out;
    const std::string invariant = failed.substr(8, failed.find(' ', 8) - 8);
    const std::string script = repro.file("explore-" + invariant + ".cfg");
    ASSERT_TRUE(std::filesystem::is_regular_file(script)) << report.out;

    TempDir dir;
    const auto replayed = RunVarnex({"validate", Explorable(fault), "--replay", script}, "", dir);
    EXPECT_EQ(replayed.status, 1) << replayed.out;
    const auto lines = Lines(replayed.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), failed), lines.end()) << failed << "\n" << replayed.out;

    const std::string text = ReadFile(script);
    std::smatch seed;
    ASSERT_TRUE(std::regex_search(text, seed, std::regex("// seed ([0-9]+)\n"))) << text;
    const auto program = RunVarnex({"--no-config", "--plugin", Explorable(fault), "--seed", seed[1].str(), script}, "", dir);
    EXPECT_EQ(program.err.find("unknown"), std::string::npos) << program.err;
    EXPECT_EQ(program.err.find("usage"), std::string::npos) << program.err;
}

// A slow callback fails only in a build whose times count: a sanitizer build warns.
std::vector<ReproCase> ReproFaults() {
    std::vector<ReproCase> faults = {{"NAN_AT_LIMIT"}, {"STOI"}, {"UMASK"}, {"OVERRUN_AFTER"}};
    if (!VARNEX_PROGRAM_SANITIZED) {
        faults.push_back({"SLOW_LONG_NAME", {}});
    }
    return faults;
}

INSTANTIATE_TEST_SUITE_P(Validator, ExplorationRepro, testing::ValuesIn(ReproFaults()),
                         [](const testing::TestParamInfo<ReproCase>& param) { return std::string(param.param.fault); });

// The guard around the input block is the host's, in every session: the program prints its line
// for a script that puts the plug-in at its limit, and the line fails.
TEST(Validator, AnInputBlockOverrunIsToldInAnOrdinarySession) {
    TempDir dir;
    const std::string script = dir.file("overrun.cfg");
    std::ofstream(script) << "overrun_enabled 1\noverrun_gain 3\nfreeplay\nwait 1\nleave\n";
    const auto result = RunVarnex({"--no-config", "--plugin", Explorable("OVERRUN_AFTER"), script}, "", dir);
    EXPECT_NE(result.err.find("ValidateInputOverrun: Function TAGame.Car_TA.SetVehicleInput wrote outside the input block of car "
                              "0 (24 bytes): 16 bytes after it; the host's bytes there were put back"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("wrote outside the input block, and 119 more times after the error above"), std::string::npos)
        << result.err;
    EXPECT_NE(result.status, 0) << result.out;
}

TEST(Validator, FaultsInOtherGameSituationsAreFound) {
    // Sound with one car in freeplay; a second car brings the process down in every check that
    // plays freeplay with four cars with the plug-in switched on.
    const Report report = Validate(Fixture("ABORT_SECOND_CAR"));
    ExpectVerdicts(report, {"cycles", "after-unload", "long-session", "saved-writes", "ownership", "threads", "explore", "multi"},
                   "CRASH");
    EXPECT_NE(report.out.find("got the check's process died of signal Aborted"), std::string::npos) << report.out;
}

TEST(Validator, APluginCannotForgeItsResultOrLeaveProcessesBehind) {
    {
        // Regression: a forged result written into every inherited pipe read as PASS.
        const Report report = Validate(Fixture("FORGE_RESULT"));
        ExpectVerdicts(report, Loading(), "CRASH");
        EXPECT_NE(report.out.find("CRASH   cycles        expected the check's process to report its result and exit normally; got "
                                  "it exited with status 0 without a valid result"),
                  std::string::npos)
            << report.out;
    }
    {
        // Regression: a plug-in that forks in onLoad got SUCCESS and left its children running.
        const TempDir copy;
        const std::string plugin = CopyOfLibrary(Fixture("FORK_ON_LOAD"), copy.path());
        const Report report = Validate(plugin);
        ExpectVerdicts(report, Loading(), "FAIL");
        EXPECT_NE(report.out.find("FAIL    config        4 values saved and read back exactly; empty, truncated and random files "
                                  "survived; expected no process left in the check's process group; got left 1 process behind"),
                  std::string::npos)
            << report.out;
        EXPECT_EQ(LingeringProcesses(plugin), 0) << "the watchdog ended the whole group";
    }
}

TEST(Validator, ACrashIsReportedForItsCheckAndTheOthersStillRun) {
    const Report report = Validate(Fixture("CRASH_IN_COMMAND"));
    ExpectVerdicts(report, {"cycles", "after-unload", "ownership", "threads", "callback-time", "explore", "multi"}, "CRASH");
    EXPECT_NE(report.out.find(Summary("FAILURE", 9, 7, 0)), std::string::npos) << report.out;
}

// A command is called with arguments of the kinds its usage text names, in the fixed checks too:
// "faulty_car CAR" crashes on a car number past the four it made state for, which no argument
// without a kind gives it. The exploration's script is that one line; memcheck names the read.
TEST(Validator, ACommandGetsArgumentsOfTheKindsItsUsageNames) {
    const Report report = Validate(Fixture("CRASH_ON_CAR_NUMBER"));
    // cycles, which repeats the commands hundreds of times to see what they leave, gives them no
    // arguments by usage.
    ExpectVerdicts(report, {"after-unload", "ownership", "threads", "callback-time", "explore", "multi"}, "CRASH",
                   {{"memcheck", "FAIL"}});
    EXPECT_TRUE(std::regex_search(report.out, std::regex("\n    \"faulty_car\" [4-7]\n"))) << report.out;
    if (!VARNEX_PROGRAM_SANITIZED) {
        // GCC's debug information names the function "show", Clang's "FaultyPlugin::show" with its
        // parameters.
        EXPECT_TRUE(std::regex_search(report.out, std::regex(R"(got Invalid read of size 4 at (FaultyPlugin::)?show ?\()")))
            << report.out;
        EXPECT_NE(report.out.find("(the address is not stack'd, malloc'd or (recently) free'd)"), std::string::npos)
            << "a null pointer, not a use after free\n" << report.out;
    }
}

// A crash keeps the check's standard error, its head and its tail within a bound, in the report,
// the JSON and the repro folder: a runtime's whole report. Every failed check leaves a file there.
TEST(Validator, ACrashKeepsTheReportOnStandardErrorAndLeavesItInTheReproFolder) {
    const TempDir repro;
    const Report report = Validate(Fixture("REPORT_THEN_ABORT"), {"--only", "cycles|multi", "--repro", repro.path(), "--json",
                                                                   repro.file("report.json")});
    EXPECT_EQ(report.status, 1) << report.out;
    for (const std::string check : {"cycles", "multi"}) {
        EXPECT_NE(report.out.find("CRASH   " + check), std::string::npos) << report.out;
        const std::string kept = ReadFile(repro.file(check + "-failure.txt"));
        EXPECT_EQ(kept.rfind("CRASH   " + check + " ", 0), 0u) << kept;
        for (const std::string& says : {std::string("==1==ERROR: the first line of the report"),
                                        std::string("SUMMARY: the last line of the report"), std::string("... [cut: ")}) {
            EXPECT_NE(kept.find(says), std::string::npos) << says << "\n" << kept.substr(0, 400);
        }
        EXPECT_LE(kept.size(), 70u * 1024) << "bounded";
    }
    EXPECT_NE(report.out.find("    | SUMMARY: the last line of the report\n"), std::string::npos);
    EXPECT_NE(ReadFile(repro.file("report.json")).find("\"stderr\": \"==1==ERROR: the first line of the report"), std::string::npos);
}

// A crashing exploration's session is found again from what its process last said, shrunk and
// replayed in fresh processes; its script brings down the replay and the program the same way.
TEST(Validator, ACrashingExplorationSessionIsShrunkAndReplayedInFreshProcesses) {
    const TempDir repro;
    const Report report = Validate(Fixture("CRASH_IN_COMMAND"), {"--only", "explore", "--repro", repro.path()});
    EXPECT_EQ(report.status, 1) << report.out;
    // A sanitizer's runtime catches the fault and exits with its own status, or aborts, instead.
    const std::string how = VARNEX_PROGRAM_SANITIZED ? "(exited with status [0-9]+|died of signal Aborted)" : "died of signal Segmentation fault";
    EXPECT_TRUE(std::regex_search(report.out, std::regex("\nCRASH   explore [^\n]*; session [0-9]+ played again on its own: the "
                                                          "process " + how + "; shrunk from [0-9]+ to 1 line, replays 5 of 5\n")))
        << report.out;
    const std::string script = repro.file("explore-crash.cfg");
    std::uint64_t seed = 0;
    std::istringstream in(ReadFile(script));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("// seed ", 0) == 0) {
            seed = std::stoull(line.substr(8));
        } else if (line.rfind("//", 0) != 0) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 1u) << ReadFile(script);
    EXPECT_EQ(lines[0].rfind("\"faulty_do_schedule\"", 0), 0u) << lines[0];
    const TempDir dir;
    const auto replayed = RunVarnex({"validate", Fixture("CRASH_IN_COMMAND"), "--replay", script}, "", dir);
    EXPECT_NE(replayed.out.find("CRASH   replay        expected "), std::string::npos) << replayed.out;
    int signal = 0;
    const auto program = testing_support::WaitVarnex(
        testing_support::StartVarnex({"--no-config", "--plugin", Fixture("CRASH_IN_COMMAND"), "--seed", std::to_string(seed), script}, "", dir),
        dir, &signal);
    // A sanitizer's runtime ends the process its own way: an exit status of its own, or an abort.
    EXPECT_TRUE(signal == SIGSEGV || (VARNEX_PROGRAM_SANITIZED && (program.status > 0 || signal == SIGABRT)))
        << signal << " " << program.status;
}

// A write into freed memory that crashes nothing is found by memcheck, named as what it is, with
// the plug-in's file and line (the fixtures have debug information).
TEST(Validator, AUseAfterFreeIsFoundAsOneWithItsFileAndLine) {
    if (VARNEX_PROGRAM_SANITIZED) {
        GTEST_SKIP() << "valgrind cannot run a sanitized program";
    }
    // The line of the fixture's read after free, as its source has it now.
    const std::vector<std::string> source = Lines(ReadFile(VARNEX_TEST_SOURCE_DIR "/fixtures/faulty/UseAfterGameEnds.cpp"));
    const auto read = std::find_if(source.begin(), source.end(), [](const std::string& line) { return line.find("state[3] += 1") != std::string::npos; });
    ASSERT_NE(read, source.end());
    const std::string at = "UseAfterGameEnds.cpp:" + std::to_string(read - source.begin() + 1);
    const Report report = Validate(Fixture("USE_AFTER_GAME_ENDS"), {"--only", "memcheck"});
    // The file as the debug information names it: GCC gives its name, Clang its path in the tree.
    const std::string head = "FAIL    memcheck      the program under valgrind's memcheck: every game situation, each command, an "
                             "unload; expected no invalid read or write, use after free or bad free; got Invalid read of size 4 "
                             "at operator() (";
    const std::string tail = ") (use after free: the address is 12 bytes inside a block of size 64 free'd)";
    const std::size_t start = report.out.find(head);
    ASSERT_NE(start, std::string::npos) << report.out;
    const std::size_t end = report.out.find(tail, start);
    ASSERT_NE(end, std::string::npos) << report.out;
    const std::string where = report.out.substr(start + head.size(), end - start - head.size());
    EXPECT_TRUE(where == at || where.ends_with("/" + at)) << where << " is not " << at;
    EXPECT_EQ(report.status, 1);
}

// A failure found in the second half of the seeds is the one a single process finds. (The sound
// plug-ins' tests above compare whole reports with one job and with two.)
TEST(Validator, TheSameSeedGivesTheSameReportWhateverTheJobs) {
    const Report split = Validate(Fixture("NAN_ROLL"), {"--only", "long", "--long-seeds", "4"});
    const Report whole = Validate(Fixture("NAN_ROLL"), {"--only", "long", "--long-seeds", "4", "-j", "1"});
    EXPECT_EQ(split.out, whole.out);
}

TEST(Validator, BadOptionsAreRefusedBeforeAnythingRuns) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string plugin = AERILO_PLUGIN_PATH;
    const Case cases[] = {
        {{"validate"}, "varnex validate: give the plug-in library to check (see --help)\n"},
        {{"validate", plugin, "--cycles", "10"}, "varnex validate: --cycles 10: expected a whole number from 20 to 1000000\n"},
        {{"validate", plugin, "--timeout", "1e300"}, "varnex validate: --timeout 1e+300: expected a finite number above 0 and at most 86400\n"},
        {{"validate", plugin, "--timeout", "nan"}, "varnex validate: --timeout nan: expected a finite number above 0 and at most 86400\n"},
        {{"validate", plugin, "--timeout", "0"}, "varnex validate: --timeout 0: expected a finite number above 0 and at most 86400\n"},
        {{"validate", plugin, "--json", dir.file("missing/r.json")},
         "varnex validate: --json " + dir.file("missing/r.json") + ": its folder " + dir.file("missing") + " does not exist\n"},
        {{"validate", plugin, "--junit", dir.path()}, "varnex validate: --junit " + dir.path() + ": is a folder\n"},
        {{"validate", plugin, "--only", "nothing-is-called-this"},
         "varnex validate: --only \"nothing-is-called-this\" selects no check (see --list)\n"},
        {{"validate", plugin, "--only", "record", "--skip", "rec"},
         "varnex validate: --only \"record\" with --skip \"rec\" selects no check (see --list)\n"},
        {{"validate", dir.file("no-such.so")}, "varnex validate: " + dir.file("no-such.so") + ": no such file\n"},
        {{"validate", plugin, "-j", "0"}, "varnex validate: --jobs 0: expected a whole number from 1 to 256\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto result = RunVarnex(c.args, "", dir);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "") << "nothing ran";
    }
    EXPECT_EQ(RunVarnex({"validate", plugin, "--only", "("}, "", dir).status, 2) << "a bad pattern";
}

TEST(Validator, SelectionListAndReports) {
    TempDir dir;
    std::vector<std::string> args = {"validate", AERILO_PLUGIN_PATH, "--only", "rec|inst", "--skip", "instance",
                                     "--json", dir.file("r.json"), "--junit", dir.file("r.xml")};
    const auto result = RunVarnex(args, "", dir);
    EXPECT_EQ(result.status, 0) << result.out;
    const auto lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("with seed "), std::string::npos) << "an unseeded run prints its seed";
    EXPECT_EQ(lines.back(), "SUCCESS: 2 passed, 0 failed, 14 skipped");
    const std::string json = ReadFile(dir.file("r.json"));
    EXPECT_NE(json.find("{\"id\": \"record\", \"verdict\": \"PASS\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"success\": true"), std::string::npos) << json;
    const std::string xml = ReadFile(dir.file("r.xml"));
    EXPECT_NE(xml.find("<testsuite name=\"varnex validate\" tests=\"16\" failures=\"0\" skipped=\"14\""), std::string::npos) << xml;

    const auto listed = RunVarnex({"validate", "--list"}, "", dir);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(Lines(listed.out).size(), kChecks.size() + 1) << "the checks and the watch's line";
}

} // namespace
