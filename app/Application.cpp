// The program's run, its output and its built-in console commands.
#include "Application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fnmatch.h>

#include "ConfigFile.h"
#include "InteractiveConsole.h"
#include "LineReader.h"
#include "SessionPlot.h"
#include "Signals.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace varnex::app {

namespace {

using Words = std::vector<std::string>;

// Scripts that `exec` may run for one line typed or read, counting every nested one: the depth
// bound alone lets a script that runs itself twice run 2^32 times.
constexpr int kMaxScriptRuns = 10000;
// Scripts running inside each other; below the host's own bound on nested console lines, so
// that the script bound is the one a runaway script meets.
constexpr int kMaxScriptDepth = 16;

// Opens a script for reading; -1 with `reason` set when it is no regular file or cannot be read.
// Why O_NONBLOCK: opening a FIFO would otherwise wait for a writer forever.
int OpenScript(const std::string& path, std::string& reason) {
    // O_NOCTTY keeps a terminal device named as a script from becoming the controlling terminal,
    // and O_CLOEXEC keeps the descriptor out of any program the run starts.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // The message is copied into `reason` here, before another call can change errno.
        reason = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    // The type test runs on the opened descriptor, not on the path, so it judges the very file
    // that will be read. A regular file passes, and a folder, device, FIFO or socket is refused
    // with its kind named.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = std::string("it is ") + FileKindName(info.st_mode) + ", not a regular file";
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Only the seed, the plug-in folders and the stop callback come from the options; every other host
// option keeps its default.
HostOptions MakeHostOptions(const Options& options, std::function<bool()> stopRequested) {
    HostOptions hostOptions;
    hostOptions.seed = options.seed;
    hostOptions.pluginDirs = options.pluginDirs;
    hostOptions.stopRequested = std::move(stopRequested);
    return hostOptions;
}

// A pattern with wildcards is a glob; without, a prefix.
bool Matches(const std::string& pattern, const std::string& name) {
    // An empty pattern matches every name, which is what cvarlist and cmdlist do when given no
    // word.
    if (pattern.empty()) {
        return true;
    }
    // With a wildcard the whole name must match, through fnmatch with no flags. Without one, "sv_"
    // matches "sv_gravity" as a prefix, while "sv_*y" matches it only as a glob.
    if (pattern.find_first_of("*?[") != std::string::npos) {
        return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
    }
    // compare does not throw here, because position 0 is never past the end. A name shorter than
    // the pattern compares unequal.
    return name.compare(0, pattern.size(), pattern) == 0;
}

// Words from index `from` on are joined with single blanks. {"echo","a","b"} from 1 gives "a b",
// and a `from` at or past the end gives "".
std::string Join(const Words& words, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) {
        text += (i > from ? " " : "") + words[i];
    }
    return text;
}

// Whether two paths name one file (the first may not exist yet).
bool SameFile(const std::string& a, const std::string& b) {
    // "-" stands for a standard stream and "" for an option not given; neither is compared as a
    // file.
    if (a.empty() || b.empty() || a == "-" || b == "-") {
        return false;
    }
    std::error_code sameError;
    // equivalent succeeds only when both files exist. Its error is ignored, so a missing file
    // falls through to the comparison of paths.
    if (std::filesystem::equivalent(a, b, sameError)) {
        return true;
    }
    std::error_code aError;
    std::error_code bError;
    // weakly_canonical resolves the part of the path that exists and normalizes the rest. So
    // "out/../t.txt" and "t.txt" are seen as one file before either exists.
    const auto canonicalA = std::filesystem::weakly_canonical(std::filesystem::absolute(a, aError), aError);
    const auto canonicalB = std::filesystem::weakly_canonical(std::filesystem::absolute(b, bError), bError);
    // Two paths count as the same only when both were resolved without error.
    return !aError && !bError && canonicalA == canonicalB;
}

// One row of the program's own command table, read by help and by the usage errors.
struct Builtin {
    const char* name;
    const char* usage;
    const char* description;
};

// The program's own commands; help lists the host's game commands (Host::gameCommands) first.
const Builtin kBuiltins[] = {
    {"cvarlist", "cvarlist [PATTERN]", "list settings (PATTERN: a prefix or a glob)"},
    {"cmdlist", "cmdlist [PATTERN]", "list console commands"},
    {"help", "help [NAME]", "list the built-in commands, or describe a command or setting"},
    {"exec", "exec FILE", "run a script of console lines"},
    {"writeconfig", "writeconfig", "write the settings file now"},
    {"echo", "echo TEXT...", "write a line to the console log"},
    {"pause", "pause", "stop the game clock of the interactive console"},
    {"resume", "resume", "restart the game clock of the interactive console"},
    {"quit", "quit [STATUS]", "stop reading console lines and end the run (with exit status STATUS, 0 to 255)"},
};

} // namespace

