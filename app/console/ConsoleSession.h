// SPDX-License-Identifier: MIT
// What the interactive console needs of the run it reads lines for. The program's Application
// is one; the console knows nothing else of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ConsoleCommand.h"
#include "varnex/host/Host.h"

namespace varnex::app {

// Every member is called on the thread that runs the console (the host's game thread).
class ConsoleSession {
public:
    // The run's host; it outlives the console.
    virtual Host& host() = 0;
    // Runs one console line; false when it failed. `origin` names it in error lines.
    virtual bool runLine(const std::string& line, const std::string& origin) = 0;
    // True once the console should read no more lines.
    virtual bool quitRequested() const = 0;
    // Writes the settings file when a saved value changed; called between lines.
    virtual void saveSettingsIfChanged() = 0;
    // False when the run keeps no file of its own state (then neither is the history kept).
    virtual bool settingsFileUsed() const = 0;
    // Where a bare plug-in name is looked up, in order (for completing `plugin load`).
    virtual const std::vector<std::string>& pluginDirs() const = 0;
    // The console's real-time clock is stopped.
    virtual bool paused() const = 0;
    // What the status line shows, and whether it is wanted at all.
    virtual bool statusLineWanted() const = 0;
    virtual const std::vector<std::string>& watchPatterns() const = 0;
    // Whether the prompt is on screen, so that output is printed above it.
    virtual void setPromptShown(bool shown) = 0;
    // The command named `name` whose following words Tab completes; null when none.
    virtual const ConsoleCommand* findCommand(std::string_view name) const = 0;

protected:
    ~ConsoleSession() = default;
};

} // namespace varnex::app
