// The settings file: console lines `NAME "VALUE"`, one setting per line.
#pragma once

#include <string>
#include <vector>

#include "varnex/host/Host.h"

namespace varnex::app {

// The default settings file: $XDG_CONFIG_HOME/varnex/config.cfg, else ~/.config/varnex/config.cfg.
// Empty when neither variable is set.
std::string DefaultConfigPath();

// Reads the file and hands each value to the host, which applies it when its setting is
// registered (at once if it already is). A line that is not `NAME VALUE` is reported as
// "error: FILE:LINE: reason" and skipped. A missing file is no error: there is nothing saved yet.
// Returns false when the file exists but cannot be read.
bool ReadConfig(Host& host, const std::string& path);
// The same for the text of a settings file; `path` names it in error lines.
void ReadConfigText(Host& host, const std::string& text, const std::string& path);

// What WriteConfig writes: every setting registered with the save flag, and every saved value
// whose setting was not registered in this run (so that nothing saved is lost), sorted by name.
std::string RenderConfig(const Host& host);

// Writes RenderConfig atomically: a new file beside the old one, flushed to disk, then renamed
// over it, so that a crash mid-write leaves the previous file whole. Creates the folder if
// needed. On failure writes an error line and returns false; the old file is untouched.
bool WriteConfig(Host& host, const std::string& path);

} // namespace varnex::app
