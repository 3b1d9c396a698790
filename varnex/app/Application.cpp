// The program's run, its output and its built-in console commands.
#include "Application.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <iostream>

#include "ConfigFile.h"
#include "InteractiveConsole.h"
#include "SessionPlot.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace varnex::app {

namespace {

using Words = std::vector<std::string>;

// Only the seed is carried from the program's options into the host's.
HostOptions MakeHostOptions(const Options& options) {
    HostOptions hostOptions;
    hostOptions.seed = options.seed;
    return hostOptions;
}

// A pattern with wildcards is a glob; without, a prefix.
bool Matches(const std::string& pattern, const std::string& name) {
    if (pattern.empty()) {
        return true;
    }
    if (pattern.find_first_of("*?[") != std::string::npos) {
        return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
    }
    return name.compare(0, pattern.size(), pattern) == 0;
}

// Joins the words from index from onward with single spaces. A from at or past the end gives an
// empty string. echo passes 1 to drop its own name.
std::string Join(const Words& words, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) {
        text += (i > from ? " " : "") + words[i];
    }
    return text;
}

// Whether two paths name one file (the first may not exist yet).
bool SameFile(const std::string& a, const std::string& b) {
    // Empty paths and "-" (a standard stream) never count as the same file. equivalent fails when
    // either path does not exist. The fallback then compares weakly canonical absolute paths, so
    // "out.csv" and "./out.csv" match before the file is made.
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

// One built-in command: the usage line printed by help and by usage errors, and the description
// given when registering it.
struct Builtin {
    const char* name;
    const char* usage;
    const char* description;
};

// help lists the commands in this order. The names must equal the ones passed to registerCommand,
// since usage errors and descriptions are found by name. An unlisted name gets no usage message
// and an empty description.
const Builtin kBuiltins[] = {
    {"plugin", "plugin load NAME|PATH | unload NAME | reload NAME | list", "load, unload, reload or list plug-ins"},
    {"freeplay", "freeplay [CARS]", "start freeplay (ends a running game event first)"},
    {"match", "match [CARS]", "start a game event that is not freeplay"},
    {"leave", "leave", "end the running game event"},
    {"wait", "wait SECONDS", "run the game for that long at 120 frames per second"},
    {"input", "input roll|pitch|yaw|steer|throttle VALUE | input release", "set the player's held input (-1..1)"},
    {"cvarlist", "cvarlist [PATTERN]", "list settings (PATTERN: a prefix or a glob)"},
    {"cmdlist", "cmdlist [PATTERN]", "list console commands"},
    {"help", "help [NAME]", "list the built-in commands, or describe a command or setting"},
    {"exec", "exec FILE", "run a script of console lines"},
    {"writeconfig", "writeconfig", "write the settings file now"},
    {"echo", "echo TEXT...", "write a line to the console log"},
    {"pause", "pause", "stop the game clock of the interactive console"},
    {"resume", "resume", "restart the game clock of the interactive console"},
    {"quit", "quit [STATUS]", "stop reading console lines and end the run (with exit status STATUS, 0-255)"},
};

} // namespace

// host_ is built from options_, not from the moved-from parameter. This works only because
// options_ is declared before host_.
Application::Application(Options options) : options_(std::move(options)), host_(MakeHostOptions(options_)) {
    // Console and chat lines from the host all go out through print.
    host_.onConsoleLine([this](const LogLine& line) { print(line.time, line.text); });
    host_.onChatLine([this](const ChatLine& line) { print(line.time, "[chat] " + line.sender + ": " + line.text); });
    if (options_.journal) {
        host_.setJournalEnabled(true);
        host_.onJournalEntry([this](const JournalEntry& entry) {
            print(entry.time, "journal " + entry.pluginName + ": " + entry.operation +
                                  (entry.arguments.empty() ? "" : " " + entry.arguments));
        });
    }
    // When the trace or the report is written to standard output, console text goes to standard
    // error so it does not mix into that output.
    output_ = options_.tracePath == "-" || options_.reportPath == "-" ? stderr : stdout;
    // The report shows the plot as well, drawn where the page's script does not run.
    trace_ = std::make_unique<SessionTrace>(
        host_, TraceOptions{options_.tracePath, !options_.plotPath.empty() || !options_.reportPath.empty(), options_.watch,
                            options_.marks});
    // The report exists only when a report path was given. Everything else tests report_ before
    // using it.
    if (!options_.reportPath.empty()) {
        report_ = std::make_unique<SessionReport>(host_, *trace_);
    }
    // The built-ins are registered last, after the trace and report exist, since their handlers
    // use both.
    registerBuiltins();
}

