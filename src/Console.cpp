// SPDX-License-Identifier: MIT
// Console lines: parsed once, each statement run as a command or a setting's read or write.
#include "Console.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ClosestName.h"
#include "HostCore.h"
#include "varnex/host/ValueText.h"

namespace varnex::detail {

namespace {

// executeCommand from inside a command may nest; past this a line is refused.
constexpr int kMaxExecuteDepth = 32;

// One console word that needs no quotes and is no comment.
bool IsCommandName(std::string_view name) {
    if (name.empty() || name.front() == '#' || name.substr(0, 2) == "//") {
        return false;
    }
    return name.find_first_of(" \t\r\n\";") == std::string_view::npos;
}

// How much of a refused name an error line shows.
constexpr std::size_t kShownNameBytes = 60;

// A name for an error line: quoted, a long one cut short with its length.
std::string ShownName(std::string_view name) {
    return name.size() > kShownNameBytes
               ? QuoteWord(name.substr(0, kShownNameBytes)) + "... (a name of " + std::to_string(name.size()) + " bytes)"
               : QuoteWord(name);
}

// Why a plug-in's name is refused, for its error line; empty when it is taken.
std::string NameRefusal(std::string_view name, const char* kind) {
    if (name.size() > kMaxNameBytes) {
        return ShownName(name) + " is longer than the " + std::to_string(kMaxNameBytes) + " bytes a " + kind + " name may have";
    }
    return {};
}

std::string Join(const Statement& words, std::size_t from) {
    std::string joined;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (i > from) {
            joined += ' ';
        }
        joined += words[i];
    }
    return joined;
}

// Words other consoles and shells use for what a command here does; offered only when that
// command exists (a program that embeds the host adds its own, such as quit).
std::string OtherConsolesWord(std::string_view word, const std::map<std::string, Command, std::less<>>& commands) {
    static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
        {"exit", "quit"}, {"logout", "quit"}, {"bye", "quit"}, {"?", "help"}, {"man", "help"}, {"source", "exec"},
    };
    for (const auto& [other, ours] : kWords) {
        if (word == other && commands.find(ours) != commands.end()) {
            return std::string(ours);
        }
    }
    return {};
}

std::string NameOf(const PluginRecord* owner) { return owner != nullptr ? owner->name : std::string("host"); }

} // namespace

std::string Console::suggestName(std::string_view name) const {
    ClosestName closest(name);
    for (const auto& [commandName, command] : commands_) {
        closest.consider(command.name);
    }
    for (const CVar* cvar : core_.cvars().all()) {
        if (cvar->searchable) {
            closest.consider(cvar->name);
        }
    }
    std::string best = closest.best();
    if (best.empty()) {
        best = OtherConsolesWord(name, commands_);
    }
    return best.empty() ? std::string() : "; did you mean " + QuoteWord(best) + "?";
}

bool Console::execute(std::string_view line, const std::string& origin) {
    const ParsedLine parsed = ParseConsoleLine(line);
    if (!parsed.error.empty()) {
        core_.output().logError(origin, parsed.error);
        return false;
    }
    if (executeDepth_ >= kMaxExecuteDepth) {
        core_.output().logError(origin, "console commands nested more than " + std::to_string(kMaxExecuteDepth) +
                                            " deep; refused");
        return false;
    }
    ++executeDepth_;
    // A plug-in's fault while the line runs (an exception, a change to the process, a bad axis)
    // fails the line, whichever plug-in code it was in: a command, a handler during `wait`, ...
    const std::int64_t faultsBefore = core_.faults();
    bool ok = true;
    for (const Statement& statement : parsed.statements) {
        ok = executeStatement(statement, origin) && ok;
    }
    --executeDepth_;
    core_.threads().reportForeignThreadCalls();
    if (executeDepth_ == 0) {
        core_.finishFrames();
    }
    return ok && core_.faults() == faultsBefore;
}

bool Console::executeStatement(const Statement& words, const std::string& origin) {
    const std::string& name = words.front();
    if (const auto it = commands_.find(name); it != commands_.end()) {
        Command& command = it->second;
        if (command.hostHandler) {
            // Copied: a host command may change the command table (plug-in unload).
            const HostCommandHandler handler = command.hostHandler;
            return handler(words, origin);
        }
        PluginRecord* owner = command.owner;
        // Copied for the same reason; the copy is destroyed before the plug-in can be dropped,
        // since it cannot be dropped while its own callback runs.
        const CVarManagerWrapper::NotifierCallback callback = command.pluginCallback;
        return core_.invoke(owner, "command " + name, [&] { callback(words); });
    }
    if (CVar* cvar = core_.cvars().find(name)) {
        if (words.size() == 1) {
            showSetting(*cvar);
            return true;
        }
        // Only a value someone typed or wrote in a script is worth a word when a limit changed
        // it; a plug-in's own writes are its business.
        return core_.cvars().setFromText(*cvar, Join(words, 1), origin, core_.running() == nullptr);
    }
    core_.output().logError(origin, "unknown command or setting " + QuoteWord(name) + suggestName(name));
    return false;
}

