// SPDX-License-Identifier: MIT
// How the varnex program hears signals. A signal never ends the program in the middle of a frame:
// the handlers only record it, and the run stops at the next frame boundary the normal way
// (plug-ins unloaded, settings saved, outputs finished).
#pragma once

#include <termios.h>

namespace varnex::app {

// Installs the handlers, once, before any plug-in loads. SIGINT, SIGTERM, SIGHUP and SIGQUIT are recorded
// for StopSignal(); a second one of them while the first is still being handled ends the process
// at once with that signal's default action. SIGPIPE and SIGXFSZ are ignored, so that a closed
// pipe or a file size limit is an ordinary write error that the program reports. SIGTSTP, SIGCONT
// and SIGWINCH get handlers too (see SetInteractiveTerminal); no disposition changes after this.
// The handlers restart interrupted system calls (SA_RESTART), so that a write blocked on a full
// pipe goes on after a signal instead of failing; whoever waits for input waits in poll() on
// SignalWakeFd() as well, so that a signal still ends the wait. [main thread, at start]
void InstallSignalHandlers();

// The signal that asked the run to stop, or 0. [any time; async-signal-safe read]
int StopSignal();

// What Ctrl-C (SIGINT) means right now.
enum class InterruptMode {
    StopRun,  // it stops the run (the default)
    DropLine, // the console's prompt: it drops the line being typed (TakeInterrupt)
    StopLine, // a console line runs: it stops that line at the next frame (LineInterrupted);
              // a second one before the line ended stops the run
};
void SetInterruptMode(InterruptMode mode);
// True once for each SIGINT recorded in DropLine or StopLine mode.
bool TakeInterrupt();
// True from a SIGINT in StopLine mode until TakeInterrupt() or the next SetInterruptMode().
bool LineInterrupted();

// The interactive terminal: while it is set, Ctrl-Z (SIGTSTP) puts back `shellMode` before the
// process stops, and after it goes on (SIGCONT, in the foreground) the mode the editor had is
// set again; `beforeStop` (written to the terminal as it is, before the mode changes) lets the
// screen be left tidy. Both are copied. fd -1 clears it. [main thread]
void SetInteractiveTerminal(int fd, const termios* shellMode, const char* beforeStop);
// True once after the process went on after a stop, or after the window changed size: the
// console redraws what it shows.
bool TakeContinued();
bool TakeResized();

// A descriptor that becomes readable when any handled signal arrives, for poll() loops that wait
// for input; DrainSignalWake() empties it. -1 before InstallSignalHandlers().
int SignalWakeFd();
void DrainSignalWake();

// The exit status for a run stopped by `signal`: 128 + its number, as shells report it.
constexpr int SignalExitStatus(int signal) { return 128 + signal; }

} // namespace varnex::app
