// SPDX-License-Identifier: MIT
// The varnex program's run from its command line to its exit status.
#pragma once

namespace varnex::app {

// Parses the command line, installs the signal handlers, runs the session and ends the process
// with its exit status (never returns once a session ran; returns the status of a command line
// that asked for no session, such as --help or an error). [main thread, once]
int ProgramMain(int argc, char** argv);

} // namespace varnex::app
