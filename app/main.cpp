// varnex: a host for game plug-ins, with a simulated game at 120 frames per second.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Application.h"
#include "ConfigFile.h"
#include "Signals.h"
#include "SessionPlot.h"
#include "validate/Validator.h"

namespace {

// A seed is a whole number from 0 to 2^64-1, in decimal: no sign, no blanks, nothing after it.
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

// Errors of the command line: one line in the program's error form, and where to look.
std::string FailureMessage(const CLI::App* app, const CLI::Error& error) {
    const std::string command = app->get_parent() != nullptr ? "varnex " + app->get_name() : std::string("varnex");
    return "varnex: error: " + std::string(error.what()) + "\nTry '" + command + " --help' for more information.\n";
}

std::string ExecutableFolder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

// Where a bare plug-in name is looked up: --plugin-dir first when given; then the installed
// plug-in folder, found relative to the program so that a moved installation keeps working; the
// program's own folder (the build tree keeps the plug-ins beside the program); then the user's
// own plug-ins in $XDG_DATA_HOME/varnex/plugins, by default ~/.local/share/varnex/plugins. An
// XDG_DATA_HOME that is not an absolute path is ignored, as the XDG base directory rules say.
std::vector<std::string> PluginSearchPath(const std::string& explicitDir) {
    std::vector<std::string> dirs;
    if (!explicitDir.empty()) {
        dirs.push_back(explicitDir);
    }
    const std::string self = ExecutableFolder();
    dirs.push_back((std::filesystem::path(self) / VARNEX_BINDIR_TO_PLUGINDIR).lexically_normal().string());
    dirs.push_back(self);
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        dirs.push_back(std::string(dataHome) + "/varnex/plugins");
    } else if (home != nullptr && home[0] == '/') {
        dirs.push_back(std::string(home) + "/.local/share/varnex/plugins");
    }
    return dirs;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "validate") {
        return varnex::validate::ValidateMain(argc - 1, argv + 1);
    }
    using varnex::app::Options;
    Options options;
    std::string pluginDir;
    std::string configPath = varnex::app::DefaultConfigPath();
    bool noConfig = false;
    std::string seedText;

    CLI::App cli{"varnex: loads game plug-ins and runs them in a simulated game at 120 frames per second.\n"
                 "Console lines come from SCRIPT files, then from -c, else from the terminal or a pipe.",
                 "varnex"};
    cli.set_version_flag("--version", "varnex " VARNEX_VERSION);
    // Every option takes one value per occurrence: a word after it that is no option is a script.
    cli.add_option("--plugin", options.plugins, "Load this plug-in at start (a path, or a bare name looked up as --plugin-dir says); repeatable")
        ->type_name("PATH")
        ->allow_extra_args(false);
    cli.add_option("--plugin-dir", pluginDir,
                   "Where a bare plug-in name is looked up first; then the installed plug-in folder, the folder of "
                   "this program and $XDG_DATA_HOME/varnex/plugins (default ~/.local/share/varnex/plugins)")
        ->type_name("DIR");
    cli.add_option("-c", options.commands, "Run a console line after the scripts; repeatable")->type_name("LINE")->allow_extra_args(false);
    auto* seedOption = cli.add_option("--seed", seedText, "Seed for every range-setting draw, 0 to 18446744073709551615 (printed when not given)")
                           ->type_name("N");
    cli.add_flag("--timestamps", options.timestamps, "Prefix each output line with the host clock, as [  12.350]");
    cli.add_flag("--journal", options.journal, "Also print each SDK call a plug-in makes");
    auto* configOption = cli.add_option("--config", configPath, "The settings file (default: " +
                                                                    (configPath.empty() ? std::string("none") : configPath) + ")")
                             ->type_name("PATH");
    cli.add_flag("--no-config", noConfig, "Read and write no settings file")->excludes(configOption);
    cli.add_option("--trace", options.tracePath, "Write one CSV row per frame while a game event runs (- for standard output)")
        ->type_name("FILE.csv");
    cli.add_option("--plot", options.plotPath, "Draw the session as a picture, SVG or PNG by the extension")
        ->type_name("FILE.svg|FILE.png")
        ->check([](const std::string& path) { return varnex::app::IsPlotPath(path) ? "" : "the file must end in .svg or .png"; });
    cli.add_option("--watch", options.watch, "A setting (or glob) to show in the trace and the plot; repeatable")
        ->type_name("NAME")
        ->allow_extra_args(false);
    cli.add_option("--mark", options.marks, "Mark console lines that match in the trace and the plot; repeatable")
        ->type_name("REGEX")
        ->allow_extra_args(false)
        ->check(varnex::app::CheckMarkPattern);
    cli.add_option("--report", options.reportPath, "Write the session as one HTML page: plot, log and settings (- for standard output)")
        ->type_name("FILE.html");
    cli.add_option("SCRIPT", options.scripts, "Console scripts to run, in order")->check(CLI::ExistingFile);
    cli.footer("Exit status: 0 when every console line ran, 1 when any failed or an output could not be written,\n"
               "2 for a bad command line, 128+N when signal N stopped the run (130 for Ctrl-C, 143 for SIGTERM).\n"
               "varnex validate PLUGIN checks a plug-in library; see varnex validate --help.");
    cli.failure_message(FailureMessage);

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = cli.exit(error);
        return status == 0 ? 0 : 2;
    }
    if (seedOption->count() > 0) {
        if (const std::string problem = CheckSeed(seedText); !problem.empty()) {
            std::fprintf(stderr, "varnex: error: %s\nTry 'varnex --help' for more information.\n", problem.c_str());
            return 2;
        }
        options.seed = std::strtoull(seedText.c_str(), nullptr, 10);
    }
    if (!noConfig && configPath.empty()) {
        // Saving nothing without a word would lose what the run sets.
        std::fprintf(stderr, "varnex: error: %s\n", varnex::app::NoDefaultConfigReason().c_str());
        return 1;
    }
    options.configPath = noConfig ? std::string() : configPath;
    options.pluginDirs = PluginSearchPath(pluginDir);

    for (int i = 0; i < argc; ++i) {
        options.commandLine += (i > 0 ? " " : "") + varnex::app::ShellQuote(i == 0 ? std::string("varnex") : std::string(argv[i]));
    }
    // Before any plug-in loads: a signal from here on stops the run at a frame boundary.
    varnex::app::InstallSignalHandlers();
    varnex::app::Application app(std::move(options));
    return app.run();
}