// Plug-ins are unloaded here, while the trace that listens to the host still exists.
Application::~Application() { unloadAll(); }

// The plug-in list is copied first because each unload changes the host's list. Plug-ins are
// unloaded last-listed first. The trace hears only of unloads that succeeded.
void Application::unloadAll() {
    const std::vector<PluginInfo> loaded = host_.plugins();
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
        if (host_.unloadPlugin(it->name)) {
            trace_->pluginUnloaded(it->name);
        }
    }
}

// While a prompt is shown, "\r\033[K" moves to the start of the line and clears it, the text is
// written, and the prompt is drawn again below it. A time of 12.5 prints as "[  12.500]". The
// flush makes each line appear at once.
void Application::print(double time, const std::string& text) const {
    if (promptShown_) {
        std::fputs("\r\033[K", output_);
    }
    if (options_.timestamps) {
        std::fprintf(output_, "[%8.3f] %s\n", time, text.c_str());
    } else {
        std::fprintf(output_, "%s\n", text.c_str());
    }
    if (promptShown_) {
        RedrawPrompt();
    }
    std::fflush(output_);
}

// failed_ only ever turns true here, so a single failed line fails the whole run.
bool Application::runLine(const std::string& line, const std::string& origin) {
    const bool ok = host_.execute(line, origin);
    failed_ = failed_ || !ok;
    return ok;
}

// Each line's origin is "path:N", counting from 1. Reading stops as soon as a line sets quit_.
// runLine is written before && ok so it still runs after an earlier failure; the other order would
// skip every later line.
bool Application::runScript(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        host_.logError(path + ": cannot open the script");
        failed_ = true;
        return false;
    }
    bool ok = true;
    std::string line;
    int number = 0;
    while (!quit_ && std::getline(in, line)) {
        ++number;
        ok = runLine(line, path + ":" + std::to_string(number)) && ok;
    }
    return ok;
}