void Console::showSetting(const CVar& cvar) {
    std::string info = cvar.name + " " + QuoteWord(cvar.value) + " (default " + QuoteWord(cvar.defaultValue);
    if (cvar.hasMin) {
        info += ", min " + FormatNumber(cvar.min);
    }
    if (cvar.hasMax) {
        info += ", max " + FormatNumber(cvar.max);
    }
    info += ")";
    if (!cvar.description.empty()) {
        info += ": " + cvar.description;
    }
    core_.output().log(kHostId, std::move(info));
}

void Console::registerHostCommand(std::string name, std::string usage, std::string description, HostCommandHandler handler) {
    Command command;
    command.name = name;
    command.usage = std::move(usage);
    command.description = std::move(description);
    command.hostHandler = std::move(handler);
    commands_[std::move(name)] = std::move(command);
}

void Console::registerPluginCommand(PluginRecord* owner, std::string name, CVarManagerWrapper::NotifierCallback callback,
                                    std::string description, unsigned char permissions) {
    const std::string who = NameOf(owner);
    if (const std::string refusal = NameRefusal(name, "command"); !refusal.empty()) {
        core_.output().logError(who + ": registerNotifier: " + refusal);
        return;
    }
    if (!IsCommandName(name)) {
        core_.output().logError(who + ": registerNotifier: " + QuoteWord(name) +
                                " is no command name (one word, no quotes or ';')");
        return;
    }
    if (core_.cvars().find(name) != nullptr) {
        core_.output().logError(who + ": registerNotifier: " + QuoteWord(name) + " is already a setting");
        return;
    }
    if (const auto it = commands_.find(name); it != commands_.end() && it->second.owner != owner) {
        core_.output().logError(who + ": registerNotifier: " + QuoteWord(name) + " is already a command of " +
                                (it->second.owner != nullptr ? it->second.owner->name : std::string("the host")));
        return;
    }
    Command command;
    command.name = name;
    command.description = std::move(description);
    command.permissions = permissions;
    command.owner = owner;
    command.pluginCallback = std::move(callback);
    commands_[std::move(name)] = std::move(command);
}

CVar* Console::registerPluginSetting(PluginRecord& owner, std::string name, std::string defaultValue,
                                     std::string description, bool searchable, bool hasMin, float min, bool hasMax,
                                     float max, bool saveToConfig) {
    const std::string origin = owner.name + " registerCvar";
    if (const std::string refusal = NameRefusal(name, "setting"); !refusal.empty()) {
        core_.output().logError(origin + ": " + refusal);
        return nullptr;
    }
    if (name.empty() || name.find_first_of(" \t\r\n\";") != std::string::npos) {
        core_.output().logError(origin + ": " + QuoteWord(name) + " is no setting name (one word, no quotes or ';')");
        return nullptr;
    }
    if (findCommand(name) != nullptr) {
        core_.output().logError(origin + ": " + QuoteWord(name) + " is already a console command");
        return nullptr;
    }
    CVar* existing = core_.cvars().find(name);
    const std::string firstOwner = existing != nullptr ? core_.loader().nameOf(existing->owner) : std::string();
    if (existing != nullptr && (existing->owner == kHostId || firstOwner != owner.name)) {
        ++owner.takenNames;
        core_.output().logError(origin + ": " + QuoteWord(name) + " belongs to " +
                                (existing->owner == kHostId ? std::string("the host") : firstOwner) +
                                "; its default, limits, description and flags stay as they are");
        return existing;
    }
    bool created = false;
    CVar& cvar = core_.cvars().registerCVar(&owner, name, std::move(defaultValue), std::move(description), searchable,
                                            hasMin, min, hasMax, max, saveToConfig, &created);
    if (created && owner.loading) {
        owner.createdSettings.push_back(name);
    }
    return &cvar;
}

const Command* Console::findCommand(std::string_view name) const {
    const auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

void Console::dropCommandsOf(const PluginRecord* owner) {
    for (auto it = commands_.begin(); it != commands_.end();) {
        it = it->second.owner == owner ? commands_.erase(it) : std::next(it);
    }
}

} // namespace varnex::detail
