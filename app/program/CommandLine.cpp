// SPDX-License-Identifier: MIT
// The command line, read with CLI11: every option takes one value per occurrence, and every other
// word is a script.
#include "CommandLine.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "ClosestName.h"
#include "settings/ConfigFile.h"
#include "record/SessionPlot.h"
#include "output/OutputTarget.h"
#include "output/TextOutput.h"
#include "pluginsearch/PluginSearch.h"
#include "varnex/host/ConsoleParser.h"

namespace varnex::app {

namespace {

// Errors of the command line: one line in the program's error form, and where to look.
std::string FailureMessage(const CLI::App* app, const CLI::Error& error) {
    const std::string command = app->get_parent() != nullptr ? "varnex " + app->get_name() : std::string("varnex");
    // The parser's message quotes the words it refused as they were typed.
    return "varnex: error: " + TerminalText(error.what()) + "\nTry '" + command + " --help' for more information.\n";
}

// What the parser fills in besides Options.
struct RawValues {
    std::string pluginDir;
    std::string configPath = DefaultConfigPath();
    bool noConfig = false;
    bool quiet = false;
    bool listPlugins = false;
    std::string seedText;
    CLI::Option* seedOption = nullptr;
    CLI::Option* configOption = nullptr;
    CLI::Option* pluginDirOption = nullptr;
    CLI::Option* listOption = nullptr;
};

void AddRunOptions(CLI::App& cli, Options& options, RawValues& raw) {
    // Every option takes one value per occurrence: a word after it that is no option is a script.
    cli.add_option("--plugin", options.plugins, "Load this plug-in at start (a path, or a bare name looked up as --plugin-dir says); repeatable")
        ->type_name("PATH")
        ->allow_extra_args(false);
    raw.pluginDirOption = cli.add_option("--plugin-dir", raw.pluginDir,
                                         "Where a bare plug-in name is looked up first; then the installed plug-in folder, the "
                                         "folder of this program and $XDG_DATA_HOME/varnex/plugins (default "
                                         "~/.local/share/varnex/plugins)")
                              ->type_name("DIR");
    raw.listOption = cli.add_flag("--list-plugins", raw.listPlugins,
                                  "Print the plug-ins a bare name finds, one NAME<TAB>PATH line each, and exit; only --plugin-dir goes with it");
    cli.add_option("-c", options.commands, "Run a console line after the scripts; repeatable")->type_name("LINE")->allow_extra_args(false);
    raw.seedOption = cli.add_option("--seed", raw.seedText, "Seed for every range-setting draw, 0 to 18446744073709551615 (printed when not given)")
                         ->type_name("N");
    cli.add_flag("--timestamps", options.timestamps, "Prefix each output line with the host clock, as [  12.350]");
    cli.add_flag("--journal", options.journal, "Also print each SDK call a plug-in makes");
    cli.add_flag("--no-status", options.noStatus, "No status line at the bottom of the interactive console");
    raw.configOption = cli.add_option("--config", raw.configPath, "The settings file (default: " +
                                                                      (raw.configPath.empty() ? std::string("none") : raw.configPath) + ")")
                           ->type_name("PATH");
    cli.add_flag("--no-config", raw.noConfig, "Read and write no settings file");
}

// The option words the parser knows, "--plugin" and "-c" alike, and whether each takes a value.
std::map<std::string, bool> KnownOptions(const CLI::App& cli) {
    std::map<std::string, bool> known{{"--help", false}, {"-h", false}, {"--version", false}};
    for (const CLI::Option* option : cli.get_options()) {
        const bool takesValue = option->get_expected_max() != 0; // a flag expects no value
        for (const std::string& name : option->get_lnames()) {
            known["--" + name] = takesValue;
        }
        for (const std::string& name : option->get_snames()) {
            known["-" + name] = takesValue;
        }
    }
    return known;
}

// The first word that looks like an option and is none, with the closest known option offered:
// said in our own words before the parser would take it for a script. Empty when there is none.
std::string UnknownOption(const CLI::App& cli, int argc, const char* const* argv) {
    const std::map<std::string, bool> known = KnownOptions(cli);
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            return {};
        }
        if (word.size() < 2 || word[0] != '-') {
            continue;
        }
        const std::string name = word.substr(0, word.find('='));
        const bool shortWithValue =
            word.size() > 2 && word[1] != '-' && known.count(word.substr(0, 2)) > 0 && known.at(word.substr(0, 2));
        if (shortWithValue) {
            continue; // -cLINE
        }
        if (const auto it = known.find(name); it != known.end()) {
            i += it->second && name == word ? 1 : 0; // its value is the next word
            continue;
        }
        ClosestName closest(name);
        for (const auto& [option, takesValue] : known) {
            if (option.size() > 2) {
                closest.consider(option);
            }
        }
        return "unknown option " + QuoteWord(name) +
               (closest.best().empty() ? std::string() : "; did you mean " + QuoteWord(closest.best()) + "?");
    }
    return {};
}

