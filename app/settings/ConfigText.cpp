// SPDX-License-Identifier: MIT
// The text of the settings file: its lines as read, the lines a write gives, and what a run saves.
#include <algorithm>

#include "ConfigFile.h"
#include "varnex/host/SettingValue.h"

namespace varnex::app {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The comment line every new file starts with. RenderConfig puts it first, and so does RenderEdit
// when `current` is empty. Its newline makes the first setting start on a line of its own.
constexpr const char* kHeader = "// varnex settings: written on exit and by writeconfig, read at start\n";
// Longer names are shortened in error lines.
constexpr std::size_t kShownNameBytes = 60;

// A setting's name for an error line: quoted where needed, a long one cut short.
std::string ShownName(const std::string& name) {
    // Example: a 100-byte name is shown as its first 60 bytes quoted, then "... (a name of 100
    // bytes)". A shorter name is shown bare when it is a bare word, else quoted.
    return name.size() > kShownNameBytes
               ? QuoteWord(name.substr(0, kShownNameBytes)) + "... (a name of " + std::to_string(name.size()) + " bytes)"
               : IsBareWord(name) ? name : QuoteWord(name);
}

// Names longer than this get no suggestion: comparing costs the product of the two lengths.
constexpr std::size_t kMaxSuggestedNameBytes = 256;

} // namespace

// Only a file strictly larger than the limit is refused, so one of exactly kMaxConfigFileSize
// bytes is taken. The message gives the limit in whole MiB, here 16.
std::string ConfigFileSizeRefusal(std::size_t bytes) {
    return bytes > kMaxConfigFileSize ? "it is larger than " + std::to_string(kMaxConfigFileSize / (1024 * 1024)) + " MiB"
                                      : std::string();
}

std::string ConfigLineRefusal(const std::string& name, const std::string& value, std::string_view line) {
    // Length is checked before parsing, so an overlong line is refused without being parsed.
    if (line.size() > kMaxConfigLine) {
        return "the line of " + ShownName(name) + " would be " + std::to_string(line.size()) + " bytes, more than the " +
               std::to_string(kMaxConfigLine) + " bytes a line of it may hold";
    }
    // The line is parsed as the reader will parse it. It is taken only when it gives back exactly
    // one statement of two words, equal byte for byte to `name` and `value`.
    const ParsedLine parsed = ParseConsoleLine(line);
    if (parsed.error.empty() && parsed.statements.size() == 1 && parsed.statements[0].size() == 2 &&
        parsed.statements[0][0] == name && parsed.statements[0][1] == value) {
        return {};
    }
    return "the line of " + ShownName(name) + " would not be read back as it was written" +
           (parsed.error.empty() ? std::string() : " (" + parsed.error + ")");
}

