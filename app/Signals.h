// How the varnex program hears signals. A signal never ends the program in the middle of a frame:
// the handlers only record it, and the run stops at the next frame boundary the normal way
// (plug-ins unloaded, settings saved, outputs finished).
#pragma once

namespace varnex::app {

// Installs the handlers, once, before any plug-in loads. SIGINT, SIGTERM and SIGHUP are recorded
// for StopSignal(); a second one of them while the first is still being handled ends the process
// at once with that signal's default action. SIGPIPE and SIGXFSZ are ignored, so that a closed
// pipe or a file size limit is an ordinary write error that the program reports.
// [main thread, at start]
void InstallSignalHandlers();

// The signal that asked the run to stop, or 0. [any time; async-signal-safe read]
int StopSignal();

// In the interactive console, Ctrl-C drops the line being typed instead of ending the session.
// While this is on, SIGINT is recorded for TakeInterrupt() and not for StopSignal().
void SetInterruptDropsLine(bool on);
// True once for each SIGINT recorded while SetInterruptDropsLine(true) was in force.
bool TakeInterrupt();

// A descriptor that becomes readable when any handled signal arrives, for poll() loops that wait
// for input; DrainSignalWake() empties it. -1 before InstallSignalHandlers().
int SignalWakeFd();
void DrainSignalWake();

// The exit status for a run stopped by `signal`: 128 + its number, as shells report it.
constexpr int SignalExitStatus(int signal) { return 128 + signal; }

} // namespace varnex::app
