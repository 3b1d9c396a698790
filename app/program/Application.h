// SPDX-License-Identifier: MIT
// The varnex program around one host: its output, its built-in console commands, its settings
// file, and the run from command line to summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Builtins.h"
#include "console/ConsoleSession.h"
#include "settings/ConfigFile.h"
#include "record/SessionReport.h"
#include "record/SessionTrace.h"
#include "varnex/host/Host.h"

namespace varnex::app {

struct Options {
    std::vector<std::string> plugins;
    // Where a bare plug-in name (no '/') is looked up, in order; the first folder holding NAME.so wins.
    std::vector<std::string> pluginDirs;
    std::vector<std::string> commands;
    std::vector<std::string> scripts;
    std::optional<std::uint64_t> seed;
    bool timestamps = false;
    bool journal = false;
    std::string configPath; // empty: no settings file
    std::string tracePath; // "-": standard output, and the console lines go to standard error
    std::string plotPath;  // .svg or .png
    std::vector<std::string> watch;
    std::vector<std::string> marks;
    int car = 0;            // the car the trace, the plot and the report show (0..kMaxCars-1)
    std::string reportPath; // "-": standard output, and the console lines go to standard error
    bool noStatus = false;  // no status line in the interactive console
    bool quiet = false;     // --quiet: show is kQuietKinds, and a notice shows once (see Application)
    // What the session's output shows (--show): some of kOutputKinds; empty: everything.
    std::vector<std::string> show;
    std::string commandLine; // how the program was started, quoted for a shell (for the report)
};

// The kinds of output line --show picks from: console-log lines that match no mark, those that
// match one, chat lines, error and warning lines, journal lines, the summary.
inline constexpr const char* kOutputKinds[] = {"console", "marks", "chat", "errors", "journal", "summary"};
// What --quiet shows: what a player reads, without the plug-ins' trace lines.
inline constexpr const char* kQuietKinds[] = {"chat", "marks", "errors", "summary"};

// One run of the program around its own host. Every member runs on the thread that made it (the
// host's game thread). Made with options from ParseCommandLine (CommandLine.h), or by a test.
class Application final : public ConsoleSession {
public:
    // Registers the built-ins (BuiltinTable) with the host and makes the outputs `options` asks
    // for; nothing is read, opened or loaded before run(). Relative paths are taken from the
    // working folder now, whatever folder a plug-in later changes to.
    explicit Application(Options options);
    ~Application();

    // Runs the whole session; returns the exit status: 0 when every line ran, 1 when any failed,
    // an output could not be written or the settings file could not be read, 2 for a bad command
    // line (here: outputs that overlap each other or an input; the command-line parser in
    // CommandLine.h gives 2 for the rest), 128 + the signal's number when a signal stopped it,
    // and STATUS after `quit STATUS`.
    int run();

    // The run's host; it lives as long as the Application.
    Host& host() override { return host_; }

    // Runs one console line; false when it failed. `origin` names it in error lines.
    bool runLine(const std::string& line, const std::string& origin) override;
    // Runs a script file, each line named FILE:LINE; false when any line failed or the file is
    // not a regular file that can be read. `origin` names the line that asked for it (empty:
    // the command line).
    bool runScript(const std::string& path, const std::string& origin = {});
    // True once the run should read no more lines: quit, a stop signal, or a failed output.
    bool quitRequested() const override;

    // Writes the settings file when a saved value changed since it was last read or written;
    // the interactive console calls it between lines so that a change is on disk within a second.
    void saveSettingsIfChanged() override;
    // saveSettingsIfChanged at most once per kSettingsInterval (or at once with `now`): after each
    // outermost line, every kFramesPerSettingsLook frames, and before the run waits for input.
    void writeSettingsThrough(bool now);
    static constexpr std::chrono::milliseconds kSettingsInterval{1000};
    static constexpr int kFramesPerSettingsLook = 30;
    // False with --no-config: the run then writes no file of its own state.
    bool settingsFileUsed() const override { return !options_.configPath.empty(); }
    // Where a bare plug-in name is looked up, in order.
    const std::vector<std::string>& pluginDirs() const override { return options_.pluginDirs; }

    // The interactive console's real-time clock.
    bool paused() const override { return paused_; }
    // What the interactive console's status line shows, and whether it is wanted at all.
    bool statusLineWanted() const override { return !options_.noStatus; }
    const std::vector<std::string>& watchPatterns() const override { return options_.watch; }

