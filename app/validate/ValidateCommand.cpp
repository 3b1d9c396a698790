// SPDX-License-Identifier: MIT
// The command line of `varnex validate`: its options, their checks, and where the companion
// plug-in is found.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "pluginsearch/PluginSearch.h"
#include "Validator.h"

namespace varnex::validate {

namespace {

namespace fs = std::filesystem;

constexpr int kMinimumCycles = 20;
constexpr double kMaximumTimeoutSeconds = 24.0 * 60.0 * 60.0;
constexpr const char* kCompanionFile = "VarnexCompanion.so";

// The companion plug-in that ships with the program, in the installed plug-in folder (see
// app::InstalledPluginFolder), in an installed kit and in the build tree alike. Empty when it is
// not there.
std::string FindCompanion() {
    const fs::path candidate = fs::path(app::InstalledPluginFolder()) / kCompanionFile;
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) {
        return fs::weakly_canonical(candidate, error).string();
    }
    return {};
}

// Why a report cannot be written at `path`; empty when it can. Checked before anything runs, so
// that a long run does not end without its report.
std::string ReportPathProblem(const std::string& path) {
    std::error_code error;
    const fs::path file(path);
    if (fs::is_directory(file, error)) {
        return "is a folder";
    }
    if (fs::exists(file, error)) {
        return access(path.c_str(), W_OK) == 0 ? std::string() : std::string("cannot be written: ") + std::strerror(errno);
    }
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error)) {
        return "its folder " + folder.string() + " does not exist";
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return "its folder " + folder.string() + " cannot be written: " + std::strerror(errno);
    }
    return {};
}

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The options whose presence matters, not only their value.
struct GivenOptions {
    CLI::Option* plugin = nullptr;
    CLI::Option* seed = nullptr;
    CLI::Option* companion = nullptr;
};

GivenOptions AddOptions(CLI::App& cli, ValidateOptions& options) {
    Figures& figures = options.figures;
    GivenOptions given;
    given.plugin = cli.add_option("PLUGIN", options.plugin, "The plug-in library to check");
    given.seed = cli.add_option("--seed", options.seed, "Makes the run repeatable (printed when not given)")->type_name("N");
    cli.add_option("--only", options.only, "Run only the checks whose name matches")->type_name("REGEX");
    cli.add_option("--skip", options.skip, "Skip the checks whose name matches")->type_name("REGEX");
    cli.add_flag("--list", options.list, "Describe the checks and exit");
    cli.add_option("--json", options.jsonPath, "Also write a JSON report")->type_name("FILE");
    cli.add_option("--junit", options.junitPath, "Also write a JUnit XML report")->type_name("FILE");
    cli.add_option("--budget", figures.budgetSeconds, "Wall time of the exploration's random sessions, in seconds")
        ->capture_default_str()
        ->type_name("SECONDS");
    cli.add_option("--repro", options.reproDir, "Write each failure's shortest session as a console script into this folder")
        ->type_name("DIR");
    cli.add_option("--replay", options.replayPath, "Play this console script with every invariant watched, instead of the checks")
        ->type_name("FILE");
    cli.add_option("-j,--jobs", options.jobs, "Checks run at the same time (default: the number of cores)")
        ->capture_default_str()
        ->type_name("N");
    given.companion = cli.add_option("--companion", options.companion,
                                     "The sound plug-in loaded beside the one under test (default: " + std::string(kCompanionFile) +
                                         " in the installed plug-in folder)")
                          ->type_name("PATH");
    cli.add_option("--cycles", figures.cycles, "Load/unload cycles (at least 20)")->capture_default_str();
    cli.add_option("--after-unload-seconds", figures.afterUnloadSeconds, "Frames run after unload, in seconds")->capture_default_str();
    cli.add_option("--random-values", figures.randomValues, "Seeded random values per setting")->capture_default_str();
    cli.add_option("--long-seeds", figures.longSeeds, "Seeds of the long session")->capture_default_str();
    cli.add_option("--long-minutes", figures.longMinutes, "Simulated minutes per seed")->capture_default_str();
    cli.add_option("--tick-budget-us", figures.tickBudgetMicros, "Budget of one frame, 99th percentile")->capture_default_str();
    cli.add_option("--tick-frames", figures.tickFrames, "Frames timed for the budget")->capture_default_str();
    cli.add_option("--memory-growth-mib", figures.memoryGrowthMiB, "Allowed growth over the cycles")->capture_default_str();
    cli.add_option("--callback-budget-ms", figures.callbackBudgetMs, "Longest a plug-in callback may hold the game thread")
        ->capture_default_str();
    cli.add_option("--multi-cycles", figures.multiCycles, "Rounds of loading and unloading beside the companion")->capture_default_str();
    cli.add_option("--timeout", figures.timeoutSeconds, "Watchdog of each check, in seconds (at most a day)")->capture_default_str();
    return given;
}

