// SPDX-License-Identifier: MIT
// A setting described in words: its kind and limits from the host, and its values' meanings from
// its plug-in's values file, parsed line by line within fixed bounds.
#include "SettingMeanings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "FileKind.h"
#include "output/TextOutput.h"
#include "varnex/host/SettingValue.h"
#include "varnex/host/ValueText.h"

namespace varnex::app {
namespace {

// Only space and tab count as blanks here, so any other byte, a stray control character included,
// stays part of a word.
bool IsBlankByte(char c) { return c == ' ' || c == '\t'; }

// The next word of `line` from `at` on (blanks before it skipped), `at` left after it.
std::string_view NextWord(std::string_view line, std::size_t& at) {
    // A call at or past the end of `line` returns an empty view and leaves `at` where it is; for
    // "speed 2 fast" the first call gives "speed" with `at` at 5, the next gives "2" with `at` at
    // 7.
    while (at < line.size() && IsBlankByte(line[at])) {
        ++at;
    }
    const std::size_t start = at;
    while (at < line.size() && !IsBlankByte(line[at])) {
        ++at;
    }
    return line.substr(start, at - start);
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlankByte(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlankByte(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Why the line's value and meaning cannot be shown for `setting`; empty when they can.
std::string LineProblem(const SettingInfo& setting, std::string_view value, std::string_view meaning,
                        const std::set<std::string>& seen) {
    // The checks run in this order, so a line with several faults reports only the first; a value
    // is taken only when the setting accepts it unclamped and its normalized text equals the
    // written text byte for byte.
    if (value.empty()) {
        return "no value";
    }
    const NormalizedValue kept = NormalizeValue(setting, value);
    if (!kept.accepted() || kept.clamped || kept.text != value) {
        return "\"" + TerminalText(value) + "\" is not a value " + setting.name + " keeps as written" +
               (kept.accepted() ? " (it keeps \"" + kept.text + "\")" : "");
    }
    // `seen` holds only values already accepted, so the first good line for a value wins and each
    // later one is reported.
    if (seen.count(std::string(value)) != 0) {
        return "the value " + std::string(value) + " a second time";
    }
    if (meaning.empty()) {
        return "no meaning after the value";
    }
    // The meaning must pass through TerminalText unchanged, so it is shown exactly as written.
    if (TerminalText(meaning) != meaning) {
        return "its meaning holds a control character, a deceptive character or bytes that are no UTF-8";
    }
    return {};
}

// The limits of `setting` in words: " from A to B", " from A up", " up to B" or nothing.
std::string LimitWords(const SettingInfo& setting) {
    // With only a maximum of B this gives " up to B"; with neither limit, an empty string, so
    // callers can append it unconditionally.
    if (setting.hasMin && setting.hasMax) {
        return " from " + FormatNumber(setting.min) + " to " + FormatNumber(setting.max);
    }
    if (setting.hasMin) {
        return " from " + FormatNumber(setting.min) + " up";
    }
    return setting.hasMax ? " up to " + FormatNumber(setting.max) : "";
}

// Nothing comes back both for a host setting and for an owner id that no loaded plug-in has;
// callers tell these apart by comparing with kHostId.
std::optional<PluginInfo> Owner(const Host& host, const SettingInfo& setting) {
    if (setting.owner == kHostId) {
        return std::nullopt;
    }
    for (const PluginInfo& plugin : host.plugins()) {
        if (plugin.id == setting.owner) {
            return plugin;
        }
    }
    return std::nullopt;
}

// The whole text of the values file at `path`, or nothing with `problem` set (empty when there is
// simply no file).
std::optional<std::string> ReadValuesFile(const std::string& path, std::string& problem) {
    struct stat info {};
    // A missing file or missing folder leaves `problem` empty: having no values file is not an
    // error.
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            problem = path + ": cannot be read: " + std::strerror(errno);
        }
        return std::nullopt;
    }
    // Looked at before the open (opening a device may do something) and again on the open file.
    if (!S_ISREG(info.st_mode)) {
        problem = path + ": it is " + FileKindName(info.st_mode) + ", not a regular file; not read";
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from waiting if the path became a FIFO after the stat; the fstat
    // below then refuses anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem = path + ": cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = path + ": not a regular file once opened; not read";
    } else {
        char buffer[8192];
        ssize_t got = 0;
        // Reading stops once the text passes the limit, so at most the limit plus one buffer is
        // held; a file of exactly the limit is read to its end and accepted.
        while (text.size() <= kMaxValuesFileBytes && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        if (got < 0) {
            problem = path + ": cannot be read: " + std::strerror(errno);
        } else if (text.size() > kMaxValuesFileBytes) {
            // The figure is whole KiB, rounded down by integer division.
            problem = path + ": larger than " + std::to_string(kMaxValuesFileBytes / 1024) + " KiB; not read";
        }
    }
    ::close(fd);
    if (!problem.empty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

// "/p/libfoo.so" gives "/p/libfoo.values"; a name that is only ".so" or lacks that ending gives an
// empty path, which callers take as no values file.
std::string ValuesFilePath(const std::string& libraryPath) {
    const std::size_t slash = libraryPath.rfind('/');
    const std::string_view name = std::string_view(libraryPath).substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() <= 3 || !name.ends_with(".so")) {
        return {};
    }
    return libraryPath.substr(0, libraryPath.size() - 3) + ".values";
}

SettingMeanings ParseSettingMeanings(std::string_view text, const SettingInfo& setting, const std::string& file) {
    SettingMeanings meanings;
    std::set<std::string> seen;
    std::size_t number = 0;
    // Lines are numbered from 1 and every line is counted, other settings' too, so the numbers in
    // problems match the file; a final line feed adds no empty line.
    for (std::size_t start = 0; start < text.size();) {
        // find() returns npos for a last line without a line feed; the min() turns it into the
        // text's end.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::size_t at = 0;
        const std::string_view name = NextWord(line, at);
        // The first word must equal the setting's name exactly; only such lines are checked or
        // reported.
        if (name != setting.name) {
            continue; // another setting's line, a comment or a blank line
        }
        const std::string where = file + " line " + std::to_string(number) + ": ";
        if (line.size() > kMaxValuesLineBytes) {
            meanings.problems.push_back(where + "longer than " + std::to_string(kMaxValuesLineBytes) + " bytes");
            continue;
        }
        // The cap is checked before the line is validated, so any line past it is reported as
        // surplus whatever its faults.
        if (meanings.values.size() == kMaxValuesPerSetting) {
            meanings.problems.push_back(where + "more than " + std::to_string(kMaxValuesPerSetting) + " values of " + setting.name);
            continue;
        }
        const std::string_view value = NextWord(line, at);
        const std::string_view meaning = Trimmed(line.substr(at));
        if (const std::string problem = LineProblem(setting, value, meaning, seen); !problem.empty()) {
            meanings.problems.push_back(where + problem);
            continue;
        }
        seen.insert(std::string(value));
        meanings.values.push_back({std::string(value), std::string(meaning)});
    }
    return meanings;
}

// Host settings, settings whose owner is not loaded, and libraries not named *.so yield no
// meanings and no problems.
SettingMeanings ReadSettingMeanings(const Host& host, const SettingInfo& setting) {
    const std::optional<PluginInfo> owner = Owner(host, setting);
    const std::string path = owner ? ValuesFilePath(owner->path) : std::string();
    if (path.empty()) {
        return {};
    }
    std::string problem;
    const std::optional<std::string> text = ReadValuesFile(path, problem);
    if (!text) {
        SettingMeanings none;
        if (!problem.empty()) {
            // The message embeds the path and possibly an error text, so it goes through
            // TerminalText before it is kept.
            none.problems.push_back(TerminalText(problem));
        }
        return none;
    }
    return ParseSettingMeanings(*text, setting, TerminalText(path));
}

// For a saved Number with both limits from a found plug-in "x" this gives "a number from A to B,
// saved in the settings file, registered by x"; an owner that is neither found nor the host adds
// no owner words.
std::string SettingKindText(const Host& host, const SettingInfo& setting) {
    std::string text;
    switch (setting.kind()) {
    case SettingKind::Number:
        text = "a number" + LimitWords(setting);
        break;
    case SettingKind::Range:
        text = "a range \"(LOW, HIGH)\" or one number";
        if (const std::string limits = LimitWords(setting); !limits.empty()) {
            text += ", each" + limits;
        }
        break;
    case SettingKind::Text:
        text = "a text";
        break;
    }
    text += setting.saveToConfig ? ", saved in the settings file" : ", not saved between runs";
    const std::optional<PluginInfo> owner = Owner(host, setting);
    if (owner) {
        text += ", registered by " + owner->name;
    } else if (setting.owner == kHostId) {
        text += ", the host's own";
    }
    return text;
}

} // namespace varnex::app