Application::Application(Options options)
    : options_(std::move(options)), host_(MakeHostOptions(options_, [this] { return quitRequested(); })) {
    // Errors and warnings go to standard error through printError, and every other console line
    // goes to output_.
    host_.onConsoleLine([this](const LogLine& line) {
        if (line.error || line.warning) {
            printError(line);
        } else {
            print(line.time, line.text);
        }
    });
    // Chat lines share output_ with the console log, marked with "[chat]" and the sender.
    host_.onChatLine([this](const ChatLine& line) { print(line.time, "[chat] " + line.sender + ": " + line.text); });
    // The host's journal is switched on only when the option asks for it. Each entry is printed
    // with its plug-in, its operation and any arguments.
    if (options_.journal) {
        host_.setJournalEnabled(true);
        host_.onJournalEntry([this](const JournalEntry& entry) {
            print(entry.time, "journal " + entry.pluginName + ": " + entry.operation +
                                  (entry.arguments.empty() ? "" : " " + entry.arguments));
        });
    }
    // When the trace or the report is written to standard output, the session's lines move to
    // standard error, so that stream holds only that one output.
    output_ = options_.tracePath == "-" || options_.reportPath == "-" ? stderr : stdout;
    // The report shows the plot as well, drawn where the page's script does not run.
    trace_ = std::make_unique<SessionTrace>(
        host_, TraceOptions{options_.tracePath, !options_.plotPath.empty() || !options_.reportPath.empty(), options_.watch,
                            options_.marks});
    // The report reads the trace, so it is made only after trace_ exists.
    if (!options_.reportPath.empty()) {
        report_ = std::make_unique<SessionReport>(host_, *trace_);
    }
    if (!options_.configPath.empty()) {
        config_ = std::make_unique<ConfigFile>(options_.configPath);
    }
    // loadedPlugins_ keeps each plug-in that loaded during the run, and an unload does not remove
    // it. The report header lists it at the end.
    host_.onPluginLoaded([this](const PluginInfo& plugin) {
        trace_->pluginLoaded(plugin.name);
        loadedPlugins_.push_back(plugin);
        if (report_) {
            report_->notePluginLoaded(plugin);
        }
    });
    host_.onPluginUnloaded([this](const PluginInfo& plugin) { trace_->pluginUnloaded(plugin.name); });
    // The built-ins are registered last, once every host callback is in place.
    registerBuiltins();
}

// Plug-ins are unloaded here, while the trace that listens to the host still exists.
Application::~Application() { unloadAll(); }

// The list is copied first, because each unload changes the host's own list. Plug-ins are unloaded
// in the reverse of the host's order.
void Application::unloadAll() {
    const std::vector<PluginInfo> loaded = host_.plugins();
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
        host_.unloadPlugin(it->name);
    }
}

void Application::print(double time, const std::string& text) {
    // Once standard output has failed, every later line is dropped, with no further attempt to
    // write.
    if (outputFailed_) {
        return;
    }
    // "\r\033[K" returns to the start of the line and erases the shown prompt, so the log line
    // takes its place. The prompt is then drawn again below it.
    if (promptShown_) {
        std::fputs("\r\033[K", output_);
    }
    if (options_.timestamps) {
        // With timestamps a time of 12.5 prints as "[  12.500] text".
        std::fprintf(output_, "[%8.3f] %s\n", time, text.c_str());
    } else {
        std::fprintf(output_, "%s\n", text.c_str());
    }
    if (promptShown_) {
        RedrawPrompt();
    }
    // Each line is flushed so it appears at once. The first write or flush error is recorded with
    // its errno.
    if (std::fflush(output_) != 0 || std::ferror(output_) != 0) {
        outputFailed(errno);
    }
}

