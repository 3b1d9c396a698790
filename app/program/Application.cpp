// SPDX-License-Identifier: MIT
// The program's run: from the command line's options through the scripts and the console to
// the outputs, the settings file and the exit status.
#include "Application.h"

#include <exception>

#include <functional>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "output/FileOutput.h"
#include "output/OutputTarget.h"
#include "console/InteractiveConsole.h"
#include "record/SessionPlot.h"
#include "FatalSignals.h"
#include "ProgramHost.h"
#include "console/Signals.h"

namespace varnex::app {

namespace {

HostOptions MakeHostOptions(const Options& options, std::function<bool()> stopRequested) {
    HostOptions hostOptions;
    hostOptions.seed = options.seed;
    hostOptions.pluginDirs = options.pluginDirs;
    hostOptions.stopRequested = std::move(stopRequested);
    return WithProgramCapacities(std::move(hostOptions));
}

std::string CurrentFolder() {
    std::error_code error;
    std::string folder = std::filesystem::current_path(error).string();
    return error ? std::string() : folder;
}

// `path` from `folder` when it is relative (an empty path, "-" and an unknown folder leave it).
// Only "." parts are dropped: "a/../b" is left, as a/ may be a symbolic link.
std::string FromFolder(const std::string& folder, const std::string& path) {
    if (path.empty() || path == "-" || path.front() == '/' || folder.empty()) {
        return path;
    }
    std::filesystem::path absolute(folder);
    for (const std::filesystem::path& part : std::filesystem::path(path)) {
        if (part != ".") {
            absolute /= part;
        }
    }
    return absolute.string();
}

// The options with the plug-ins given by path made absolute (a bare name is looked up in the
// folders), and the folders they are looked up in. Other paths keep their names as given, for
// messages, and are taken from the start folder where they are opened (fromStart).
Options WithAbsolutePaths(Options options, const std::string& folder) {
    for (std::string& plugin : options.plugins) {
        if (plugin.find('/') != std::string::npos) {
            plugin = FromFolder(folder, plugin);
        }
    }
    for (std::string& dir : options.pluginDirs) {
        dir = FromFolder(folder, dir);
    }
    return options;
}

// Whether two paths name one file (the first may not exist yet).
bool SameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty() || a == "-" || b == "-") {
        return false;
    }
    std::error_code sameError;
    if (std::filesystem::equivalent(a, b, sameError)) {
        return true;
    }
    std::error_code aError;
    std::error_code bError;
    const auto canonicalA = std::filesystem::weakly_canonical(std::filesystem::absolute(a, aError), aError);
    const auto canonicalB = std::filesystem::weakly_canonical(std::filesystem::absolute(b, bError), bError);
    return !aError && !bError && canonicalA == canonicalB;
}

std::FILE* gPluginOut = nullptr;
std::FILE* gPluginErr = nullptr;

// The Application whose run is under way, for the exit handlers; its game thread.
Application* gRunning = nullptr;
std::thread::id gRunningThread;

void OnExitDuringRun() {
    if (gRunning != nullptr) {
        gRunning->exitCalledDuringRun();
    }
}

} // namespace

void Application::SetPluginStreams(std::FILE* out, std::FILE* err) {
    gPluginOut = out;
    gPluginErr = err;
}

void Application::exitCalledDuringRun() {
    if (finished_) {
        return;
    }
    if (std::this_thread::get_id() != gRunningThread) {
        // The host belongs to the game thread; nothing of it can be touched from here.
        std::fputs("varnex: error: exit() was called from a thread other than the game thread; the run ends "
                   "without saving the settings\n",
                   errors_);
        std::fflush(nullptr);
        _exit(1);
    }
    finished_ = true;
    const std::string plugin = host_.runningPlugin();
    host_.logError((plugin.empty() ? std::string("code outside any plug-in callback") : plugin) +
                   " called exit(); the run ends here with status 1" +
                   (config_ && configRead_ ? ", the settings saved" : ""));
    if (config_ && configRead_) {
        config_->write(host_, false);
    }
    std::fflush(nullptr);
    _exit(1);
}