// The first figure out of its bounds, as "--cycles 10: expected ..."; empty when every one is in.
std::string FigureProblem(const ValidateOptions& options) {
    const Figures& figures = options.figures;
    std::string problem;
    const auto positive = [&](const char* name, double value, double most) {
        if (problem.empty() && !(std::isfinite(value) && value > 0.0 && value <= most)) {
            problem = std::string(name) + " " + Number(value) + ": expected a finite number above 0 and at most " + Number(most);
        }
    };
    const auto atLeast = [&](const char* name, long long value, long long least, long long most) {
        if (problem.empty() && (value < least || value > most)) {
            problem = std::string(name) + " " + std::to_string(value) + ": expected a whole number from " + std::to_string(least) +
                      " to " + std::to_string(most);
        }
    };
    atLeast("--cycles", figures.cycles, kMinimumCycles, 1000000);
    positive("--timeout", figures.timeoutSeconds, kMaximumTimeoutSeconds);
    positive("--after-unload-seconds", figures.afterUnloadSeconds, 3600.0);
    atLeast("--random-values", figures.randomValues, 0, 10000000);
    atLeast("--long-seeds", figures.longSeeds, 1, 100000);
    positive("--long-minutes", figures.longMinutes, 24.0 * 60.0);
    positive("--tick-budget-us", figures.tickBudgetMicros, 1e9);
    atLeast("--tick-frames", figures.tickFrames, 100, 100000000);
    if (problem.empty() && !(std::isfinite(figures.memoryGrowthMiB) && figures.memoryGrowthMiB >= 0.0)) {
        problem = "--memory-growth-mib " + Number(figures.memoryGrowthMiB) + ": expected a finite number of at least 0";
    }
    positive("--callback-budget-ms", figures.callbackBudgetMs, 1e6);
    positive("--budget", figures.budgetSeconds, 24.0 * 60.0 * 60.0);
    atLeast("--multi-cycles", figures.multiCycles, 1, 1000000);
    atLeast("--jobs", options.jobs, 1, 256);
    return problem;
}

// The first path that cannot be used: a report that cannot be written, a plug-in or companion
// that is no file; empty when every one can.
std::string PathProblem(const ValidateOptions& options, bool companionGiven) {
    for (const auto& [name, path] : {std::pair<const char*, std::string>{"--json", options.jsonPath}, {"--junit", options.junitPath}}) {
        if (!path.empty()) {
            if (const std::string why = ReportPathProblem(path); !why.empty()) {
                return std::string(name) + " " + path + ": " + why;
            }
        }
    }
    std::error_code error;
    if (!options.reproDir.empty()) {
        fs::create_directory(options.reproDir, error);
        if (!fs::is_directory(options.reproDir, error) || access(options.reproDir.c_str(), W_OK | X_OK) != 0) {
            return "--repro " + options.reproDir + ": not a folder that can be written";
        }
    }
    if (!options.plugin.empty() && !fs::is_regular_file(options.plugin, error)) {
        return options.plugin + ": no such file";
    }
    if (companionGiven && !fs::is_regular_file(options.companion, error)) {
        return "--companion " + options.companion + ": no such file";
    }
    return {};
}

// Reads the --replay script into the options; why it cannot be, when it cannot. A script is text
// of a bounded size; what it says is checked line by line as the console checks any line.
std::string ReadReplay(ValidateOptions& options) {
    constexpr std::uintmax_t kMostBytes = 16u << 20;
    std::error_code error;
    if (!fs::is_regular_file(options.replayPath, error)) {
        return "--replay " + options.replayPath + ": no such file";
    }
    if (fs::file_size(options.replayPath, error) > kMostBytes || error) {
        return "--replay " + options.replayPath + ": larger than 16 MiB";
    }
    std::ifstream in(options.replayPath, std::ios::binary);
    options.script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        return "--replay " + options.replayPath + ": cannot be read";
    }
    return {};
}

void StopOnSignal(int signal) { RequestStop(signal); }

// A stop signal (an interrupt at the terminal, a CI job cancelled) ends the run tidily: the checks'
// processes killed and their scratch folders removed. A second one ends it at once. A signal this
// process was started to ignore stays ignored.
void HandleStopSignals() {
    struct sigaction action {};
    action.sa_handler = StopOnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction was {};
        if (sigaction(signal, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
}

} // namespace

int ValidateMain(int argc, char** argv) {
    // As in a session, a closed pipe is a write error and not the end of the process, whatever
    // this process inherited: a check's verdict must not depend on how the validator was started.
    std::signal(SIGPIPE, SIG_IGN);
    ValidateOptions options;
    const unsigned cores = std::thread::hardware_concurrency();
    options.jobs = cores > 0 ? static_cast<int>(cores) : 1;

    CLI::App cli{"Load a plug-in and try to break it: each check runs in its own process under a watchdog, one line per "
                 "check (PASS, FAIL, WARN, SKIP, CRASH, TIMEOUT), then SUCCESS or FAILURE. Measured times and memory are "
                 "shown after \"| measured:\"; everything else repeats exactly with --seed.",
                 "varnex validate"};
    cli.footer("Exit status:\n"
               "  0 on success: no check failed\n"
               "  1 when a check failed (FAIL, CRASH or TIMEOUT), or a report or a --repro script could not be written\n"
               "  2 for a bad command line, found before anything runs\n"
               "  128+N when signal N stopped the run, with no verdict");
    const GivenOptions given = AddOptions(cli, options);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = cli.exit(error);
        return status == 0 ? 0 : 2;
    }
    if (options.list) {
        return RunValidate(options);
    }

    // Everything is checked before anything runs: one line naming the option and the reason.
    const bool companionGiven = given.companion->count() > 0;
    std::string problem = given.plugin->count() == 0 ? "give the plug-in library to check (see --help)" : FigureProblem(options);
    if (problem.empty()) {
        problem = PathProblem(options, companionGiven);
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "varnex validate: %s\n", problem.c_str());
        return 2;
    }
    if (problem.empty() && !options.replayPath.empty()) {
        problem = ReadReplay(options);
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "varnex validate: %s\n", problem.c_str());
        return 2;
    }
    if (!companionGiven) {
        options.companion = FindCompanion();
    }
    HandleStopSignals();
    options.seedGiven = given.seed->count() > 0;
    if (!options.seedGiven) {
        std::random_device device;
        options.seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    return RunValidate(options);
}

} // namespace varnex::validate
