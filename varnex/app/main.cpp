// varnex: a host for game plug-ins, with a simulated game at 120 frames per second.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "Application.h"
#include "ConfigFile.h"
#include "Signals.h"
#include "SessionPlot.h"
#include "validate/Validator.h"

namespace {

// A seed is a whole number from 0 to 2^64-1, in decimal: no sign, no blanks, nothing after it.
std::string CheckSeed(const std::string& text) {
    // The digits-only test comes first because strtoull would accept a sign, leading blanks and
    // trailing text. ERANGE then catches values past 2^64-1, such as 18446744073709551616.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return "--seed: " + text + " is not a whole number from 0 to 18446744073709551615";
    }
    // strtoull sets errno only on error, so errno must be cleared first to tell overflow apart.
    errno = 0;
    std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        return "--seed: " + text + " is past 18446744073709551615";
    }
    return {};
}

// Errors of the command line: one line in the program's error form, and where to look.
std::string FailureMessage(const CLI::App* app, const CLI::Error& error) {
    // An error inside the validate subcommand points to "varnex validate --help". A top-level
    // error points to "varnex --help".
    const std::string command = app->get_parent() != nullptr ? "varnex " + app->get_name() : std::string("varnex");
    return "varnex: error: " + std::string(error.what()) + "\nTry '" + command + " --help' for more information.\n";
}

// Reads the /proc link to the running program. Where that fails, the plug-in folder falls back to
// ".".
std::string ExecutableFolder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

} // namespace