// The exit statuses are listed one per line, as the manual page's EXIT STATUS lists them
// (tests/DocsAgreementTest.cpp holds the two to one another).
constexpr const char* kFooter =
    "Exit status:\n"
    "  0 when every console line ran\n"
    "  1 when a console line failed, an output could not be written, or the settings file could not\n"
    "    be read or written (a folder given as --config is one that cannot be read)\n"
    "  2 for a bad command line\n"
    "  128+N when signal N stopped the run (130 for Ctrl-C, 143 for SIGTERM)\n"
    "The interactive console exits with 0 unless quit STATUS says otherwise.\n"
    "\n"
    "varnex validate PLUGIN checks a plug-in library; see varnex validate --help.\n"
    "\n"
    "Examples:\n"
    "  varnex --plugin PLUGIN\n"
    "      Load a plug-in and type console lines (Tab completes; quit ends the session).\n"
    "  varnex --plugin PLUGIN --no-config --seed 1 practice.cfg\n"
    "      Run a script the same way every time, leaving the saved settings alone.\n"
    "  varnex --plugin PLUGIN --watch 'SETTING*' --report session.html practice.cfg\n"
    "      Also write the session as one page to open in a browser: plot, log and settings.";

void AddOutputOptions(CLI::App& cli, Options& options, bool& quiet) {
    cli.add_option("--trace", options.tracePath, "Write one CSV row per frame while a game event runs (- for standard output)")
        ->type_name("FILE.csv");
    cli.add_option("--plot", options.plotPath, "Draw the session as a picture, SVG or PNG by the extension")
        ->type_name("FILE.svg|FILE.png")
        ->check([](const std::string& path) { return IsPlotPath(path) ? "" : "the file must end in .svg or .png"; });
    cli.add_option("--watch", options.watch, "A setting (or glob) to show in the trace and the plot; repeatable")
        ->type_name("NAME")
        ->allow_extra_args(false);
    cli.add_option("--mark", options.marks, "Mark console lines that match in the trace and the plot; repeatable")
        ->type_name("REGEX")
        ->allow_extra_args(false)
        ->check(CheckMarkPattern);
    cli.add_option("--car", options.car, "The car whose input the trace, the plot and the report show, 0 to " +
                                             std::to_string(kMaxCars - 1) + " (default 0, the player's)")
        ->type_name("N")
        ->check(CLI::Range(0, kMaxCars - 1));
    cli.add_option("--show", options.show,
                   "Show only these kinds of output line, comma-separated: console, marks, chat, errors, journal, "
                   "summary (default: all)")
        ->type_name("KINDS")
        ->allow_extra_args(false)
        ->delimiter(',')
        ->check([](const std::string& kind) { return CheckOutputKind(kind); });
    // Read after the parse (ParseCommandLine), where it is refused with --show.
    cli.add_flag("--quiet", quiet,
                 "Show what a player reads: the chat, the marked lines, errors and warnings, and the summary, without the "
                 "plug-ins' other console lines (--show chat,marks,errors,summary), and a notice sent to both the console "
                 "and the chat once");
    cli.add_option("--report", options.reportPath, "Write the session as one HTML page: plot, log and settings (- for standard output)")
        ->type_name("FILE.html");
    // The check is our own so that the help shows no validator's name: a script must be a file
    // that exists (the run reads it and says more when it cannot).
    cli.add_option("SCRIPT", options.scripts, "Console scripts to run, in order")
        ->type_name("")
        ->check([](const std::string& path) {
            std::error_code error;
            if (!std::filesystem::exists(path, error)) {
                return "File does not exist: " + path;
            }
            return std::filesystem::is_directory(path, error) ? "File is actually a directory: " + path : std::string();
        });
}

// --list-plugins: the plug-ins the search path finds (PluginListing), on `out`. Returns the exit
// status: 2 when an option besides --plugin-dir came with it, 1 when `out` could not be written.
int ListPlugins(const CLI::App& cli, const RawValues& raw, std::ostream& out, std::ostream& err) {
    for (const CLI::Option* option : cli.get_options()) {
        if (option != raw.listOption && option != raw.pluginDirOption && option->count() > 0) {
            err << "varnex: error: --list-plugins takes no " << TerminalText(option->get_name()) << ": only --plugin-dir goes with it\n"
                << "Try 'varnex --help' for more information.\n"
                << std::flush;
            return 2;
        }
    }
    out << PluginListing(FindPlugins(PluginSearchPath(raw.pluginDir))) << std::flush;
    if (!out) {
        err << "varnex: error: cannot write to standard output\n" << std::flush;
        return 1;
    }
    return 0;
}

// One refusal of the outputs, before anything runs: status 2.
int RefuseOutputs(std::ostream& err, const std::string& reason) {
    err << "varnex: error: " << TerminalText(reason) << "; refused, nothing was run\n" << std::flush;
    return 2;
}

} // namespace