Application::Application(Options options)
    : startFolder_(CurrentFolder()), options_(WithAbsolutePaths(std::move(options), startFolder_)),
      host_(MakeHostOptions(options_, [this] { return quitRequested(); })) {
    // The program prints for the life of the host, its last unload included.
    host_.onConsoleLine([this](const LogLine& line) {
        if (line.error || line.warning) {
            if (shows("errors")) {
                printError(line);
            }
        } else if (const bool mark = trace_ && trace_->isMark(line.text); options_.show.empty() || shows(mark ? "marks" : "console")) {
            print(line.time, line.text);
            if (mark) {
                lastMarkTime_ = line.time;
                lastMarkText_ = line.text;
            }
        }
    }).detach();
    host_.onChatLine([this](const ChatLine& line) {
        if (options_.quiet && line.time == lastMarkTime_ && line.text == lastMarkText_) {
            return;
        }
        if (shows("chat")) {
            print(line.time, "[chat] " + line.sender + ": " + line.text);
        }
    }).detach();
    if (options_.journal && shows("journal")) {
        host_.setJournalEnabled(true);
        host_.onJournalEntry([this](const JournalEntry& entry) {
            print(entry.time, "journal " + entry.pluginName + ": " + entry.operation +
                                  (entry.arguments.empty() ? "" : " " + entry.arguments));
        }).detach();
    }
    // An output on standard output (ResolveOutputPaths let at most one through) moves the
    // session's lines to standard error.
    const bool plotToStandardOutput =
        !options_.plotPath.empty() && ResolveOutput(fromStart(options_.plotPath)).kind == OutputKind::StandardOutput;
    output_ = options_.tracePath == "-" || options_.reportPath == "-" || plotToStandardOutput ? stderr : stdout;
    // The report shows the plot as well, drawn where the page's script does not run.
    trace_ = std::make_unique<SessionTrace>(
        host_, TraceOptions{options_.tracePath, !options_.plotPath.empty() || !options_.reportPath.empty(), options_.watch,
                            options_.marks, options_.car});
    if (!options_.reportPath.empty()) {
        report_ = std::make_unique<SessionReport>(host_, *trace_);
    }
    if (!options_.configPath.empty()) {
        config_ = std::make_unique<ConfigFile>(options_.configPath);
    }
    host_.onPluginLoaded([this](const PluginInfo& plugin) {
        trace_->pluginLoaded(plugin.name);
        loadedPlugins_.push_back(plugin);
        if (report_) {
            report_->notePluginLoaded(plugin);
        }
    });
    host_.onPluginUnloaded([this](const PluginInfo& plugin) { trace_->pluginUnloaded(plugin.name); });
    registerBuiltins();
    static const bool registered = [] {
        std::atexit(OnExitDuringRun);
        std::at_quick_exit(OnExitDuringRun);
        return true;
    }();
    (void)registered;
    // A value the run sets reaches the settings file within about a second, also in the middle of
    // a long line: a crash or a kill loses at most that second.
    host_.onFrame([this](const FrameInfo&) {
        if (++framesSinceSettingsLook_ >= kFramesPerSettingsLook) {
            framesSinceSettingsLook_ = 0;
            writeSettingsThrough(false);
        }
    }).detach();
    gRunning = this;
    gRunningThread = std::this_thread::get_id();
    SetFatalSignalHost(&host_);
}

// Plug-ins are unloaded here, while the trace that listens to the host still exists.
Application::~Application() {
    unloadAll();
    if (gRunning == this) {
        gRunning = nullptr;
        SetFatalSignalHost(nullptr);
    }
}

void Application::unloadAll() {
    const std::vector<PluginInfo> loaded = host_.plugins();
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
        host_.unloadPlugin(it->name);
    }
}

bool Application::shows(std::string_view kind) const {
    return options_.show.empty() || std::find(options_.show.begin(), options_.show.end(), kind) != options_.show.end();
}

std::string Application::fromStart(const std::string& path) const { return FromFolder(startFolder_, path); }