void Application::printError(const LogLine& line) {
    // The line's own origin comes first, then the origin of the console line now running, and
    // "varnex" when both are empty. A typed line might give "stdin:2: error: ...".
    const std::string& origin = !line.origin.empty() ? line.origin : currentOrigin_;
    const std::string text =
        (origin.empty() ? std::string("varnex") : origin) + (line.warning ? ": warning: " : ": error: ") + line.reason + "\n";
    // The prompt is on standard output, so it is erased there even when output_ is standard error.
    if (promptShown_) {
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    if (promptShown_) {
        RedrawPrompt();
        std::fflush(stdout);
    }
}

// Standard output that cannot be written (a closed pipe, a full disk) ends the run: the session
// is what the user asked to see, and going on would only lose more of it.
void Application::outputFailed(int error) {
    // Only the first failure's errno is kept, and finish reports it.
    if (!outputFailed_) {
        outputFailed_ = true;
        outputError_ = error;
        std::clearerr(output_);
    }
}

// The host polls this through its stop callback, and every loop that reads lines checks it before
// each line.
bool Application::quitRequested() const { return quit_ || outputFailed_ || StopSignal() != 0; }

bool Application::runLine(const std::string& line, const std::string& origin) {
    // A line at depth 0 is outermost, so it starts a fresh script budget. A nested line that comes
    // after the budget ran out returns false without running.
    if (lineDepth_ == 0) {
        scriptRuns_ = 0;
        nestStopped_ = false;
    } else if (nestStopped_) {
        return false;
    }
    // The origin is saved and put back around the call, so errors logged after a nested line
    // returns still name the outer line.
    const std::string outer = std::move(currentOrigin_);
    currentOrigin_ = origin;
    ++lineDepth_;
    // execute may run `exec`, which calls runScript and then this method again. lineDepth_ counts
    // those nested calls.
    const bool ok = host_.execute(line, origin);
    --lineDepth_;
    currentOrigin_ = outer;
    // failed_ only ever turns true here, so one failed line fails the whole run.
    failed_ = failed_ || !ok;
    return ok;
}

bool Application::runScript(const std::string& path, const std::string& origin) {
    // A script named on the command line has no origin, so its error is logged without one. Every
    // refusal marks the run as failed.
    const auto refuse = [&](const std::string& reason) {
        if (origin.empty()) {
            host_.logError(reason);
        } else {
            host_.logError(origin, reason);
        }
        failed_ = true;
        return false;
    };
    // A runaway nest of scripts gets one error, and the rest of it is not run.
    if (nestStopped_) {
        return false;
    }
    // Every exec under one outer line counts, however deep it sits, so the 10001st is refused.
    if (++scriptRuns_ > kMaxScriptRuns) {
        nestStopped_ = true;
        return refuse("exec " + QuoteWord(path) + ": more than " + std::to_string(kMaxScriptRuns) +
                      " scripts run for one line; refused, and the rest of that line is not run");
    }
    // lineDepth_ is the number of runLine calls now active. An exec reached through 17 nested
    // lines is refused.
    if (lineDepth_ > kMaxScriptDepth) {
        nestStopped_ = true;
        return refuse("exec " + QuoteWord(path) + ": scripts nested more than " + std::to_string(kMaxScriptDepth) +
                      " deep; refused, and the rest of that line is not run");
    }
    std::string reason;
    const int fd = OpenScript(path, reason);
    if (fd < 0) {
        return refuse("exec " + QuoteWord(path) + ": cannot run the script: " + reason);
    }
    LineReader reader(fd);
    bool ok = true;
    std::string line;
    int number = 0;
    // A stopped nest also ends every enclosing script, but only inside nested calls. A
    // command-line script runs at depth 0, so it goes on with its next line, whose runLine resets
    // the budget.
    while (!quitRequested() && !(nestStopped_ && lineDepth_ > 0)) {
        const LineReader::Result result = reader.next(line);
        if (result == LineReader::Result::Line) {
            // Origins are "path:N" with N counting from 1. runLine is called before `&& ok`, so
            // later lines still run after one fails.
            ok = runLine(line, path + ":" + std::to_string(++number)) && ok;
            continue;
        }
        if (result == LineReader::Result::TooLong) {
            // number + 1 names the line that could not be taken.
            host_.logError(path + ":" + std::to_string(number + 1),
                           "the line is longer than " + std::to_string(kMaxConsoleLine) +
                               " bytes; refused, and the rest of the script is not run");
            ok = false;
        } else if (result == LineReader::Result::Failed) {
            host_.logError(path + ":" + std::to_string(number + 1),
                           std::string("cannot read the script: ") + std::strerror(reader.error()));
            ok = false;
        }
        // End of file, an overlong line and a read error all end the script.
        break;
    }
    ::close(fd);
    failed_ = failed_ || !ok;
    return ok;
}

// A line that fails does not stop standard input; only quitting, an overlong line or a read error
// ends the reading.
void Application::runStandardInput() {
    LineReader reader(STDIN_FILENO);
    std::string line;
    int number = 0;
    while (!quitRequested()) {
        const LineReader::Result result = reader.next(line);
        if (result == LineReader::Result::Line) {
            runLine(line, "stdin:" + std::to_string(++number));
            continue;
        }
        if (result == LineReader::Result::TooLong) {
            host_.logError("stdin:" + std::to_string(number + 1),
                           "the line is longer than " + std::to_string(kMaxConsoleLine) +
                               " bytes; refused, and the rest of standard input is not read");
            failed_ = true;
        } else if (result == LineReader::Result::Failed) {
            host_.logError(std::string("cannot read standard input: ") + std::strerror(reader.error()));
            failed_ = true;
        }
        break;
    }
}

void Application::saveSettingsIfChanged() {
    // After a failed write the console stops trying (one error, not one a second); the write at
    // the end of the run tries once more and reports again.
    if (config_ && configRead_ && !autoSaveFailed_ && !config_->write(host_, false)) {
        autoSaveFailed_ = true;
        failed_ = true;
    }
}

void Application::registerBuiltins() {
    // The usage of the named built-in is logged. The result is always false, so a handler can
    // return it directly.
    const auto usageError = [this](const std::string& origin, const char* name) {
        for (const Builtin& builtin : kBuiltins) {
            if (std::string(builtin.name) == name) {
                host_.logError(origin, std::string("usage: ") + builtin.usage);
            }
        }
        return false;
    };
    // A name with no row in the table gives an empty description.
    const auto describe = [](const char* name) {
        for (const Builtin& builtin : kBuiltins) {
            if (std::string(builtin.name) == name) {
                return std::string(builtin.description);
            }
        }
        return std::string();
    };

    // w[0] is the command's own name, so at most one word may follow it.
    host_.registerCommand("cvarlist", describe("cvarlist"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() > 2) {
            return usageError(origin, "cvarlist");
        }
        for (const SettingInfo& setting : host_.settings()) {
            // Settings that are not searchable are never listed, whatever the pattern.
            if (setting.searchable && Matches(w.size() == 2 ? w[1] : "", setting.name)) {
                host_.log(setting.name + " " + QuoteWord(setting.value) +
                          (setting.description.empty() ? "" : " - " + setting.description));
            }
        }
        return true;
    });

    host_.registerCommand("cmdlist", describe("cmdlist"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() > 2) {
            return usageError(origin, "cmdlist");
        }
        for (const CommandInfo& command : host_.commands()) {
            if (Matches(w.size() == 2 ? w[1] : "", command.name)) {
                // A host command is marked "host". A plug-in's command shows the plug-in's name
                // and its permission number.
                const std::string owner = command.owner == kHostId
                                              ? "host"
                                              : host_.pluginName(command.owner) + ", permissions " +
                                                    std::to_string(command.permissions);
                host_.log(command.name + " - " + command.description + " (" + owner + ")");
            }
        }
        return true;
    });

    // help's rows: the host's game commands first, then the program's own.
    std::vector<CommandInfo> helpRows = host_.gameCommands();
    for (const Builtin& builtin : kBuiltins) {
        helpRows.push_back(CommandInfo{builtin.name, builtin.usage, builtin.description});
    }
    host_.registerCommand("help", describe("help"), [this, usageError, helpRows](const Words& w, const std::string& origin) {
        if (w.size() == 1) {
            for (const CommandInfo& row : helpRows) {
                host_.log(row.usage + " - " + row.description);
            }
            host_.log("NAME shows a setting, NAME VALUE sets it; cvarlist and cmdlist list what plug-ins registered");
            return true;
        }
        if (w.size() != 2) {
            return usageError(origin, "help");
        }
        // A name is looked up in help's rows first, then among all registered commands, then among
        // the settings.
        for (const CommandInfo& row : helpRows) {
            if (w[1] == row.name) {
                host_.log(row.usage + " - " + row.description);
                return true;
            }
        }
        for (const CommandInfo& command : host_.commands()) {
            if (command.name == w[1]) {
                host_.log(command.name + " - " + command.description);
                return true;
            }
        }
        // A setting is shown by running a line that holds only its name. The name is quoted so
        // that it reads back as one word.
        if (host_.setting(w[1])) {
            return host_.execute(QuoteWord(w[1]), origin);
        }
        // The host's suggestName result is appended to the error as it stands.
        host_.logError(origin, "help: nothing is named " + QuoteWord(w[1]) + host_.suggestName(w[1]));
        return false;
    });

    host_.registerCommand("exec", describe("exec"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() != 2) {
            return usageError(origin, "exec");
        }
        // The exec line's origin is passed on, so a refusal names the line that asked for the
        // script.
        return runScript(w[1], origin);
    });

    host_.registerCommand("writeconfig", describe("writeconfig"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() != 1) {
            return usageError(origin, "writeconfig");
        }
        // config_ exists only when a settings path was given.
        if (!config_) {
            host_.logError(origin, "writeconfig: no settings file in this run (--no-config)");
            return false;
        }
        // true writes the file even when nothing differs from what is on disk.
        return config_->write(host_, true);
    });

    // echo never fails; with no words it logs an empty line.
    host_.registerCommand("echo", describe("echo"), [this](const Words& w, const std::string&) {
        host_.log(Join(w, 1));
        return true;
    });
    host_.registerCommand("pause", describe("pause"), [this, usageError](const Words& w, const std::string& origin) {
        // pause and resume take no words, and each only sets paused_.
        if (w.size() != 1) {
            return usageError(origin, "pause");
        }
        paused_ = true;
        return true;
    });
    host_.registerCommand("resume", describe("resume"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() != 1) {
            return usageError(origin, "resume");
        }
        paused_ = false;
        return true;
    });
    host_.registerCommand("quit", describe("quit"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() > 2) {
            return usageError(origin, "quit");
        }
        if (w.size() == 2) {
            // The status is read as a number and must be whole. "3" and "3.0" give 3, while "2.5",
            // "-1" and "256" are refused.
            const auto status = ParseNumber(w[1]);
            if (!status || *status < 0 || *status > 255 || *status != std::floor(*status)) {
                host_.logError(origin, "quit: STATUS must be a whole number from 0 to 255, not " + QuoteWord(w[1]));
                return false;
            }
            quitStatus_ = static_cast<int>(*status);
        }
        // quit_ makes quitRequested true, so every reading loop stops before its next line.
        // Without a STATUS word, quitStatus_ keeps its earlier value.
        quit_ = true;
        return true;
    });
}