    // Prints one output line on standard output, with the host clock when asked. While the
    // interactive prompt is shown, the line is printed above it and the prompt redrawn.
    void print(double time, const std::string& text);
    // Prints a host error line on standard error as "ORIGIN: error: REASON" (a warning as
    // "ORIGIN: warning: REASON"), or
    // "varnex: error: REASON" when it is about no line.
    void printError(const LogLine& line);
    void setPromptShown(bool shown) override { promptShown_ = shown; }
    // A built-in of BuiltinTable, for completing the words after it.
    const ConsoleCommand* findCommand(std::string_view name) const override { return FindBuiltin(name); }

    // The streams plug-ins get as `stdout` and `stderr` once the run's outputs are open (the C
    // library's own, on descriptors 1 and 2), while the program keeps the ones it had when it was
    // made. Null (the default): the program's streams stay `stdout` and `stderr`.
    static void SetPluginStreams(std::FILE* out, std::FILE* err);

    // Called by the exit handlers the program registers (atexit, at_quick_exit) while a run is
    // under way: plug-in code called exit(). Saves the settings, says which plug-in ended the run
    // and ends the process with status 1, before anything else of the process is torn down.
    void exitCalledDuringRun();
    // Plug-in code ended the game thread (pthread_exit) during the run: says so, saves the
    // settings. The unwind goes on to ProgramMain, which ends the process with status 1.
    void gameThreadEnding();

private:
    friend std::span<const Builtin> BuiltinTable();
    using Words = std::vector<std::string>;

    void registerBuiltins();
    // Whether --show lets lines of this kind (one of kOutputKinds) through.
    bool shows(std::string_view kind) const;
    // Writes "usage: " + the usage of the built-in `name` as an error about `origin`; false.
    bool usageError(const std::string& origin, const char* name);
    // The handlers (BuiltinHandler) of the program's own built-ins (Builtins.cpp), by command name.
    // The game commands are the host's.
    bool commandCvarlist(const Words& w, const std::string& origin);
    bool commandCmdlist(const Words& w, const std::string& origin);
    bool commandHelp(const Words& w, const std::string& origin);
    bool commandExec(const Words& w, const std::string& origin);
    bool commandWriteconfig(const Words& w, const std::string& origin);
    bool commandEcho(const Words& w, const std::string& origin);
    bool commandWatch(const Words& w, const std::string& origin);
    bool commandMark(const Words& w, const std::string& origin);
    bool commandPause(const Words& w, const std::string& origin);
    bool commandResume(const Words& w, const std::string& origin);
    bool commandQuit(const Words& w, const std::string& origin);

    // The steps of run(). The first two return the exit status that ends the run before any
    // line ran, or nothing when the run goes on.
    std::optional<int> refuseOverlappingOutputs();
    std::optional<int> openSession();
    void loadStartPlugins();
    void runInputs();
    int finish(bool ok);
    bool writeReport();
    int exitStatus(bool ok) const;
    void unloadAll();
    bool outputsWritable();
    void runStandardInput();
    void outputFailed(int error);
    void tellOwnDescriptorFindings(const std::string& found);
    // `path` taken from the folder the run started in (empty and "-" as they are), so that a
    // plug-in that changes the working folder moves no file of the run.
    std::string fromStart(const std::string& path) const;

    std::string startFolder_; // the working folder when the run was made
    // As given, but for the paths of outputs, plug-ins and plug-in folders, made absolute from
    // startFolder_ (scripts keep their names as given, for their lines' origins: see fromStart).
    Options options_;
    Host host_;
    std::unique_ptr<SessionTrace> trace_;
    std::unique_ptr<SessionReport> report_;
    std::vector<PluginInfo> loadedPlugins_; // every plug-in loaded in this run, for the report
    // The marked console line printed last, and when: with --quiet, a chat line that repeats it
    // at the same moment (a plug-in's notice sent to both) is not printed again.
    double lastMarkTime_ = -1.0;
    std::string lastMarkText_;
    std::unique_ptr<ConfigFile> config_;
    bool configRead_ = false;
    std::string currentOrigin_; // the console line running now, for errors that name no line
    int lineDepth_ = 0;         // console lines running inside each other (exec)
    int scriptRuns_ = 0;        // scripts run by exec since the outermost line began
    bool nestStopped_ = false;  // a bound on scripts was hit: the outermost line runs no more
    bool autoSaveFailed_ = false;
    std::chrono::steady_clock::time_point lastSettingsLook_; // the last writeSettingsThrough that looked
    int framesSinceSettingsLook_ = 0;
    bool outputFailed_ = false;
    int outputError_ = 0;
    int quitStatus_ = 0; // `quit N`
    bool quit_ = false;
    bool paused_ = false;
    bool failed_ = false;
    bool promptShown_ = false;
    bool finished_ = false; // finish() is done: everything is saved and written
    std::FILE* output_ = stdout; // where console and chat lines go
    std::FILE* errors_ = stderr; // where error lines go
};

} // namespace varnex::app