// A Ctrl-C in the console stops the line that runs (LineInterrupted), not the session.
bool Application::quitRequested() const { return quit_ || outputFailed_ || StopSignal() != 0 || LineInterrupted(); }

void Application::saveSettingsIfChanged() {
    // After a failed write the console stops trying (one error, not one a second); the write at
    // the end of the run tries once more and reports again.
    if (config_ && configRead_ && !autoSaveFailed_ && !config_->write(host_, false)) {
        autoSaveFailed_ = true;
        failed_ = true;
    }
}

void Application::writeSettingsThrough(bool now) {
    if (!config_ || !configRead_ || autoSaveFailed_ || finished_) {
        return;
    }
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - lastSettingsLook_ < kSettingsInterval) {
        return;
    }
    lastSettingsLook_ = time;
    saveSettingsIfChanged();
}

// An output the user asked for that cannot be opened stops the run before it starts, rather
// than after a whole session whose trace or picture is then lost.
bool Application::outputsWritable() {
    const std::pair<const std::string*, const char*> outputs[] = {{&options_.plotPath, "plot"}};
    for (const auto& [path, what] : outputs) {
        if (path->empty() || *path == "-") {
            continue;
        }
        // Checked only: the file is made, whole, when the run ends.
        if (const std::string problem = OutputProblem(fromStart(*path)); !problem.empty()) {
            host_.logError(*path + ": cannot write the " + what + ": " + problem);
            return false;
        }
    }
    return true;
}

int Application::run() {
    if (const auto refused = refuseOverlappingOutputs()) {
        return *refused;
    }
    if (!options_.seed) {
        std::fprintf(errors_, "varnex: seed %llu (repeat this run with --seed %llu)\n",
                     static_cast<unsigned long long>(host_.seed()), static_cast<unsigned long long>(host_.seed()));
    }
    if (const auto failed = openSession()) {
        return *failed;
    }
    // The outputs hold the program's streams by now: `stdout` and `stderr` are the plug-ins'.
    if (gPluginOut != nullptr && gPluginErr != nullptr) {
        stdout = gPluginOut;
        stderr = gPluginErr;
    }
    try {
        loadStartPlugins();
        runInputs();
    } catch (...) {
        if (!std::current_exception()) { // no C++ exception: the forced unwind of pthread_exit
            gameThreadEnding();
        }
        throw; // the thread's end goes on; ProgramMain ends the process
    }
    return finish(!failed_);
}

void Application::gameThreadEnding() {
    finished_ = true;
    const bool save = config_ && configRead_;
    host_.logError(std::string("the game thread was ended inside a plug-in's call; the run ends here with status 1") +
                   (save ? ", the settings saved" : ""));
    if (save) {
        config_->write(host_, false);
    }
}

// An output file that is an input of the run would be overwritten by it: a script, the settings
// file, a plug-in this run loads at start (as the plug-in folders find it), or another output.
std::optional<int> Application::refuseOverlappingOutputs() {
    std::vector<std::pair<std::string, std::string>> inputs; // path, what it is
    for (const std::string& script : options_.scripts) {
        inputs.emplace_back(fromStart(script), "a script of this run");
    }
    inputs.emplace_back(fromStart(options_.configPath), "the settings file of this run");
    for (const std::string& plugin : options_.plugins) {
        if (const auto found = host_.findPlugin(plugin)) {
            inputs.emplace_back(*found, "the plug-in " + *found + ", which this run loads");
        }
    }
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--trace", &options_.tracePath}, {"--plot", &options_.plotPath}, {"--report", &options_.reportPath}};
    for (const auto& [option, path] : outputs) {
        for (const auto& [input, what] : inputs) {
            if (SameFile(fromStart(*path), input)) {
                host_.logError(std::string(option) + " " + *path + ": is also " + what + "; refused, nothing was run");
                return 2;
            }
        }
        inputs.emplace_back(fromStart(*path), std::string("the file of ") + option + " in this run");
    }
    return std::nullopt;
}

