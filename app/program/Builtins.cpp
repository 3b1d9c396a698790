// SPDX-License-Identifier: MIT
// The built-in command table and the handlers of the program's own commands: listing, help,
// scripts, the settings file, the echo, the interactive clock and quitting.
#include "Builtins.h"

#include <fnmatch.h>

#include <algorithm>
#include <cmath>

#include "Application.h"
#include "console/SettingMeanings.h"
#include "console/StatusLine.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace varnex::app {

namespace {

// A pattern with wildcards is a glob; without, a prefix.
bool Matches(const std::string& pattern, const std::string& name) {
    // An empty pattern matches every name, and `cvarlist` and `cmdlist` pass one when no PATTERN
    // is given.
    if (pattern.empty()) {
        return true;
    }
    // Any of `*`, `?` or `[` makes the pattern a glob for fnmatch with no flags, so a slash or a
    // leading dot is matched like any other character.
    if (pattern.find_first_of("*?[") != std::string::npos) {
        return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
    }
    // Prefix match: "sv_" matches "sv_gravity". A pattern longer than the name never matches,
    // because the compared part of the name is shorter.
    return name.compare(0, pattern.size(), pattern) == 0;
}

// Words from index `from` are joined with single spaces, so the line's original spacing is lost:
// {"echo", "a", "b"} from 1 gives "a b", and a `from` at or past the end gives an empty string.
std::string Join(const std::vector<std::string>& words, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) {
        text += (i > from ? " " : "") + words[i];
    }
    return text;
}

// What `help NAME` adds below a setting's line: what the host knows of it, and what its
// plug-in's values file says each value means (a line the file gets wrong is a warning, for the
// plug-in's author, and is left out).
void LogSettingDetails(Host& host, const SettingInfo& setting, const std::string& origin) {
    // The first line is the host's own account of the setting. The value lines come from the
    // plug-in's values file.
    host.log("  " + SettingKindText(host, setting));
    const SettingMeanings meanings = ReadSettingMeanings(host, setting);
    for (const ValueMeaning& value : meanings.values) {
        host.log("  " + value.value + ": " + value.meaning);
    }
    // A bad line in the values file does not fail `help`. It becomes a warning that names
    // `origin`.
    for (const std::string& problem : meanings.problems) {
        host.logWarning(origin, "help: " + problem + "; left out");
    }
}

} // namespace

std::span<const Builtin> BuiltinTable() {
    using A = BuiltinArgument;
    // A function-local static is built once, on the first call, so the span that is returned stays
    // valid for the rest of the program. Host rows have null usage, description and handler, so
    // code that reads those fields must check them.
    static const Builtin kBuiltins[] = {
        // The host's game commands: the host runs them and owns their usage and description;
        // these rows only say what Tab completes after them.
        {{"plugin", nullptr, nullptr, A::PluginVerb, "list load reload unload"}, nullptr},
        {{"input", nullptr, nullptr, A::InputAxis, "release"}, nullptr},
        // The program's own.
        {{"cvarlist", "cvarlist [PATTERN]", "list settings (PATTERN: a prefix or a glob)", A::SettingPattern, ""},
         &Application::commandCvarlist},
        {{"cmdlist", "cmdlist [PATTERN]", "list console commands", A::CommandPattern, ""}, &Application::commandCmdlist},
        {{"help", "help [NAME]", "list the built-in commands, or describe a command or setting", A::Name, ""},
         &Application::commandHelp},
        {{"exec", "exec FILE", "run a script of console lines", A::File, ""}, &Application::commandExec},
        {{"writeconfig", "writeconfig", "write the settings file now", A::None, ""}, &Application::commandWriteconfig},
        {{"echo", "echo TEXT...", "write a line to the console log", A::None, ""}, &Application::commandEcho},
        {{"watch", "watch NAME", "show a setting (NAME may be a glob) in the trace, the plot and the report, as --watch does",
         A::SettingPattern, ""}, &Application::commandWatch},
        {{"mark", "mark REGEX", "mark the console lines that match in the trace, the plot and the report, as --mark does",
         A::None, ""}, &Application::commandMark},
        {{"pause", "pause", "stop the game clock of the interactive console", A::None, ""}, &Application::commandPause},
        {{"resume", "resume", "restart the game clock of the interactive console", A::None, ""},
         &Application::commandResume},
        {{"quit", "quit [STATUS]", "stop reading console lines and end the run (with exit status STATUS, 0 to 255)",
         A::None, ""}, &Application::commandQuit},
    };
    return kBuiltins;
}

