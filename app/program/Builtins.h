// SPDX-License-Identifier: MIT
// The program's built-in console commands, as one table: the handlers run them, `help` and the
// usage errors print them, and Tab completion reads what each one's words complete to.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/ConsoleCommand.h"

namespace varnex::app {

class Application;

// Runs the command's words (its name first); false when it failed, after writing its own error
// line that names `origin`.
using BuiltinHandler = bool (Application::*)(const std::vector<std::string>& words, const std::string& origin);

// A console command with its handler; null in the rows of the host's game commands, which the
// host runs.
struct Builtin : ConsoleCommand {
    BuiltinHandler handler;
};

// Every built-in, in the order `help` lists them. The table lives as long as the program.
std::span<const Builtin> BuiltinTable();

// The built-in named `name`; null when there is none.
const Builtin* FindBuiltin(std::string_view name);

} // namespace varnex::app
