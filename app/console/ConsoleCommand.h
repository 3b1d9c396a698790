// SPDX-License-Identifier: MIT
// What the console knows of a command when it completes the words after it: its name, how it is
// used, and what kind of word follows. The program's built-in table (program/Builtins.h) is made
// of these rows; the console never runs a command itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnex::app {

// What the word after a command's name completes to in the interactive console.
enum class BuiltinArgument {
    None,           // nothing
    Name,           // a command or setting name (help)
    SettingPattern, // a setting name as a pattern (cvarlist)
    CommandPattern, // a command name as a pattern (cmdlist)
    File,           // a file or folder name (exec)
    PluginVerb,     // one of `words`; after `load` a file or plug-in name, after `unload|reload` a loaded plug-in
    InputAxis,      // the SDK's axis names and `words`
};

struct ConsoleCommand {
    const char* name;
    // Null in the rows of the host's game commands, whose usage and description are the host's
    // (Host::gameCommands).
    const char* usage;       // printed by `help` and after "usage: " when the words do not fit
    const char* description; // the command's description in the host's command list
    BuiltinArgument argument;
    const char* words; // the fixed words that may follow the name, separated by blanks; may be empty
};

// The blank-separated words of `ConsoleCommand::words`, in their order.
std::vector<std::string> BuiltinWords(const ConsoleCommand& command);

// Finds the command named `name`; null when the console knows none by that name. What it returns
// lives as long as the program.
using CommandFinder = std::function<const ConsoleCommand*(std::string_view name)>;

} // namespace varnex::app
