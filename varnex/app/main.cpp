// varnex: a host for game plug-ins, with a simulated game at 120 frames per second.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Application.h"
#include "ConfigFile.h"
#include "SessionPlot.h"
#include "validate/Validator.h"

namespace {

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
    std::uint64_t seed = 0;

    CLI::App cli{"varnex: loads game plug-ins and runs them in a simulated game at 120 frames per second.\n"
                 "Console lines come from SCRIPT files, then from -c, else from the terminal or a pipe.",
                 "varnex"};
    cli.set_version_flag("--version", "varnex " VARNEX_VERSION);
    cli.add_option("--plugin", options.plugins, "Load this plug-in at start (a path, or a bare name looked up as --plugin-dir says); repeatable")
        ->type_name("PATH");
    cli.add_option("--plugin-dir", pluginDir,
                   "Where a bare plug-in name is looked up first; then the installed plug-in folder, the folder of "
                   "this program and $XDG_DATA_HOME/varnex/plugins (default ~/.local/share/varnex/plugins)")
        ->type_name("DIR");
    cli.add_option("-c", options.commands, "Run a console line after the scripts; repeatable")->type_name("LINE");
    auto* seedOption = cli.add_option("--seed", seed, "Seed for every range-setting draw (printed when not given)")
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
    cli.footer("Exit status: 0 when every console line ran, 1 when any failed, 2 for a bad command line.\n"
               "varnex validate PLUGIN checks a plug-in library; see varnex validate --help.");

    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = cli.exit(error);
        return status == 0 ? 0 : 2;
    }
    if (seedOption->count() > 0) {
        options.seed = seed;
    }
    options.configPath = noConfig ? std::string() : configPath;
    options.pluginDirs = PluginSearchPath(pluginDir);

    for (int i = 0; i < argc; ++i) {
        options.commandLine += (i > 0 ? " " : "") + varnex::app::ShellQuote(i == 0 ? std::string("varnex") : std::string(argv[i]));
    }
    varnex::app::Application app(std::move(options));
    return app.run();
}
