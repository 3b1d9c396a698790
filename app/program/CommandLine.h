// SPDX-License-Identifier: MIT
// The command line of the varnex program: its options, and what a bad one gets.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Application.h"
#include "pluginsearch/PluginSearch.h"

namespace varnex::app {

// Reads the command line (argv[0] is the program) into `options`. Returns the exit status when
// the program should end without a run: 0 after --help, --version or --list-plugins (their text
// written to `out`; for --list-plugins 1 when it could not be), 2 for a bad command line (one
// error line in the program's error form, and where to look, written to `err`). Nothing:
// `options` holds the run to make. The plug-in folders come from PluginSearchPath.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, Options& options, std::ostream& out,
                                    std::ostream& err);

// Resolves each output's path (ResolveOutput): one that names the program's standard output
// becomes "-" (the plot keeps its name, for its format, and is written there all the same).
// Returns 2, with one error line on `err`, when two outputs go to standard output, when one goes
// to standard error, or when one goes to standard output and standard error is that same file
// (not a terminal), as the session's lines would be mixed into it. Nothing when the run may go on.
// Looks at the program's descriptors 1 and 2 as they are: called after ParseCommandLine, before
// anything is written.
std::optional<int> ResolveOutputPaths(Options& options, std::ostream& err);

// Why `kind` is none of kOutputKinds, for --show (with the closest offered); empty when it is one.
std::string CheckOutputKind(const std::string& kind);

// Why `text` is no seed for --seed (a whole number from 0 to 2^64-1 in decimal: no sign, no
// blanks, nothing after it); empty when it is one.
std::string CheckSeed(const std::string& text);

} // namespace varnex::app
