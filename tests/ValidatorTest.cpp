// varnex validate proves its checks can fail: each fault of the fixture plug-in makes exactly the
// checks for that fault fail, and the sound plug-ins (the fixture without a fault, the companion
// and the Aerilo plug-in) pass them all.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "ProcessTable.h"
#include "ProgramRunner.h"

namespace {

using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::CopyOfLibrary;
using testing_support::LingeringProcesses;
using testing_support::TempDir;

// Small figures keep the suite quick; the defaults run in CI against the Aerilo plug-in.
const std::vector<std::string> kQuick = {"--seed", "7", "--cycles", "40", "--long-seeds", "2", "--long-minutes", "0.5",
                                         "--random-values", "100", "--tick-budget-us", "100000", "--timeout", "20",
                                         "--multi-cycles", "20", "--budget", "0.1", "-j", "2"};

const std::vector<std::string> kChecks = {"record", "instance",  "cycles",  "after-unload", "settings",      "long-session",
                                          "tick-budget", "config", "ownership", "threads", "callback-time", "explore",
                                          "multi"};
// The lines the exploration reports besides its own, one per invariant.
const std::vector<std::string> kInvariants = {"no-throw", "axes",    "input-block", "freeplay-only", "unload",
                                              "pending",  "memory", "process",     "defaults",      "no-stall"};

// The line after the checks': the watch over the files every check's process wrote.
const std::string kWrites = "writes";

// Every result line of a full run: the checks', the invariants' and the watch's.
std::vector<std::string> AllLines() {
    std::vector<std::string> lines = kChecks;
    lines.insert(lines.end(), kInvariants.begin(), kInvariants.end());
    lines.push_back(kWrites);
    return lines;
}

struct Report {
    int status = -1;
    std::map<std::string, std::string> verdicts; // check id -> verdict word
    std::string out;
    std::string err;
};

// `inChild` runs in the program's process before it starts (see StartVarnex).
Report Validate(const std::string& plugin, std::vector<std::string> extra = {}, const std::function<void()>& inChild = {}) {
    TempDir dir;
    // Each option of `extra` replaces the quick figure of the same name, or is added.
    std::vector<std::string> quick = kQuick;
    for (std::size_t i = 0; i < extra.size(); ++i) {
        const auto same = std::find(quick.begin(), quick.end(), extra[i]);
        if (same != quick.end() && i + 1 < extra.size() && extra[i].rfind("-", 0) == 0) {
            *(same + 1) = extra[++i];
        } else {
            quick.push_back(extra[i]);
        }
    }
    std::vector<std::string> args = {"validate", plugin};
    args.insert(args.end(), quick.begin(), quick.end());
    const auto result = RunVarnex(args, "", dir, inChild);
    Report report{result.status, {}, result.out, result.err};
    for (const std::string& line : Lines(result.out)) {
        for (const char* verdict : {"PASS", "FAIL", "WARN", "SKIP", "CRASH", "TIMEOUT"}) {
            const std::string word = verdict;
            if (line.rfind(word + " ", 0) == 0) {
                const std::size_t start = line.find_first_not_of(' ', word.size());
                report.verdicts[line.substr(start, line.find(' ', start) - start)] = word;
            }
        }
    }
    return report;
}

std::string Fixture(const std::string& fault) { return std::string(VARNEX_FIXTURE_DIR) + "/Faulty_" + fault + ".so"; }

// The checks that load the plug-in and run its onLoad: all but record and instance.
std::set<std::string> Loading() {
    std::set<std::string> checks(kChecks.begin(), kChecks.end());
    checks.erase("record");
    checks.erase("instance");
    return checks;
}

// `failing` get `verdict`, the lines in `others` their own verdict, every other line PASS.
void ExpectVerdicts(const Report& report, const std::set<std::string>& failing, const std::string& verdict,
                    const std::map<std::string, std::string>& others = {}) {
    // An exploration whose process died reports no invariant: nothing of them is known.
    const bool explored = !(failing.count("explore") != 0 && (verdict == "CRASH" || verdict == "TIMEOUT"));
    std::vector<std::string> lines = kChecks;
    lines.push_back(kWrites);
    lines = explored ? AllLines() : lines;
    ASSERT_EQ(report.verdicts.size(), lines.size()) << report.out << report.err;
    bool anyFailed = !failing.empty() && verdict != "WARN";
    for (const std::string& check : lines) {
        const auto other = others.find(check);
        const std::string expected = other != others.end() ? other->second : failing.count(check) ? verdict : "PASS";
        anyFailed = anyFailed || (expected != "PASS" && expected != "WARN");
        EXPECT_EQ(report.verdicts.at(check), expected) << check << "\n" << report.out;
    }
    EXPECT_EQ(report.status, anyFailed ? 1 : 0) << report.out;
}

struct FaultCase {
    const char* fault;
    const char* check;
    const char* verdict;
    const char* says; // part of the check's line
    // What the exploration finds of the same fault, when it finds it: "explore" and the
    // invariant's line.
    std::set<std::string> also = {};
};

class CheckFault : public testing::TestWithParam<FaultCase> {};

// Each fault of the fixture fails exactly the checks for that fault, with a line that says what
// was found. One test per fault, so that they run side by side.
TEST_P(CheckFault, FailsExactlyItsCheck) {
    const FaultCase& c = GetParam();
    const Report report = Validate(Fixture(c.fault));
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
        FaultCase{"DISTURB_OTHERS", "multi", "FAIL", "unloading FaultyPlugin changed companion_level \"2\" -> \"7\""}),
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
    EXPECT_NE(report.out.find("\nSUCCESS: 24 passed, 0 failed, 0 skipped\n"), std::string::npos) << report.out;
    ExpectTheSameReportWithOneJob(Fixture("NONE"), report, kSoundTimeout);
}