// An output the user asked for that cannot be opened stops the run before it starts, rather
// than after a whole session whose trace or picture is then lost.
bool Application::outputsWritable() {
    const std::pair<const std::string*, const char*> outputs[] = {{&options_.plotPath, "plot"}};
    for (const auto& [path, what] : outputs) {
        if (path->empty() || *path == "-") {
            continue;
        }
        // No O_TRUNC, so an existing file keeps its contents, and a missing one is created empty.
        // O_NONBLOCK makes opening a FIFO that has no reader fail at once instead of waiting.
        const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            host_.logError(*path + ": cannot write the " + what + ": " + std::strerror(errno));
            return false;
        }
        ::close(fd);
    }
    return true;
}

int Application::run() {
    // An output file that is an input of the run would be overwritten by it.
    if (options_.tracePath == "-" && options_.reportPath == "-") {
        host_.logError("--trace - and --report -: only one output can go to standard output; refused, nothing was run");
        return 2;
    }
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"--trace", options_.tracePath}, {"--plot", options_.plotPath}, {"--report", options_.reportPath}};
    // Each output is checked against every script, the settings file and the outputs before it in
    // the list, so each pair is tested once. A --plot that names the --trace file is refused when
    // --plot is checked.
    for (std::size_t index = 0; index < outputs.size(); ++index) {
        const auto& [option, path] = outputs[index];
        std::vector<std::string> inputs = options_.scripts;
        inputs.push_back(options_.configPath);
        for (std::size_t other = 0; other < index; ++other) {
            inputs.push_back(outputs[other].second);
        }
        for (const std::string& input : inputs) {
            if (SameFile(path, input)) {
                host_.logError(std::string(option) + " " + path + ": is also " +
                               (input == options_.configPath ? "the settings file" : "an input or output of this run") +
                               "; refused, nothing was run");
                return 2;
            }
        }
    }
    // The seed the host chose is printed so the same run can be repeated.
    if (!options_.seed) {
        std::fprintf(stderr, "varnex: seed %llu (repeat this run with --seed %llu)\n",
                     static_cast<unsigned long long>(host_.seed()), static_cast<unsigned long long>(host_.seed()));
    }
    // The settings file is read before any plug-in loads; one that cannot be read stops the run,
    // so that it is never replaced by a file that lacks what it held.
    if (config_ && !config_->read(host_)) {
        return 1;
    }
    // From here on, saveSettingsIfChanged may write the file.
    configRead_ = true;
    if (!outputsWritable()) {
        return 1;
    }
    // The trace opens only after the other outputs passed their checks.
    if (!trace_->open()) {
        return 1;
    }
    if (report_) {
        std::string error;
        if (!report_->open(options_.reportPath, error)) {
            host_.logError("--report " + options_.reportPath + ": cannot create the file: " + error);
            return 1;
        }
    }
    // Plug-ins load in the order given. One that fails marks the run as failed, and the rest are
    // still loaded.
    for (const std::string& plugin : options_.plugins) {
        if (quitRequested()) {
            break;
        }
        if (!host_.loadPluginNamed(plugin)) {
            failed_ = true;
        }
    }
    for (const std::string& script : options_.scripts) {
        if (quitRequested()) {
            break;
        }
        // Each command-line script gets its own depth and script budget.
        lineDepth_ = 0;
        scriptRuns_ = 0;
        runScript(script);
    }
    int index = 0;
    for (const std::string& line : options_.commands) {
        if (quitRequested()) {
            break;
        }
        // Lines from -c are numbered from 1 in their origins.
        runLine(line, "-c:" + std::to_string(++index));
    }
    // Lines are read from standard input only when no script and no -c line was given.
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
    return finish(!failed_);
}