// A name holding '/' is taken as a path, unchecked. Otherwise ".so" is added when missing, and the
// folders are tried in order, the first regular file winning: "boost" becomes "boost.so" in each
// folder.
std::optional<std::string> Application::resolvePlugin(const std::string& nameOrPath) const {
    if (nameOrPath.find('/') != std::string::npos) {
        return nameOrPath;
    }
    const std::string file = nameOrPath.ends_with(".so") ? nameOrPath : nameOrPath + ".so";
    for (const std::string& dir : options_.pluginDirs) {
        std::error_code error;
        const std::string candidate = dir + "/" + file;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// On failure the error lists every folder searched. On success the plug-in's info is found by its
// id and kept in loadedPlugins_, which the report's header lists at the end.
bool Application::loadPlugin(const std::string& nameOrPath) {
    const auto path = resolvePlugin(nameOrPath);
    if (!path) {
        std::string places;
        for (const std::string& dir : options_.pluginDirs) {
            places += (places.empty() ? "" : ", ") + dir;
        }
        const std::string file = nameOrPath.ends_with(".so") ? nameOrPath : nameOrPath + ".so";
        host_.logError("plugin load " + QuoteWord(nameOrPath) + ": no " + file + " in " +
                       (places.empty() ? std::string("any plug-in folder") : places));
        return false;
    }
    const auto id = host_.loadPlugin(*path);
    if (id) {
        trace_->pluginLoaded(host_.pluginName(*id));
        for (const PluginInfo& plugin : host_.plugins()) {
            if (plugin.id == *id) {
                loadedPlugins_.push_back(plugin);
                if (report_) {
                    report_->notePluginLoaded(plugin);
                }
            }
        }
    }
    return id.has_value();
}

void Application::registerBuiltins() {
    // Logs the command's usage line and always returns false, so handlers can return its result
    // directly.
    const auto usageError = [this](const std::string& origin, const char* name) {
        for (const Builtin& builtin : kBuiltins) {
            if (std::string(builtin.name) == name) {
                host_.logError(origin + ": usage: " + builtin.usage);
            }
        }
        return false;
    };
    // Gives the command's description from kBuiltins, or an empty string for a name not listed
    // there.
    const auto describe = [](const char* name) {
        for (const Builtin& builtin : kBuiltins) {
            if (std::string(builtin.name) == name) {
                return std::string(builtin.description);
            }
        }
        return std::string();
    };

    // "list" takes exactly two words and every other verb exactly three. For unload and reload,
    // the path is looked up before unloading, since the plug-in's info is gone afterwards. reload
    // then loads from that path. A failed unload stops before any reload.
    host_.registerCommand("plugin", describe("plugin"), [this, usageError](const Words& w, const std::string& origin) {
        const std::string verb = w.size() > 1 ? w[1] : "";
        if (verb == "list" && w.size() == 2) {
            for (const PluginInfo& plugin : host_.plugins()) {
                host_.log(plugin.name + " (" + plugin.displayName + " " + plugin.version + ") " + plugin.path);
            }
            return true;
        }
        if (w.size() != 3) {
            return usageError(origin, "plugin");
        }
        if (verb == "load") {
            return loadPlugin(w[2]);
        }
        if (verb == "unload" || verb == "reload") {
            std::string path;
            for (const PluginInfo& plugin : host_.plugins()) {
                if (plugin.name == w[2]) {
                    path = plugin.path;
                }
            }
            if (!host_.unloadPlugin(w[2])) {
                return false;
            }
            trace_->pluginUnloaded(w[2]);
            return verb == "unload" || loadPlugin(path);
        }
        return usageError(origin, "plugin");
    });

    // Makes the handler for one game kind. CARS defaults to 1 and must be a whole number from 1 to
    // 64, so "2.5" fails the floor check. name is used in the messages.
    const auto gameStart = [this, usageError](GameKind kind, const char* name) {
        return [this, usageError, kind, name](const Words& w, const std::string& origin) {
            int cars = 1;
            if (w.size() > 2) {
                return usageError(origin, name);
            }
            if (w.size() == 2) {
                const auto number = ParseNumber(w[1]);
                if (!number || *number < 1 || *number > 64 || *number != std::floor(*number)) {
                    host_.logError(origin + ": " + name + ": CARS must be a whole number from 1 to 64, not " + QuoteWord(w[1]));
                    return false;
                }
                cars = static_cast<int>(*number);
            }
            // The conditional expression is used only for its side effect: it starts the chosen
            // kind of event.
            kind == GameKind::Freeplay ? host_.startFreeplay(cars) : host_.startMatch(cars);
            return true;
        };
    };
    host_.registerCommand("freeplay", describe("freeplay"), gameStart(GameKind::Freeplay, "freeplay"));
    host_.registerCommand("match", describe("match"), gameStart(GameKind::Match, "match"));
    // leave takes no arguments and ends the game event through the host.
    host_.registerCommand("leave", describe("leave"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() != 1) {
            return usageError(origin, "leave");
        }
        host_.endGame();
        return true;
    });

    // 604800 is 7 * 24 * 3600, one week in seconds. A wrong word count gives the usage line, while
    // a single bad number gets its own message.
    host_.registerCommand("wait", describe("wait"), [this, usageError](const Words& w, const std::string& origin) {
        const auto seconds = w.size() == 2 ? ParseNumber(w[1]) : std::nullopt;
        if (!seconds || *seconds < 0 || *seconds > 7 * 24 * 3600.0) {
            if (w.size() == 2) {
                host_.logError(origin + ": wait: SECONDS must be a number from 0 to 604800, not " + QuoteWord(w[1]));
                return false;
            }
            return usageError(origin, "wait");
        }
        host_.runFor(*seconds);
        return true;
    });

    // release resets every axis to VehicleInputParams' defaults. Setting one axis starts from the
    // current input, so the other axes keep their values.
    host_.registerCommand("input", describe("input"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() == 2 && w[1] == "release") {
            host_.setPlayerInput(VehicleInputParams{});
            return true;
        }
        if (w.size() != 3) {
            return usageError(origin, "input");
        }
        const auto value = ParseNumber(w[2]);
        if (!value || *value < -1.0 || *value > 1.0) {
            host_.logError(origin + ": input: VALUE must be a number from -1 to 1, not " + QuoteWord(w[2]));
            return false;
        }
        VehicleInputParams input = host_.playerInput();
        const float v = static_cast<float>(*value);
        if (w[1] == "roll") {
            input.roll = v;
        } else if (w[1] == "pitch") {
            input.pitch = v;
        } else if (w[1] == "yaw") {
            input.yaw = v;
        } else if (w[1] == "steer") {
            input.steer = v;
        } else if (w[1] == "throttle") {
            input.throttle = v;
        } else {
            host_.logError(origin + ": input: unknown axis " + QuoteWord(w[1]) + " (roll, pitch, yaw, steer, throttle)");
            return false;
        }
        host_.setPlayerInput(input);
        return true;
    });

    // Lists only searchable settings. The pattern is optional, and without one every setting
    // matches.
    host_.registerCommand("cvarlist", describe("cvarlist"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() > 2) {
            return usageError(origin, "cvarlist");
        }
        for (const SettingInfo& setting : host_.settings()) {
            if (setting.searchable && Matches(w.size() == 2 ? w[1] : "", setting.name)) {
                host_.log(setting.name + " " + QuoteWord(setting.value) +
                          (setting.description.empty() ? "" : " - " + setting.description));
            }
        }
        return true;
    });

    // A command owned by kHostId shows as "host". Any other shows its plug-in's name and its
    // permissions number.
    host_.registerCommand("cmdlist", describe("cmdlist"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() > 2) {
            return usageError(origin, "cmdlist");
        }
        for (const CommandInfo& command : host_.commands()) {
            if (Matches(w.size() == 2 ? w[1] : "", command.name)) {
                const std::string owner = command.owner == kHostId
                                              ? "host"
                                              : host_.pluginName(command.owner) + ", permissions " +
                                                    std::to_string(command.permissions);
                host_.log(command.name + " - " + command.description + " (" + owner + ")");
            }
        }
        return true;
    });

    // A name is looked up among the built-ins, then registered commands, then settings. A setting
    // is shown by running its quoted name as a console line under the same origin.
    host_.registerCommand("help", describe("help"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() == 1) {
            for (const Builtin& builtin : kBuiltins) {
                host_.log(std::string(builtin.usage) + " - " + builtin.description);
            }
            host_.log("NAME shows a setting, NAME VALUE sets it; cvarlist and cmdlist list what plug-ins registered");
            return true;
        }
        if (w.size() != 2) {
            return usageError(origin, "help");
        }
        for (const Builtin& builtin : kBuiltins) {
            if (w[1] == builtin.name) {
                host_.log(std::string(builtin.usage) + " - " + builtin.description);
                return true;
            }
        }
        for (const CommandInfo& command : host_.commands()) {
            if (command.name == w[1]) {
                host_.log(command.name + " - " + command.description);
                return true;
            }
        }
        if (host_.setting(w[1])) {
            return host_.execute(QuoteWord(w[1]), origin);
        }
        host_.logError(origin + ": help: nothing is named " + QuoteWord(w[1]));
        return false;
    });

    // exec runs the script through runScript, so its failed lines set failed_ and quit stops it,
    // as for scripts named on the command line.
    host_.registerCommand("exec", describe("exec"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() != 2) {
            return usageError(origin, "exec");
        }
        return runScript(w[1]);
    });

    // Refused when the run has no settings file. Otherwise the settings file is written at once,
    // as finish also does at the end.
    host_.registerCommand("writeconfig", describe("writeconfig"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() != 1) {
            return usageError(origin, "writeconfig");
        }
        if (options_.configPath.empty()) {
            host_.logError(origin + ": writeconfig: no settings file in this run (--no-config)");
            return false;
        }
        return WriteConfig(host_, options_.configPath);
    });

    // echo accepts any number of words, none included, and logs them joined by spaces.
    host_.registerCommand("echo", describe("echo"), [this](const Words& w, const std::string&) {
        host_.log(Join(w, 1));
        return true;
    });
    // pause and resume only set paused_, and accept and ignore any arguments.
    host_.registerCommand("pause", describe("pause"), [this](const Words&, const std::string&) {
        paused_ = true;
        return true;
    });
    host_.registerCommand("resume", describe("resume"), [this](const Words&, const std::string&) {
        paused_ = false;
        return true;
    });
    // A status must be a whole number from 0 to 255. It is kept in quitStatus_, which finish
    // returns instead of 0 or 1 when it is not zero. quit_ stops the script, -c and standard-input
    // loops.
    host_.registerCommand("quit", describe("quit"), [this, usageError](const Words& w, const std::string& origin) {
        if (w.size() > 2) {
            return usageError(origin, "quit");
        }
        if (w.size() == 2) {
            const auto status = ParseNumber(w[1]);
            if (!status || *status < 0 || *status > 255 || *status != std::floor(*status)) {
                host_.logError(origin + ": quit: STATUS must be a whole number from 0 to 255, not " + QuoteWord(w[1]));
                return false;
            }
            quitStatus_ = static_cast<int>(*status);
        }
        quit_ = true;
        return true;
    });
}