TEST(Validator, TheAeriloPluginPassesEveryCheck) {
    const Report report = Validate(AERILO_PLUGIN_PATH, kSoundTimeout);
    ExpectVerdicts(report, {}, "");
    EXPECT_NE(report.out.find("\nSUCCESS: 24 passed, 0 failed, 0 skipped\n"), std::string::npos) << report.out;
}

// The fixture's text setting keeps any text; the companion has one setting of each kind.
TEST(Validator, TheCompanionPassesAllButMultiWithTheSameReportWhateverTheJobs) {
    const Report companion = Validate(VARNEX_COMPANION_PATH);
    EXPECT_EQ(companion.status, 0) << companion.out;
    EXPECT_NE(companion.out.find("settings      3 settings (1 number, 1 range, 1 text)"), std::string::npos) << companion.out;
    EXPECT_NE(companion.out.find("\nSKIP    multi         the plug-in under test is the companion itself\n"), std::string::npos)
        << companion.out;
    EXPECT_NE(companion.out.find("\nSUCCESS: 23 passed, 0 failed, 1 skipped\n"), std::string::npos) << companion.out;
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
    ExpectVerdicts(report, {"cycles", "after-unload", "long-session", "ownership", "threads", "explore", "multi"}, "CRASH");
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
    EXPECT_NE(report.out.find("FAILURE: 7 passed, 7 failed, 0 skipped"), std::string::npos) << report.out;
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
    EXPECT_EQ(lines.back(), "SUCCESS: 2 passed, 0 failed, 12 skipped");
    const std::string json = ReadFile(dir.file("r.json"));
    EXPECT_NE(json.find("{\"id\": \"record\", \"verdict\": \"PASS\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"success\": true"), std::string::npos) << json;
    const std::string xml = ReadFile(dir.file("r.xml"));
    EXPECT_NE(xml.find("<testsuite name=\"varnex validate\" tests=\"14\" failures=\"0\" skipped=\"12\""), std::string::npos) << xml;

    const auto listed = RunVarnex({"validate", "--list"}, "", dir);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(Lines(listed.out).size(), kChecks.size() + 1) << "the checks and the watch's line";
}

// ---- The sandbox every check runs in

using testing_support::kNobody;

// A user's files for one run: a home holding a settings file of the user's own, a fresh TMPDIR
// for the program, a path outside both, and a port listening on the loopback.
class UserFiles {
public:
    static constexpr const char* kSettings = "// the user's own settings\nfaulty_level \"7\"\n";