// The settings file is read before any plug-in loads; one that cannot be read stops the run,
// so that it is never replaced by a file that lacks what it held. Then every output is opened.
std::optional<int> Application::openSession() {
    if (config_ && !config_->read(host_)) {
        return 1;
    }
    configRead_ = true;
    if (!outputsWritable()) {
        return 1;
    }
    if (!trace_->open()) {
        // A signal that ended the wait for a FIFO's reader ends the run as that signal does.
        return StopSignal() != 0 ? SignalExitStatus(StopSignal()) : 1;
    }
    if (report_) {
        std::string error;
        if (!report_->open(options_.reportPath, error)) {
            host_.logError("--report " + options_.reportPath + ": cannot create the file: " + error);
            return 1;
        }
    }
    return std::nullopt;
}

// A saved value that no loaded plug-in takes is named once they are loaded (without a plug-in
// loaded at start, every plug-in's setting would be unknown, and nothing is said).
void Application::loadStartPlugins() {
    bool anyLoaded = false;
    for (const std::string& plugin : options_.plugins) {
        if (quitRequested()) {
            break;
        }
        if (host_.loadPluginNamed(plugin)) {
            anyLoaded = true;
        } else {
            failed_ = true;
        }
    }
    if (config_ && anyLoaded) {
        config_->warnUnknownNames(host_);
    }
}

// The scripts, then -c, else the terminal or a pipe.
void Application::runInputs() {
    for (const std::string& script : options_.scripts) {
        if (quitRequested()) {
            break;
        }
        lineDepth_ = 0;
        scriptRuns_ = 0;
        runScript(script);
    }
    int index = 0;
    for (const std::string& line : options_.commands) {
        if (quitRequested()) {
            break;
        }
        runLine(line, "-c:" + std::to_string(++index));
    }
    if (options_.scripts.empty() && options_.commands.empty() && !quitRequested()) {
        if (isatty(STDIN_FILENO) != 0) {
            // A person saw each typed line's error as it came: they do not fail the session.
            const bool failedBefore = failed_;
            RunInteractive(*this);
            failed_ = failedBefore;
        } else {
            runStandardInput();
        }
    }
}

int Application::finish(bool ok) {
    unloadAll();
    // A plug-in's fault (an exception, a change to the process, a bad axis) fails the run, also
    // in the interactive console.
    ok = host_.pluginFaults() == 0 && ok;
    ok = trace_->finish() && ok;
    if (!options_.plotPath.empty()) {
        ok = WritePlot(host_, *trace_, fromStart(options_.plotPath), options_.plotPath) && ok;
    }
    // Settings outlive their plug-ins: the file is written after the plug-ins said goodbye.
    if (config_) {
        ok = config_->write(host_, false) && ok;
    }
    if (report_) {
        ok = writeReport() && ok;
    }
    if (trace_->hadGame() && shows("summary")) {
        print(host_.now(), trace_->summary());
    }
    if (std::fflush(output_) != 0 || std::ferror(output_) != 0) {
        outputFailed(errno);
    }
    if (outputFailed_) {
        std::fprintf(errors_, "varnex: error: cannot write to standard output: %s\n", std::strerror(outputError_));
    }
    finished_ = true;
    return exitStatus(ok);
}

bool Application::writeReport() {
    ReportHeader header;
    header.commandLine = options_.commandLine;
    header.seed = host_.seed();
    header.plugins = loadedPlugins_;
    header.summary = trace_->hadGame() ? trace_->summary() : std::string("no game event ran");
    std::string error;
    if (!report_->write(header, [this](std::ostream& out) { RenderPlot(*trace_, out, false); }, error)) {
        host_.logError("--report " + options_.reportPath + ": cannot write the file: " + error);
        return false;
    }
    return true;
}

int Application::exitStatus(bool ok) const {
    if (const int signal = StopSignal(); signal != 0) {
        return SignalExitStatus(signal);
    }
    if (outputFailed_) {
        return 1;
    }
    if (quitStatus_ != 0) {
        return quitStatus_;
    }
    return ok ? 0 : 1;
}

} // namespace varnex::app