std::optional<int> ResolveOutputPaths(Options& options, std::ostream& err) {
    struct Output {
        const char* option;
        std::string* path;
    };
    const Output outputs[] = {{"--trace", &options.tracePath}, {"--report", &options.reportPath}, {"--plot", &options.plotPath}};
    std::string toStandardOutput; // the outputs that go there, as given
    int count = 0;
    for (const auto& [option, path] : outputs) {
        if (path->empty()) {
            continue;
        }
        const OutputTarget target = ResolveOutput(*path);
        const std::string named = std::string(option) + " " + *path;
        if (target.kind == OutputKind::StandardError) {
            return RefuseOutputs(err, named + ": is the program's standard error, where its messages go");
        }
        if (target.kind != OutputKind::StandardOutput) {
            continue;
        }
        toStandardOutput += (count++ > 0 ? " and " : "") + named;
        // The trace and the report write "-" straight into standard output; the plot, whose
        // format is its extension, is written there by OutputFile under its own name.
        if (path != &options.plotPath) {
            *path = "-";
        }
    }
    if (count > 1) {
        return RefuseOutputs(err, toStandardOutput + ": only one output can go to standard output");
    }
    // The session's lines then go to standard error: into the same file, they would be mixed
    // into the output (a terminal shows both, as a person reads it).
    if (count == 1 && SameOpenFile(STDOUT_FILENO, STDERR_FILENO) && isatty(STDOUT_FILENO) == 0) {
        return RefuseOutputs(err, toStandardOutput + ": standard error is the same file as standard output, and the "
                                                      "session's lines would go into the output; send standard error elsewhere");
    }
    return std::nullopt;
}

std::string CheckOutputKind(const std::string& kind) {
    ClosestName closest(kind);
    for (const char* known : kOutputKinds) {
        if (kind == known) {
            return {};
        }
        closest.consider(known);
    }
    std::string all;
    for (const char* known : kOutputKinds) {
        all += (all.empty() ? "" : ", ") + std::string(known);
    }
    return QuoteWord(kind) + " is no kind of output line (" + all + ")" +
           (closest.best().empty() ? std::string() : "; did you mean " + QuoteWord(closest.best()) + "?");
}

std::string CheckSeed(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return "--seed: " + text + " is not a whole number from 0 to 18446744073709551615";
    }
    errno = 0;
    std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        return "--seed: " + text + " is past 18446744073709551615";
    }
    return {};
}

std::optional<int> ParseCommandLine(int argc, const char* const* argv, Options& options, std::ostream& out,
                                    std::ostream& err) {
    CLI::App cli{"varnex: loads game plug-ins and runs them in a simulated game at 120 frames per second.\n"
                 "Console lines come from SCRIPT files, then from -c, else from the terminal or a pipe.",
                 "varnex"};
    cli.set_version_flag("--version", "varnex " VARNEX_VERSION);
    RawValues raw;
    AddRunOptions(cli, options, raw);
    AddOutputOptions(cli, options, raw.quiet);
    cli.footer(kFooter);
    cli.failure_message(FailureMessage);
    if (const std::string unknown = UnknownOption(cli, argc, argv); !unknown.empty()) {
        err << "varnex: error: " << unknown << "\nTry 'varnex --help' for more information.\n" << std::flush;
        return 2;
    }
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = cli.exit(error, out, err);
        return status == 0 ? 0 : 2;
    }
    if (raw.listPlugins) {
        return ListPlugins(cli, raw, out, err);
    }
    if (raw.noConfig && raw.configOption->count() > 0) {
        err << "varnex: error: --config excludes --no-config: give the one you mean\n"
            << "Try 'varnex --help' for more information.\n"
            << std::flush;
        return 2;
    }
    if (raw.quiet) {
        if (!options.show.empty()) {
            err << "varnex: error: --quiet excludes --show: --quiet is --show chat,marks,errors,summary\n"
                << "Try 'varnex --help' for more information.\n"
                << std::flush;
            return 2;
        }
        options.show.assign(std::begin(kQuietKinds), std::end(kQuietKinds));
        options.quiet = true;
    }
    if (raw.seedOption->count() > 0) {
        if (const std::string problem = CheckSeed(raw.seedText); !problem.empty()) {
            err << "varnex: error: " << TerminalText(problem) << "\nTry 'varnex --help' for more information.\n" << std::flush;
            return 2;
        }
        options.seed = std::strtoull(raw.seedText.c_str(), nullptr, 10);
    }
    if (!raw.noConfig && raw.configOption->count() == 0) {
        if (const std::string warning = ConfigHomeWarning(); !warning.empty()) {
            err << "varnex: warning: " << TerminalText(warning) << "\n" << std::flush;
        }
    }
    if (!raw.noConfig && raw.configPath.empty()) {
        // Saving nothing without a word would lose what the run sets.
        err << "varnex: error: " << NoDefaultConfigReason() << "\n" << std::flush;
        return 1;
    }
    options.configPath = raw.noConfig ? std::string() : raw.configPath;
    options.pluginDirs = PluginSearchPath(raw.pluginDir);
    for (int i = 0; i < argc; ++i) {
        options.commandLine += (i > 0 ? " " : "") + ShellQuote(i == 0 ? std::string("varnex") : std::string(argv[i]));
    }
    return std::nullopt;
}

} // namespace varnex::app