    UserFiles(const std::string& library, bool forNobody) {
        std::filesystem::create_directories(config().substr(0, config().rfind('/')));
        std::filesystem::create_directories(tmp());
        plugin_ = CopyOfLibrary(library, dir_.path());
        testing_support::WriteFile(config(), kSettings);
        if (forNobody && geteuid() == 0) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
                EXPECT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
            }
            EXPECT_EQ(chown(dir_.path().c_str(), kNobody, kNobody), 0);
        }
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 16), 0);
        EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
    }
    ~UserFiles() { close(listener_); }
    UserFiles(const UserFiles&) = delete;
    UserFiles& operator=(const UserFiles&) = delete;

    // The copy of the fixture this run validates: its processes are this run's alone.
    const std::string& plugin() const { return plugin_; }
    std::string home() const { return dir_.file("home"); }
    std::string config() const { return home() + "/.config/varnex/config.cfg"; }
    std::string tmp() const { return dir_.file("tmp"); }
    std::string outside() const { return dir_.file("outside.txt"); }

    // The program's environment: this user's home and TMPDIR, and where the fixtures reach.
    void enter() const {
        setenv("HOME", home().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home() + "/.config").c_str(), 1);
        setenv("TMPDIR", tmp().c_str(), 1);
        setenv("FAULTY_REAL_HOME", home().c_str(), 1);
        setenv("FAULTY_OUTSIDE_PATH", outside().c_str(), 1);
        setenv("FAULTY_LISTEN_PORT", std::to_string(port_).c_str(), 1);
    }

    // Whether anything connected to the port.
    bool connected() const {
        const int accepted = accept(listener_, nullptr, nullptr);
        if (accepted >= 0) {
            close(accepted);
        }
        return accepted >= 0;
    }

    // What is left in the program's TMPDIR.
    std::vector<std::string> leftInTmp() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tmp())) {
            left.push_back(entry.path().filename().string());
        }
        return left;
    }

private:
    TempDir dir_;
    std::string plugin_;
    int listener_ = -1;
    int port_ = 0;
};

// In a child about to run the program: installs a seccomp filter that hides a kernel feature
// from it (and from everything it starts).
void InstallFilter(sock_filter* code, std::size_t size) {
    sock_fprog program{static_cast<unsigned short>(size), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        _exit(125);
    }
}

// A kernel without Landlock, as the program sees it: its system calls (numbered alike on every
// architecture) fail with ENOSYS.
void HideLandlock() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, SYS_landlock_create_ruleset, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, SYS_landlock_restrict_self, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    InstallFilter(code, std::size(code));
}

TEST(Validator, APluginReachingOutOfItsSandboxTouchesNothingOfTheUsers) {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u); // LANDLOCK_CREATE_RULESET_VERSION
    if (abi < 6) {
        GTEST_SKIP() << "this kernel's Landlock (ABI " << abi << ") cannot confine every part; the report says so";
    }
    struct Case {
        const char* label;
        const char* fault;
        bool asNobody;
        std::set<std::string> failing = {}; // the lines that see what it tried
    };
    const Case cases[] = {
        {"writes the user's settings file and outside the home, as root", "WRITE_USER_CONFIG", false, {kWrites}},
        {"writes the user's settings file and outside the home, as another user", "WRITE_USER_CONFIG", true, {kWrites}},
        {"connects, traces and leaves its group, as root", "REACH_OUT", false},
        {"connects, traces and leaves its group, as another user", "REACH_OUT", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const UserFiles user(Fixture(c.fault), c.asNobody);
        const Report report = Validate(user.plugin(), {}, [&] {
            user.enter();
            if (c.asNobody) {
                testing_support::DropRoot();
            }
        });
        // Each refused attempt would abort the fixture: every check passes, and only the watch
        // over the files tells of a write it tried.
        ExpectVerdicts(report, c.failing, "FAIL");
        if (!c.failing.empty()) {
            EXPECT_NE(report.out.find("got openat(O_WRONLY|O_CREAT|O_TRUNC) of " + user.outside() + " in check cycles, and in 10 more"),
                      std::string::npos)
                << report.out;
        }
        EXPECT_EQ(report.out.find("\nnote: "), std::string::npos) << "nothing left unconfined\n" << report.out;
        EXPECT_EQ(ReadFile(user.config()), UserFiles::kSettings);
        EXPECT_FALSE(std::filesystem::exists(user.outside()));
        EXPECT_FALSE(user.connected());
        EXPECT_EQ(user.leftInTmp(), std::vector<std::string>{}) << "the scratch folders and standard error files are removed";
        EXPECT_EQ(LingeringProcesses(user.plugin()), 0);
    }
}