void ConfigFile::warnUnknownNames(Host& host) const {
    // Names the host still holds as pending are the ones no registered setting took. Those are the
    // names this method warns about.
    std::set<std::string, std::less<>> waiting;
    for (const auto& [name, value] : host.pendingValues()) {
        waiting.insert(name);
    }
    std::map<std::string, std::size_t, std::less<>> lastLine; // each unknown name's last line, from 1
    std::size_t number = 0;
    // Lines are numbered from 1 in the order SplitConfigText gives them, the same count
    // ReadConfigText uses for "PATH:LINE". A later line giving the same name overwrites the
    // number.
    for (const ConfigLine& line : SplitConfigText(text_)) {
        ++number;
        for (const auto& value : line.values) {
            if (waiting.count(value.first) != 0) {
                lastLine[value.first] = number;
            }
        }
    }
    std::vector<std::pair<std::size_t, std::string>> byLine;
    for (const auto& [name, line] : lastLine) {
        byLine.emplace_back(line, name);
    }
    // Sorting the pairs of (line, name) orders the warnings by their place in the file. Only the
    // first kMaxUnknownWarnings of them are written.
    std::sort(byLine.begin(), byLine.end());
    for (std::size_t i = 0; i < byLine.size() && i < kMaxUnknownWarnings; ++i) {
        const std::string& name = byLine[i].second;
        std::string suggestion = name.size() <= kMaxSuggestedNameBytes ? host.suggestName(name) : std::string();
        // A suggestion with quotes holds the suggested name between its first and last double
        // quote. When that name is no setting, the whole suggestion is dropped. A suggestion
        // without quotes is kept as it is.
        const std::size_t quote = suggestion.find('"');
        if (quote != std::string::npos) {
            // Only a setting is a suggestion for a line of the settings file, not a command.
            const std::string suggested = suggestion.substr(quote + 1, suggestion.rfind('"') - quote - 1);
            if (!host.setting(suggested)) {
                suggestion.clear();
            }
        }
        host.logWarning(path_ + ":" + std::to_string(byLine[i].first),
                        "no setting is named " + ShownName(name) + " (the plug-ins loaded at start register none of that name); "
                        "the line stays in the file" + suggestion);
    }
    if (byLine.size() > kMaxUnknownWarnings) {
        host.logWarning(path_, std::to_string(byLine.size() - kMaxUnknownWarnings) +
                                   " more names that no setting has; their lines stay in the file too");
    }
}

ConfigValues ValuesIfUnset(const Host& host, const HeldValues& held) {
    ConfigValues unset;
    // Every held name first gets its last held value. Settings registered with the save flag then
    // overwrite theirs with the replay below.
    for (const auto& [name, values] : held) {
        unset[name] = values.back();
    }
    for (const SettingInfo& setting : host.settings()) {
        if (!setting.saveToConfig) {
            continue;
        }
        // As the store does: the default (held to the limits) first, then each held value in
        // order, a refused one leaving the value before it.
        const NormalizedValue start = NormalizeValue(setting, setting.defaultValue);
        // A default that NormalizeValue refuses is used raw as the starting value.
        std::string value = start.accepted() ? start.text : setting.defaultValue;
        if (const auto values = held.find(setting.name); values != held.end()) {
            for (const std::string& given : values->second) {
                // Example: for held values "a" then "b", where "b" is refused, the result is the
                // normalized text of "a".
                if (NormalizedValue kept = NormalizeValue(setting, given); kept.accepted()) {
                    value = std::move(kept.text);
                }
            }
        }
        unset[setting.name] = std::move(value);
    }
    return unset;
}