// A linear search for the exact name. Host rows are found too, so callers that print usage must
// check it for null.
const Builtin* FindBuiltin(std::string_view name) {
    for (const Builtin& builtin : BuiltinTable()) {
        if (name == builtin.name) {
            return &builtin;
        }
    }
    return nullptr;
}

void Application::registerBuiltins() {
    for (const Builtin& builtin : BuiltinTable()) {
        // The member pointer is copied into the lambda along with `this`, so each registered
        // command runs its handler on this Application object.
        const BuiltinHandler handler = builtin.handler;
        if (handler == nullptr) {
            continue; // the host's command
        }
        // Only the name and description go to the host. `help` and usageError read the usage text
        // from the table instead.
        host_.registerCommand(builtin.name, builtin.description,
                              [this, handler](const Words& w, const std::string& origin) { return (this->*handler)(w, origin); });
    }
}

// This always returns false, so a handler can end with `return usageError(...)` as its failure. It
// prints only when the name has a row with a usage.
bool Application::usageError(const std::string& origin, const char* name) {
    if (const Builtin* builtin = FindBuiltin(name); builtin != nullptr && builtin->usage != nullptr) {
        host_.logError(origin, std::string("usage: ") + builtin->usage);
    }
    return false;
}

bool Application::commandCvarlist(const Words& w, const std::string& origin) {
    // `w[0]` is the command's own name, so one word means no PATTERN and two words means one.
    if (w.size() > 2) {
        return usageError(origin, "cvarlist");
    }
    for (const SettingInfo& setting : host_.settings()) {
        // Settings that are not searchable stay hidden even from an exact name. The value is
        // quoted, and " - description" is added only when there is one.
        if (setting.searchable && Matches(w.size() == 2 ? w[1] : "", setting.name)) {
            host_.log(setting.name + " " + QuoteWord(setting.value) + (setting.description.empty() ? "" : " - " + setting.description));
        }
    }
    return true;
}

bool Application::commandCmdlist(const Words& w, const std::string& origin) {
    if (w.size() > 2) {
        return usageError(origin, "cmdlist");
    }
    for (const CommandInfo& command : host_.commands()) {
        if (Matches(w.size() == 2 ? w[1] : "", command.name)) {
            // Commands the host owns show "host". A plug-in's commands show its name and its
            // permission number.
            const std::string owner = command.owner == kHostId
                                          ? "host"
                                          : host_.pluginName(command.owner) + ", permissions " + std::to_string(command.permissions);
            host_.log(command.name + " - " + command.description + " (" + owner + ")");
        }
    }
    return true;
}

bool Application::commandHelp(const Words& w, const std::string& origin) {
    // The list is fetched once and used both for the plain listing and for the lookup of a NAME.
    const std::vector<CommandInfo> gameCommands = host_.gameCommands();
    if (w.size() == 1) {
        // The host's game commands first, then the program's own.
        for (const CommandInfo& command : gameCommands) {
            host_.log(command.usage + " - " + command.description);
        }
        for (const Builtin& builtin : BuiltinTable()) {
            // Rows with no handler are skipped here, because the host's game commands were just
            // listed from the host's own information.
            if (builtin.handler != nullptr) {
                host_.log(std::string(builtin.usage) + " - " + builtin.description);
            }
        }
        host_.log("NAME shows a setting, NAME VALUE sets it; cvarlist and cmdlist list what plug-ins registered");
        return true;
    }
    if (w.size() != 2) {
        return usageError(origin, "help");
    }
    // The lookup order is game commands, then built-ins, then registered commands, then settings,
    // and the first match wins. A registered command that shares a built-in's name is therefore
    // described as the built-in.
    for (const CommandInfo& command : gameCommands) {
        if (command.name == w[1]) {
            host_.log(command.usage + " - " + command.description);
            return true;
        }
    }
    if (const Builtin* builtin = FindBuiltin(w[1]); builtin != nullptr && builtin->usage != nullptr) {
        host_.log(std::string(builtin->usage) + " - " + builtin->description);
        return true;
    }
    for (const CommandInfo& command : host_.commands()) {
        if (command.name == w[1]) {
            host_.log(command.name + " - " + command.description);
            return true;
        }
    }
    if (const auto setting = host_.setting(w[1])) {
        // The setting's name is run as a console line, quoted so it stays one word, to show it as
        // `NAME` alone does. If that line fails, `help` fails and prints no details.
        if (!host_.execute(QuoteWord(w[1]), origin)) {
            return false;
        }
        LogSettingDetails(host_, *setting, origin);
        return true;
    }
    host_.logError(origin, "help: nothing is named " + QuoteWord(w[1]) + host_.suggestName(w[1]));
    return false;
}