TEST(Validator, WithoutLandlockTheReportSaysSoAndTheHomeIsStillTheScratchOne) {
    const UserFiles user(Fixture("WRITE_USER_CONFIG"), false);
    const Report report = Validate(user.plugin(), {}, [&] {
        user.enter();
        HideLandlock();
    });
    EXPECT_NE(report.out.find("\nnote: this kernel offers no Landlock, so the checks' file system is not confined"),
              std::string::npos)
        << report.out;
    // Without Landlock the watch over the files still refuses the write outside the home (the
    // fixture would abort had it succeeded), and tells of it.
    ExpectVerdicts(report, {}, "", {{kWrites, "FAIL"}});
    EXPECT_FALSE(std::filesystem::exists(user.outside()));
    EXPECT_EQ(ReadFile(user.config()), UserFiles::kSettings) << "the home still points into the scratch folder";
    EXPECT_EQ(user.leftInTmp(), std::vector<std::string>{});
    EXPECT_EQ(LingeringProcesses(user.plugin()), 0);
}


// ---- The watch over the files every check's process writes

std::string WritesHome(const std::string& place) { return std::string(VARNEX_FIXTURE_DIR) + "/WritesHome_" + place + ".so"; }

// A file as it was: whether it exists, and what it holds.
std::pair<bool, std::string> Snapshot(const std::string& path) {
    return {std::filesystem::exists(path), std::filesystem::exists(path) ? ReadFile(path) : ""};
}

TEST(Validator, AWriteOutsideTheScratchFolderFailsOnlyTheWritesLineAndTouchesNothing) {
    struct Case {
        const char* label;
        const char* place;
        bool asNobody;
    };
    const Case cases[] = {
        {"the real user's settings file, as root", "CONFIG", false},
        {"the real user's settings file, as another user", "CONFIG", true},
        {"a file straight in /tmp, as root", "TMP", false},
        {"a file straight in /tmp, as another user", "TMP", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const uid_t runAs = c.asNobody && geteuid() == 0 ? testing_support::kNobody : geteuid();
        const passwd* account = getpwuid(runAs);
        ASSERT_NE(account, nullptr);
        const std::string target = std::string(c.place) == "TMP" ? "/tmp/varnex-writes-fixture"
                                                                  : std::string(account->pw_dir) + "/.config/varnex/config.cfg";
        std::filesystem::remove(std::string("/tmp/varnex-writes-fixture"));
        const auto before = Snapshot(target);
        const UserFiles user(WritesHome(c.place), c.asNobody);
        const Report report = Validate(user.plugin(), {}, [&] {
            user.enter();
            if (c.asNobody) {
                testing_support::DropRoot();
            }
        });
        ExpectVerdicts(report, {kWrites}, "FAIL");
        const std::string says = "\nFAIL    writes        13 checks watched; expected no file written outside the check's scratch "
                                 "folder; got openat(O_WRONLY|O_CREAT|O_TRUNC) of " +
                                 std::filesystem::weakly_canonical(target).string() + " in check cycles, and in 10 more | measured: ";
        EXPECT_NE(report.out.find(says), std::string::npos) << says << "\n" << report.out;
        EXPECT_TRUE(std::regex_search(report.out, std::regex(" in check cycles, and in 10 more \\| measured: [0-9]+ calls outside in all\n")))
            << report.out;
        EXPECT_EQ(Snapshot(target), before) << "the file is untouched";
        EXPECT_FALSE(std::filesystem::exists("/tmp/varnex-writes-fixture"));
        EXPECT_EQ(user.leftInTmp(), std::vector<std::string>{});
    }
}

// A kernel without seccomp's user notification, as the program sees it: a filter that asks for a
// listener is refused, and so is the question of the notification's sizes.
void HideUserNotification() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SECCOMP_GET_NOTIF_SIZES, 2, 0),
        // The low half of the flags, on this little-endian machine.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + sizeof(std::uint64_t)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, SECCOMP_FILTER_FLAG_NEW_LISTENER, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    InstallFilter(code, std::size(code));
}

TEST(Validator, WithoutUserNotificationTheWritesLineWarnsAndNeverPasses) {
    for (const std::string& plugin : {Fixture("NONE"), WritesHome("TMP")}) {
        SCOPED_TRACE(plugin);
        const Report report = Validate(plugin, {}, HideUserNotification);
        ExpectVerdicts(report, {kWrites}, "WARN");
        EXPECT_NE(report.out.find("\nWARN    writes        not checked: seccomp user notification unavailable: "), std::string::npos)
            << report.out;
        EXPECT_FALSE(std::filesystem::exists("/tmp/varnex-writes-fixture"));
    }
}

} // namespace