int Application::run() {
    // An output file that is an input of the run would be overwritten by it.
    if (options_.tracePath == "-" && options_.reportPath == "-") {
        host_.logError("--trace - and --report -: only one output can go to standard output; refused, nothing was run");
        return 2;
    }
    // Each output is checked against the scripts, the settings file and the outputs listed before
    // it. A --plot that names the --trace file is refused, and so is one naming a script. Unset
    // outputs are empty, and SameFile never matches those.
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"--trace", options_.tracePath}, {"--plot", options_.plotPath}, {"--report", options_.reportPath}};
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
    // Without a given seed, the host's seed is printed so the run can be repeated.
    if (!options_.seed) {
        std::fprintf(stderr, "varnex: seed %llu (repeat this run with --seed %llu)\n",
                     static_cast<unsigned long long>(host_.seed()), static_cast<unsigned long long>(host_.seed()));
    }
    // A trace that cannot open only marks the run failed. A report that cannot be created ends the
    // run with 1 before any settings or plug-ins are loaded.
    if (!trace_->open()) {
        failed_ = true;
    }
    if (report_) {
        std::string error;
        if (!report_->open(options_.reportPath, error)) {
            host_.logError("--report " + options_.reportPath + ": cannot create the file: " + error);
            return 1;
        }
    }
    // The settings are read before plug-ins load.
    if (!options_.configPath.empty()) {
        ReadConfig(host_, options_.configPath);
    }
    for (const std::string& plugin : options_.plugins) {
        if (!loadPlugin(plugin)) {
            failed_ = true;
        }
    }
    // Scripts run first, then the -c lines, whose origins are "-c:1", "-c:2" and so on. A quit in
    // any of them skips the rest.
    for (const std::string& script : options_.scripts) {
        if (quit_) {
            break;
        }
        runScript(script);
    }
    int index = 0;
    for (const std::string& line : options_.commands) {
        if (quit_) {
            break;
        }
        runLine(line, "-c:" + std::to_string(++index));
    }
    // Standard input is read only when no scripts or -c lines were given. A terminal gets the
    // interactive console. Anything else is read line by line with origins "stdin:N".
    if (options_.scripts.empty() && options_.commands.empty() && !quit_) {
        if (isatty(STDIN_FILENO) != 0) {
            // A person saw each typed line's error as it came: they do not fail the session.
            const bool failedBefore = failed_;
            RunInteractive(*this);
            failed_ = failedBefore;
        } else {
            std::string line;
            int number = 0;
            while (!quit_ && std::getline(std::cin, line)) {
                runLine(line, "stdin:" + std::to_string(++number));
            }
        }
    }
    return finish(!failed_);
}