// Each step below is tried even after an earlier one failed, because the call comes before `&&
// ok`.
int Application::finish(bool ok) {
    // Plug-ins are unloaded before the trace finishes, so the trace still receives their unload
    // events.
    unloadAll();
    ok = trace_->finish() && ok;
    if (!options_.plotPath.empty()) {
        ok = WritePlot(host_, *trace_, options_.plotPath) && ok;
    }
    // Settings outlive their plug-ins: the file is written after the plug-ins said goodbye.
    if (config_) {
        ok = config_->write(host_, false) && ok;
    }
    if (report_) {
        ReportHeader header;
        header.commandLine = options_.commandLine;
        header.seed = host_.seed();
        header.plugins = loadedPlugins_;
        // The summary is used only when a game event ran.
        header.summary = trace_->hadGame() ? trace_->summary() : std::string("no game event ran");
        std::string error;
        if (!report_->write(header, [this](std::ostream& out) { RenderPlot(*trace_, out, false); }, error)) {
            host_.logError("--report " + options_.reportPath + ": cannot write the file: " + error);
            ok = false;
        }
    }
    // The summary is printed after every output file has been written.
    if (trace_->hadGame()) {
        print(host_.now(), trace_->summary());
    }
    if (std::fflush(output_) != 0 || std::ferror(output_) != 0) {
        outputFailed(errno);
    }
    if (outputFailed_) {
        std::fprintf(stderr, "varnex: error: cannot write to standard output: %s\n", std::strerror(outputError_));
    }
    // Exit status is chosen in this order: a stop signal, then failed output, then a nonzero quit
    // status, then 1 for any failure. So `quit 3` after a failed line exits 3, and `quit 0` after
    // one exits 1.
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
