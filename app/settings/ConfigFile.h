// SPDX-License-Identifier: MIT
// The settings file: console lines `NAME "VALUE"`, one setting per line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FileKind.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/Host.h"

namespace varnex::app {

// Saved values by setting name.
using ConfigValues = std::map<std::string, std::string>;

// A settings file larger than this is refused rather than read: it is not one a host wrote. The
// writer refuses to make a larger one, so that every file it writes is read by the next run.
inline constexpr std::size_t kMaxConfigFileSize = 16 * 1024 * 1024;
// The longest line the reader takes (the console's own limit); the writer refuses a longer one.
inline constexpr std::size_t kMaxConfigLine = kMaxConsoleLine;

// The reader's limits, which the writer applies to what it would write. Why a file of `bytes`
// bytes is refused (it is larger than kMaxConfigFileSize); empty when it is taken.
std::string ConfigFileSizeRefusal(std::size_t bytes);
// Why `line` would not give back exactly `name` and `value` when read (too long, or not read as
// that one setting and its value); empty when it would.
std::string ConfigLineRefusal(const std::string& name, const std::string& value, std::string_view line);

// The default settings file: $XDG_CONFIG_HOME/varnex/config.cfg, else ~/.config/varnex/config.cfg.
// A relative XDG_CONFIG_HOME counts as not set (ConfigHomeWarning says so). Empty when neither
// variable is set (NoDefaultConfigReason then says so).
std::string DefaultConfigPath();
// Why XDG_CONFIG_HOME is ignored (it is a relative path), for one warning; empty when it is not.
std::string ConfigHomeWarning();
// Why there is no default settings file, for the error at start: the variables that are missing.
std::string NoDefaultConfigReason();

// One line of a settings file as read: where it is, and the values it gives (none for a comment,
// a blank line or a line that could not be understood).
struct ConfigLine {
    std::size_t begin = 0; // the first byte of the line (after a byte-order mark)
    std::size_t end = 0;   // one past its last byte, the newline excluded
    std::vector<std::pair<std::string, std::string>> values;
    bool single = false;               // the line is exactly one `NAME VALUE` statement
    std::vector<std::string> problems; // why the line, or a statement in it, gives no value
};

// Splits the text of a settings file into lines (a leading UTF-8 byte-order mark is skipped).
std::vector<ConfigLine> SplitConfigText(std::string_view text);

// Reads the text of a settings file and hands each value to the host, which applies it when its
// setting is registered (at once if it already is). A line that is not `NAME VALUE` is reported as
// a warning about "PATH:LINE" and skipped. Returns the last value given for each name.
ConfigValues ReadConfigText(Host& host, std::string_view text, const std::string& path);

// What a write saves: every setting registered with the save flag, and every value waiting for a
// setting that was not registered in this run (or whose plug-in failed to load), so that nothing
// saved is lost.
ConfigValues SavedValues(const Host& host);
// The line that saves one value, without its newline: the name quoted where needed, the value
// quoted and escaped, so that ReadConfigText gives back exactly this name and text.
std::string RenderConfigLine(const std::string& name, const std::string& value);
// A whole new file for `values`: a comment line, then one line per value, sorted by name.
std::string RenderConfig(const ConfigValues& values);

// RenderConfig(SavedValues(host)).
std::string RenderConfig(const Host& host);

// The values each name was given by a settings file, in order.
using HeldValues = std::map<std::string, std::vector<std::string>>;

// What each saved value would be had this run set none: for a setting registered with the save
// flag, its default with the values `held` gives it applied in order, as the host applies them
// (NormalizeValue: clamped to its limits, or refused); for any other name in `held`, its last
// value.
ConfigValues ValuesIfUnset(const Host& host, const HeldValues& held);

// The text of a settings file into `out`: `current` (split into `lines`) with the lines whose
// index `replaced` names replaced by the line of its name and value, and the lines of `appended`
// (sorted by name, the order of one name kept) added at the end; a new file (a comment line
// first) when `current` is empty. Returns empty, else why the next run would refuse the result:
// a new line ConfigLineRefusal refuses, or a file ConfigFileSizeRefusal refuses (which setting,
// how large, the limit).
std::string RenderEdit(const std::string& current, const std::vector<ConfigLine>& lines,
                       const std::map<std::size_t, std::pair<std::string, std::string>>& replaced,
                       std::vector<std::pair<std::string, std::string>> appended, std::string& out);

// One read or one write of `path` with the rules of ConfigFile, for callers that hold no
// ConfigFile (the validator): ReadConfig returns false when the file exists but cannot be read;
// WriteConfig always writes, and the file then holds exactly RenderConfig(host).
bool ReadConfig(Host& host, const std::string& path);
bool WriteConfig(Host& host, const std::string& path);

// The settings file of one run.
class ConfigFile {
public:
    // A relative `path` is taken from the working folder now, so that a later change of folder
    // (by a plug-in) does not move the file. Messages name the path as given.
    explicit ConfigFile(std::string path);

    // Reads the file at start. A missing file is no error (nothing is saved yet). Anything but a
    // regular file (after following symbolic links), a file that cannot be read, or one larger
    // than kMaxConfigFileSize is an error line naming the path and the reason; so is a folder in
    // which the file could not be written (one that is a link to nothing included). It then
    // returns false, and the file is never written by this run.
    bool read(Host& host);

    // Saves SavedValues by editing the file's lines: a value this run set replaces the line that
    // gave it (or is appended), a value it did not set stays as the file holds it, byte for byte,
    // and every other line stays. Writes when the file does not hold what this run must save, or
    // always when `always`. The file is read again under the writers' lock first: when it changed
    // since this run read it, a warning says so and its new lines are the ones kept. A file or a
    // line the next run would refuse (kMaxConfigFileSize, kMaxConfigLine) is not written.
    // The write is atomic: a unique new file in the same folder (temporary files that dead writers
    // left there are removed first), flushed to disk, given the old file's mode and owner (a new
    // file 0600, new folders 0700, whatever the umask), renamed over the old one (a symbolic link
    // is followed: the file it names is replaced and the link stays), then the folder is flushed.
    // Writers of one file take turns through a lock on PATH.lock. On failure writes an error line
    // and returns false; the old file is untouched.
    bool write(Host& host, bool always);

    // Once the plug-ins of the start are loaded: a warning "PATH:LINE" for each name the file
    // gives a value to that no setting is named (at the last line that gives it), with
    // the closest setting name when one is near. Such a line stays in the file. Past
    // kMaxUnknownWarnings names, one line says how many more there are.
    void warnUnknownNames(Host& host) const;
    static constexpr std::size_t kMaxUnknownWarnings = 20;

    const std::string& path() const { return path_; }

private:
    friend bool WriteConfig(Host& host, const std::string& path);
    struct Edit;
    bool writable(Host& host) const;
    bool plan(Host& host, const std::string& current, bool always, Edit& edit) const;
    bool replace(Host& host, const std::string& target, const std::string& text);

    std::string path_;     // as given, for messages
    std::string absolute_; // the same, from the working folder at start
    // Whether this run may write the file: it was read at start (or was not there).
    bool writeAllowed_ = false;
    // Every value is this run's, and the file's text is not kept (WriteConfig).
    bool replaceWhole_ = false;
    // The file as this run last read or wrote it.
    bool existed_ = false;
    std::string text_;
    // The values each name was given by the file at start, in order.
    HeldValues heldAtStart_;
    // The names this run has written values of its own for: from then on it saves whatever value
    // they hold (set back to the default included).
    std::set<std::string> written_;
};

} // namespace varnex::app
