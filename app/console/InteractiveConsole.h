// SPDX-License-Identifier: MIT
// The interactive console: line editing, history and completion (libedit), with the game clock
// running in real time while the person types.
#pragma once

namespace varnex::app {

class ConsoleSession;

// Reads console lines from the terminal until end of input or `quit`. Between keystrokes the host
// runs frames at 120 per second of wall time unless `pause` stopped the clock.
void RunInteractive(ConsoleSession& session);

// Clears the row of the prompt, before output is printed there; RedrawPrompt() draws the prompt
// and the line being typed again below it. Both do nothing outside the console.
void HidePrompt();
void RedrawPrompt();

} // namespace varnex::app