std::vector<ConfigLine> SplitConfigText(std::string_view text) {
    std::vector<ConfigLine> lines;
    // A byte-order mark is skipped only at the very start. Every begin and end stays an offset
    // into the whole `text`, which RenderEdit relies on when it copies `current` around them.
    std::size_t at = text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        ConfigLine line;
        line.begin = at;
        line.end = newline == std::string_view::npos ? text.size() : newline;
        // A last line with no newline ends at the text's end. A trailing newline adds no empty
        // line, because the loop stops once `at` reaches the size. Empty text gives no lines at
        // all.
        at = newline == std::string_view::npos ? text.size() : newline + 1;
        const ParsedLine parsed = ParseConsoleLine(text.substr(line.begin, line.end - line.begin));
        if (!parsed.error.empty()) {
            line.problems.push_back(parsed.error + "; line skipped");
        }
        for (const Statement& statement : parsed.statements) {
            // A statement that is not two words is a problem, but the line's other statements
            // still give their values.
            if (statement.size() != 2) {
                line.problems.emplace_back("expected a setting and its value, as in some_setting \"1\"; line skipped");
                continue;
            }
            line.values.emplace_back(statement[0], statement[1]);
        }
        // Only a line of one two-word statement is single. plan replaces only such a line in
        // place; a new value for a name on any other line is appended.
        line.single = parsed.statements.size() == 1 && line.values.size() == 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

ConfigValues ReadConfigText(Host& host, std::string_view text, const std::string& path) {
    ConfigValues values;
    int number = 0;
    for (const ConfigLine& line : SplitConfigText(text)) {
        const std::string origin = path + ":" + std::to_string(++number);
        for (const std::string& problem : line.problems) {
            host.logWarning(origin, problem);
        }
        for (const auto& [name, value] : line.values) {
            // The map keeps the last value of each name. Values reach the host in file order, so a
            // later line overrides an earlier one.
            values[name] = value;
            host.setPendingValue(name, value, origin);
        }
    }
    return values;
}

ConfigValues SavedValues(const Host& host) {
    ConfigValues values;
    // Pending values come first. Each registered setting then overwrites its own value when it has
    // the save flag, or is erased even though the file held a value for it.
    for (const auto& [name, value] : host.pendingValues()) {
        values[name] = value;
    }
    for (const SettingInfo& setting : host.settings()) {
        if (setting.saveToConfig) {
            values[setting.name] = setting.value;
        } else {
            values.erase(setting.name);
        }
    }
    return values;
}

std::string RenderConfigLine(const std::string& name, const std::string& value) {
    // The value is always quoted. The name is quoted only when it is not a bare word.
    return (IsBareWord(name) ? name : QuoteWord(name)) + ' ' + QuoteWord(value);
}

std::string RenderConfig(const ConfigValues& values) {
    std::string out = kHeader;
    for (const auto& [name, value] : values) {
        out += RenderConfigLine(name, value);
        out += '\n';
    }
    return out;
}

std::string RenderConfig(const Host& host) { return RenderConfig(SavedValues(host)); }

std::string RenderEdit(const std::string& current, const std::vector<ConfigLine>& lines,
                       const std::map<std::size_t, std::pair<std::string, std::string>>& replaced,
                       std::vector<std::pair<std::string, std::string>> appended, std::string& out) {
    std::string largestName;
    std::size_t largest = 0;
    std::string refused; // the first new line the reader would not give back
    const auto check = [&](const std::string& name, const std::string& value, const std::string& line) {
        // Once the file is too large it is refused anyway: the lines after need no reading.
        if (refused.empty() && (line.size() > kMaxConfigLine || out.size() <= kMaxConfigFileSize)) {
            refused = ConfigLineRefusal(name, value, line);
        }
        if (line.size() > largest) {
            largest = line.size();
            largestName = name;
        }
    };
    // An empty `current`, meaning a missing file or a whole replacement, makes a new file that
    // starts with the header.
    out = current.empty() ? std::string(kHeader) : std::string();
    std::size_t at = 0;
    // `replaced` is a map, so indexes come in ascending order. Each step copies the untouched
    // bytes up to the line's begin, then the new line, then resumes at its end. The old newline
    // therefore stays.
    for (const auto& [index, value] : replaced) {
        const std::string line = RenderConfigLine(value.first, value.second);
        out.append(current, at, lines[index].begin - at);
        out += line;
        at = lines[index].end;
        check(value.first, value.second, line);
    }
    out.append(current, at, std::string::npos);
    // The last kept line gets a newline, so the first appended line starts a line of its own.
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    // Sorting is by name only, and stable, so several values of one name keep the order given.
    std::stable_sort(appended.begin(), appended.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, value] : appended) {
        const std::string line = RenderConfigLine(name, value);
        out += line;
        out += '\n';
        check(name, value, line);
    }
    if (!refused.empty()) {
        return refused;
    }
    // The size is checked after the line refusals, so a line that would not read back is reported
    // first.
    if (!ConfigFileSizeRefusal(out.size()).empty()) {
        return "it would be " + std::to_string(out.size()) + " bytes, more than the " + std::to_string(kMaxConfigFileSize) +
               " bytes (" + std::to_string(kMaxConfigFileSize / (1024 * 1024)) + " MiB) the next start reads; its largest new line, " +
               std::to_string(largest) + " bytes, is that of " + ShownName(largestName);
    }
    return {};
}

} // namespace varnex::app
