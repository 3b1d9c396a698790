// The program's built-in console commands, as one table: the handlers run them, `help` and the
// usage errors print them, and Tab completion reads what each one's words complete to.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnex::app {

class Application;

// What the word after a built-in's name completes to in the interactive console.
enum class BuiltinArgument {
    None,           // nothing
    Name,           // a command or setting name (help)
    SettingPattern, // a setting name as a pattern (cvarlist)
    CommandPattern, // a command name as a pattern (cmdlist)
    File,           // a file or folder name (exec)
    PluginVerb,     // one of `words`; after `load` a file or plug-in name, after `unload|reload` a loaded plug-in
    InputAxis,      // the SDK's axis names and `words`
};

// Runs the command's words (its name first); false when it failed, after writing its own error
// line that names `origin`.
using BuiltinHandler = bool (Application::*)(const std::vector<std::string>& words, const std::string& origin);

struct Builtin {
    const char* name;
    // Null in the rows of the host's game commands, whose usage and description are the host's
    // (Host::gameCommands), and which have no handler here.
    const char* usage;       // printed by `help` and after "usage: " when the words do not fit
    const char* description; // the command's description in the host's command list
    BuiltinArgument argument;
    const char* words; // the fixed words that may follow the name, separated by blanks; may be empty
    BuiltinHandler handler;
};

// Every built-in, in the order `help` lists them. The table lives as long as the program.
std::span<const Builtin> BuiltinTable();

// The built-in named `name`; null when there is none.
const Builtin* FindBuiltin(std::string_view name);

// The blank-separated words of `Builtin::words`, in their order.
std::vector<std::string> BuiltinWords(const Builtin& builtin);

} // namespace varnex::app