// The order is: unload plug-ins, finish the trace, write the plot, then the settings, then the
// report, then print the summary. Each "X && ok" runs X even after an earlier failure. A quit
// status other than 0 wins over ok; otherwise the result is 0 or 1.
int Application::finish(bool ok) {
    unloadAll();
    ok = trace_->finish() && ok;
    if (!options_.plotPath.empty()) {
        ok = WritePlot(host_, *trace_, options_.plotPath) && ok;
    }
    // Settings outlive their plug-ins: the file is written after the plug-ins said goodbye.
    if (!options_.configPath.empty()) {
        ok = WriteConfig(host_, options_.configPath) && ok;
    }
    if (report_) {
        ReportHeader header;
        header.commandLine = options_.commandLine;
        header.seed = host_.seed();
        header.plugins = loadedPlugins_;
        // Without a game event the report's summary says so instead of asking the trace for one.
        header.summary = trace_->hadGame() ? trace_->summary() : std::string("no game event ran");
        std::string error;
        if (!report_->write(header, RenderPlot(*trace_), error)) {
            host_.logError("--report " + options_.reportPath + ": cannot write the file: " + error);
            ok = false;
        }
    }
    // The summary is printed to the console only when a game event ran.
    if (trace_->hadGame()) {
        print(host_.now(), trace_->summary());
    }
    if (quitStatus_ != 0) {
        return quitStatus_;
    }
    return ok ? 0 : 1;
}

} // namespace varnex::app