bool Application::commandExec(const Words& w, const std::string& origin) {
    if (w.size() != 2) {
        return usageError(origin, "exec");
    }
    // The script's success is the command's success.
    return runScript(w[1], origin);
}

bool Application::commandWriteconfig(const Words& w, const std::string& origin) {
    if (w.size() != 1) {
        return usageError(origin, "writeconfig");
    }
    // With no settings file in this run, there is nothing to write, and the command fails.
    if (!config_) {
        host_.logError(origin, "writeconfig: no settings file in this run (--no-config)");
        return false;
    }
    return config_->write(host_, true);
}

bool Application::commandEcho(const Words& w, const std::string&) {
    // Any number of words is accepted. With none, an empty line is logged, and the command never
    // fails.
    host_.log(Join(w, 1));
    return true;
}

bool Application::commandWatch(const Words& w, const std::string& origin) {
    if (w.size() != 2) {
        return usageError(origin, "watch");
    }
    // addWatch reports a problem as text and returns an empty string on success. On failure, the
    // options are left unchanged.
    if (const std::string problem = trace_->addWatch(w[1], origin); !problem.empty()) {
        host_.logError(origin, "watch: " + problem);
        return false;
    }
    // The interactive console's status line shows it too, from now on.
    if (std::find(options_.watch.begin(), options_.watch.end(), w[1]) == options_.watch.end()) {
        options_.watch.push_back(w[1]);
    }
    return true;
}

bool Application::commandMark(const Words& w, const std::string& origin) {
    if (w.size() != 2) {
        return usageError(origin, "mark");
    }
    // The mark is passed to the trace as given. A problem comes back as text and is reported with
    // the pattern quoted.
    if (const std::string problem = trace_->addMark(w[1]); !problem.empty()) {
        host_.logError(origin, "mark " + QuoteWord(w[1]) + ": " + problem);
        return false;
    }
    return true;
}

bool Application::commandPause(const Words& w, const std::string& origin) {
    if (w.size() != 1) {
        return usageError(origin, "pause");
    }
    // The message is chosen before `paused_` changes, so it describes the earlier state. A second
    // `pause` only logs, and the clock stays stopped.
    host_.log(std::string(paused_ ? "pause: the game clock was already stopped at " : "pause: the game clock stopped at ") +
              ClockText(host_.now()) + "; resume starts it again");
    paused_ = true;
    return true;
}

bool Application::commandResume(const Words& w, const std::string& origin) {
    if (w.size() != 1) {
        return usageError(origin, "resume");
    }
    // As with pause, the message reflects the state before this call, and `resume` while already
    // running only logs.
    host_.log(std::string(paused_ ? "resume: the game clock runs again from " : "resume: the game clock was already running at ") +
              ClockText(host_.now()));
    paused_ = false;
    return true;
}

bool Application::commandQuit(const Words& w, const std::string& origin) {
    if (w.size() > 2) {
        return usageError(origin, "quit");
    }
    if (w.size() == 2) {
        // STATUS must parse as a number that is whole and from 0 to 255: "3.5" fails the floor
        // check, "-1" and "256" fail the range, and "255" passes.
        const auto status = ParseNumber(w[1]);
        if (!status || *status < 0 || *status > 255 || *status != std::floor(*status)) {
            host_.logError(origin, "quit: STATUS must be a whole number from 0 to 255, not " + QuoteWord(w[1]));
            return false;
        }
        // The conversion is exact because of the checks above. Without a STATUS, `quitStatus_`
        // keeps its earlier value.
        quitStatus_ = static_cast<int>(*status);
    }
    // The handler only sets the flag and succeeds.
    quit_ = true;
    return true;
}

} // namespace varnex::app
