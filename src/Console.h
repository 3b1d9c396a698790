// SPDX-License-Identifier: MIT
// The console: the command table, the rules for names, and running console lines.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "varnex/CVarManagerWrapper.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/Host.h"

namespace varnex {

class HostCore;

namespace detail {

class CVar;
struct PluginRecord;

struct Command {
    std::string name;
    std::string usage; // host commands that have one: "name ARGS..."
    std::string description;
    unsigned char permissions = 0;
    PluginRecord* owner = nullptr; // null: a host command
    CVarManagerWrapper::NotifierCallback pluginCallback;
    HostCommandHandler hostHandler;
};

class Console {
public:
    // `core` must outlive the console.
    explicit Console(HostCore& core) : core_(core) {}

    // Runs a console line (see Host::execute).
    bool execute(std::string_view line, const std::string& origin);

    // Adds or replaces a host command. Plug-ins cannot take its name.
    void registerHostCommand(std::string name, std::string usage, std::string description, HostCommandHandler handler);
    // registerNotifier of `owner`: refused with an error line when the name is no command name
    // (or longer than kMaxNameBytes), is a setting, or is a command of the host or another plug-in.
    void registerPluginCommand(PluginRecord* owner, std::string name, CVarManagerWrapper::NotifierCallback callback,
                               std::string description, unsigned char permissions);
    // registerCvar of `owner`: null (and an error line) when the name is no setting name (longer
    // than kMaxNameBytes included) or a command's; the existing setting, unchanged (an error
    // line, and the owner's takenNames counted), when the host or another plug-in registered it
    // first. Why: a plug-in that redefines another's setting would take away its limits for good,
    // and it would be saved under that flag. A plug-in owns its settings by its name, so they are
    // its again after a reload.
    CVar* registerPluginSetting(PluginRecord& owner, std::string name, std::string defaultValue, std::string description,
                                bool searchable, bool hasMin, float min, bool hasMax, float max, bool saveToConfig);

    // Null when no command has that name; valid until the table changes.
    const Command* findCommand(std::string_view name) const;
    // Every command, by name.
    const std::map<std::string, Command, std::less<>>& commands() const { return commands_; }
    // Takes out every command of `owner`. Not from inside that command.
    void dropCommandsOf(const PluginRecord* owner);
    // See Host::suggestName.
    std::string suggestName(std::string_view name) const;

private:
    bool executeStatement(const Statement& words, const std::string& origin);
    void showSetting(const CVar& cvar);

    HostCore& core_;
    std::map<std::string, Command, std::less<>> commands_;
    int executeDepth_ = 0;
};

} // namespace detail
} // namespace varnex