int main(int argc, char** argv) {
    using varnex::app::Options;
    Options options;
    // Defaults go into the option targets before parsing. CLI11 overwrites them only when the
    // option is given.
    options.pluginDir = ExecutableFolder();
    // An empty default path shows as "none" in the --config help.
    std::string configPath = varnex::app::DefaultConfigPath();
    bool noConfig = false;
    // The seed is kept as text and checked after parsing, so signed, padded or overflowing input
    // gets this program's own error message.
    std::string seedText;

    CLI::App cli{"varnex: loads game plug-ins and runs them in a simulated game at 120 frames per second.\n"
                 "Console lines come from SCRIPT files, then from -c, else from the terminal or a pipe.",
                 "varnex"};
    cli.set_version_flag("--version", "varnex " VARNEX_VERSION);
    // Every option takes one value per occurrence: a word after it that is no option is a script.
    cli.add_option("--plugin", options.plugins, "Load this plug-in at start (a path, or a name looked up in --plugin-dir); repeatable")
        ->type_name("PATH")
        ->allow_extra_args(false);
    cli.add_option("--plugin-dir", options.pluginDir, "Where `plugin load NAME` looks (default: the folder of this program)")
        ->type_name("DIR");
    cli.add_option("-c", options.commands, "Run a console line after the scripts; repeatable")->type_name("LINE")->allow_extra_args(false);
    // The option pointer is kept so count() can tell later whether --seed was given.
    auto* seedOption = cli.add_option("--seed", seedText, "Seed for every range-setting draw, 0 to 18446744073709551615 (printed when not given)")
                           ->type_name("N");
    cli.add_flag("--timestamps", options.timestamps, "Prefix each output line with the host clock, as [  12.350]");
    cli.add_flag("--journal", options.journal, "Also print each SDK call a plug-in makes");
    auto* configOption = cli.add_option("--config", configPath, "The settings file (default: " +
                                                                    (configPath.empty() ? std::string("none") : configPath) + ")")
                             ->type_name("PATH");
    // Giving both --no-config and --config is a parse error, which the catch below turns into exit
    // status 2.
    cli.add_flag("--no-config", noConfig, "Read and write no settings file")->excludes(configOption);
    cli.add_option("--trace", options.tracePath, "Write one CSV row per frame while a game event runs (- for standard output)")
        ->type_name("FILE.csv");
    // The extension is checked at parse time, so a bad plot path ends the run with status 2 before
    // any plug-in loads.
    cli.add_option("--plot", options.plotPath, "Draw the session as a picture, SVG or PNG by the extension")
        ->type_name("FILE.svg|FILE.png")
        ->check([](const std::string& path) { return varnex::app::IsPlotPath(path) ? "" : "the file must end in .svg or .png"; });
    cli.add_option("--watch", options.watch, "A setting (or glob) to show in the trace and the plot; repeatable")
        ->type_name("NAME")
        ->allow_extra_args(false);
    // Each pattern is compiled during parsing, so a bad regex is reported as a command-line error.
    cli.add_option("--mark", options.marks, "Mark console lines that match in the trace and the plot; repeatable")
        ->type_name("REGEX")
        ->allow_extra_args(false)
        ->check(varnex::app::CheckMarkPattern);
    // Positional words collect here in order, and each must name an existing file at parse time.
    cli.add_option("SCRIPT", options.scripts, "Console scripts to run, in order")->check(CLI::ExistingFile);
    cli.footer("Exit status: 0 when every console line ran, 1 when any failed or an output could not be written,\n"
               "2 for a bad command line, 128+N when signal N stopped the run (130 for Ctrl-C, 143 for SIGTERM).\n"
               "varnex validate PLUGIN checks a plug-in library; see varnex validate --help.");
    // Every parse error, from the main command and from the subcommand, is printed through
    // FailureMessage.
    cli.failure_message(FailureMessage);

    varnex::validate::ValidateOptions validate;
    auto* validateCommand = cli.add_subcommand(
        "validate", "Load a plug-in and try to break it: one line per check (PASS, FAIL, WARN, SKIP, CRASH, TIMEOUT), "
                    "then SUCCESS or FAILURE. Exit status 0 on success, 1 on any failure.");
    // PLUGIN is optional to the parser so that --list works on its own. A missing plug-in is
    // checked after parsing.
    auto* validatePlugin = validateCommand->add_option("PLUGIN", validate.plugin, "The plug-in library to check");
    auto* validateSeed = validateCommand->add_option("--seed", validate.seed, "Makes the run repeatable (printed when not given)")
                             ->type_name("N");
    validateCommand->add_option("--only", validate.only, "Run only the checks whose name matches")->type_name("REGEX");
    validateCommand->add_option("--skip", validate.skip, "Skip the checks whose name matches")->type_name("REGEX");
    validateCommand->add_flag("--list", validate.list, "Describe the checks and exit");
    validateCommand->add_option("--json", validate.jsonPath, "Also write a JSON report")->type_name("FILE");
    validateCommand->add_option("--junit", validate.junitPath, "Also write a JUnit XML report")->type_name("FILE");
    auto& figures = validate.figures;
    // capture_default_str shows each figure's starting value in --help.
    validateCommand->add_option("--cycles", figures.cycles, "Load/unload cycles")->capture_default_str()->check(CLI::PositiveNumber);
    validateCommand->add_option("--after-unload-seconds", figures.afterUnloadSeconds, "Frames run after unload, in seconds")->capture_default_str()
        ->check(CLI::PositiveNumber);
    validateCommand->add_option("--random-values", figures.randomValues, "Seeded random values per setting")->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    validateCommand->add_option("--long-seeds", figures.longSeeds, "Seeds of the long session")->capture_default_str()->check(CLI::PositiveNumber);
    validateCommand->add_option("--long-minutes", figures.longMinutes, "Simulated minutes per seed")->capture_default_str()->check(CLI::PositiveNumber);
    validateCommand->add_option("--tick-budget-us", figures.tickBudgetMicros, "Budget of one frame, 99th percentile")->capture_default_str()
        ->check(CLI::PositiveNumber);
    validateCommand->add_option("--tick-frames", figures.tickFrames, "Frames timed for the budget")->capture_default_str()->check(CLI::PositiveNumber);
    validateCommand->add_option("--memory-growth-mib", figures.memoryGrowthMiB, "Allowed growth over the cycles")->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    validateCommand->add_option("--timeout", figures.timeoutSeconds, "Watchdog of each check, in seconds")->capture_default_str()
        ->check(CLI::PositiveNumber);

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // cli.exit prints the help, the version or the error and returns a code. Zero (for --help
        // or --version) stays 0, and any other code becomes 2.
        const int status = cli.exit(error);
        return status == 0 ? 0 : 2;
    }
    // The subcommand takes over: the seed check and the main options below do not apply to it.
    if (validateCommand->parsed()) {
        if (validatePlugin->count() == 0 && !validate.list) {
            std::fprintf(stderr, "varnex validate: give the plug-in library to check (see --help)\n");
            return 2;
        }
        validate.seedGiven = validateSeed->count() > 0;
        if (!validate.seedGiven) {
            std::random_device device;
            // Two random_device draws build one 64-bit seed: the first is shifted into the high 32
            // bits, and the second is XORed into the low bits.
            validate.seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        }
        return varnex::validate::RunValidate(validate);
    }
    // Without --seed, options.seed keeps the value that Options gives it.
    if (seedOption->count() > 0) {
        if (const std::string problem = CheckSeed(seedText); !problem.empty()) {
            std::fprintf(stderr, "varnex: error: %s\nTry 'varnex --help' for more information.\n", problem.c_str());
            return 2;
        }
        // CheckSeed has passed, so this conversion reads the whole text without a range error.
        options.seed = std::strtoull(seedText.c_str(), nullptr, 10);
    }
    // --no-config reaches Application as an empty config path.
    options.configPath = noConfig ? std::string() : configPath;

    // Before any plug-in loads: a signal from here on stops the run at a frame boundary.
    varnex::app::InstallSignalHandlers();
    // run()'s result becomes the process exit status.
    varnex::app::Application app(std::move(options));
    return app.run();
}
