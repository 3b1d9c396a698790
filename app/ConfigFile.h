// The settings file: console lines `NAME "VALUE"`, one setting per line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "varnex/host/Host.h"

namespace varnex::app {

// What a file that is not a regular one is, for error lines ("a folder", "a FIFO", ...).
const char* FileKindName(mode_t mode);

// Saved values by setting name.
using ConfigValues = std::map<std::string, std::string>;

// A settings file larger than this is refused rather than read: it is not one a host wrote.
inline constexpr std::size_t kMaxConfigFileSize = 16 * 1024 * 1024;

// The default settings file: $XDG_CONFIG_HOME/varnex/config.cfg, else ~/.config/varnex/config.cfg.
// Empty when neither variable is set.
std::string DefaultConfigPath();

// Reads the text of a settings file (a leading UTF-8 byte-order mark is skipped) and hands each
// value to the host, which applies it when its setting is registered (at once if it already is).
// A line that is not `NAME VALUE` is reported as an error about "PATH:LINE" and skipped. Returns
// the last value given for each name.
ConfigValues ReadConfigText(Host& host, std::string_view text, const std::string& path);

// What a write saves: every setting registered with the save flag, and every value waiting for a
// setting that was not registered in this run (or whose plug-in failed to load), so that nothing
// saved is lost.
ConfigValues SavedValues(const Host& host);
// The file text for `values`, sorted by name. Names and values are quoted where needed and
// escaped, so that ReadConfigText gives back exactly these names and texts.
std::string RenderConfig(const ConfigValues& values);

// RenderConfig(SavedValues(host)).
std::string RenderConfig(const Host& host);

// One read or one write of `path` with the rules of ConfigFile, for callers that hold no
// ConfigFile (the validator): ReadConfig returns false when the file exists but cannot be read;
// WriteConfig always writes.
bool ReadConfig(Host& host, const std::string& path);
bool WriteConfig(Host& host, const std::string& path);

// The settings file of one run.
class ConfigFile {
public:
    explicit ConfigFile(std::string path) : path_(std::move(path)) {}

    // Reads the file at start. A missing file is no error (nothing is saved yet). Anything but a
    // regular file (after following symbolic links), a file that cannot be read, or one larger
    // than kMaxConfigFileSize is an error line naming the path and the reason; so is a folder in
    // which the file could not be written. It then returns false, and the file is never written
    // by this run.
    bool read(Host& host);

    // Writes SavedValues when they differ from what the file holds (a setting it does not name
    // yet differs only when it is off its default), or always when `always`.
    // The write is atomic: a unique new file in the same folder, flushed to disk, given the old
    // file's mode and owner, renamed over the old one (a symbolic link is followed: the file it
    // names is replaced and the link stays), then the folder is flushed. Writers of one file take
    // turns through a lock on PATH.lock. On failure writes an error line and returns false; the
    // old file is untouched.
    bool write(Host& host, bool always);

    const std::string& path() const { return path_; }

private:
    friend bool WriteConfig(Host& host, const std::string& path);
    bool differs(const Host& host, const ConfigValues& values) const;
    bool writable(Host& host) const;

    std::string path_;
    bool readable_ = false;
    ConfigValues onDisk_;
};

} // namespace varnex::app
