// SPDX-License-Identifier: MIT
// Tab completion of the interactive console: which words fit where the cursor is.
#include "Completion.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <set>

#include "ConsoleCommand.h"
#include "SettingMeanings.h"
#include "varnex/host/ValueText.h"

namespace varnex::app {

namespace {

// The same blanks that FindWordAtCursor skips when it looks for a comment.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; }

// An empty prefix matches every text; a text shorter than the prefix never matches.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// A name with a control character is never offered: it could not be typed, and listing it
// would send the terminal its escape sequences.
bool Printable(const std::string& name) {
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// The set drops duplicates and keeps candidates sorted by byte order.
void AddMatching(std::set<std::string>& into, const std::string& name, const std::string& prefix) {
    if (StartsWith(name, prefix) && Printable(name)) {
        into.insert(name);
    }
}

std::set<std::string> CommandNames(const Host& host, const std::string& prefix) {
    std::set<std::string> names;
    for (const CommandInfo& command : host.commands()) {
        AddMatching(names, command.name, prefix);
    }
    return names;
}

std::set<std::string> SettingNames(const Host& host, const std::string& prefix) {
    std::set<std::string> names;
    for (const SettingInfo& setting : host.settings()) {
        // Settings not marked searchable are never offered.
        if (setting.searchable) {
            AddMatching(names, setting.name, prefix);
        }
    }
    return names;
}

// Entries of the folder named by the part of `partial` up to its last '/', whose names begin with
// the rest. Folders (and links to folders) end in '/'. A huge folder is read only so far, so that
// Tab never stalls; `incomplete` then says so.
std::set<std::string> FileNames(const std::string& partial, bool& incomplete) {
    // For "src/ma" the folder "src/" is read for names starting with "ma", and candidates keep the
    // "src/" part; "ma" with no slash reads "." and gives bare names.
    const std::size_t slash = partial.rfind('/');
    const std::string folderPart = slash == std::string::npos ? "" : partial.substr(0, slash + 1);
    const std::string namePart = slash == std::string::npos ? partial : partial.substr(slash + 1);
    const std::string folder = folderPart.empty() ? "." : folderPart;
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    constexpr std::size_t kMaxEntriesRead = 100000;
    std::size_t read = 0;
    while (const dirent* entry = readdir(dir)) {
        // Stops after 100000 entries, or once more than kMaxCandidates names are kept; the entry
        // read at that point is not looked at.
        if (++read > kMaxEntriesRead || names.size() > kMaxCandidates) {
            incomplete = true;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !StartsWith(name, namePart) || !Printable(name)) {
            continue;
        }
        // Hidden entries are offered only when the typed name part begins with '.'.
        if (name[0] == '.' && (namePart.empty() || namePart[0] != '.')) {
            continue;
        }
        bool isFolder = entry->d_type == DT_DIR;
        // The entry type alone cannot say whether a link or an entry of unknown type is a folder,
        // so stat follows it; a failed stat counts as no folder.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isFolder = stat((folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        names.insert(folderPart + name + (isFolder ? "/" : ""));
    }
    closedir(dir);
    return names;
}

// The NAME of each NAME.so in `folder` that begins with `prefix`.
std::set<std::string> PluginNames(const std::string& folder, const std::string& prefix, bool& incomplete) {
    std::set<std::string> names;
    // Builds "DIR/PREFIX" so FileNames reads DIR, then keeps files ending in ".so" with at least
    // one character before it. Folders come back ending in '/' and so never match.
    for (const std::string& file : FileNames((folder.empty() ? std::string(".") : folder) + "/" + prefix, incomplete)) {
        const std::string name = file.substr(file.rfind('/') + 1);
        if (name.size() > 3 && name.ends_with(".so")) {
            names.insert(name.substr(0, name.size() - 3));
        }
    }
    return names;
}

std::string Limits(const SettingInfo& setting) {
    // Empty when the setting has no bound; a one-sided bound leaves its side of ".." empty, as in
    // MIN.. or ..MAX.
    if (!setting.hasMin && !setting.hasMax) {
        return "";
    }
    return (setting.hasMin ? FormatNumber(setting.min) : "") + ".." + (setting.hasMax ? FormatNumber(setting.max) : "");
}

} // namespace

std::string ToBytes(const std::wstring& text) {
    std::string bytes;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const wchar_t c : text) {
        // Converts through the C library's current locale; a character it cannot encode becomes
        // '?' and the shift state starts over.
        const std::size_t n = std::wcrtomb(buffer, c, &state);
        if (n == static_cast<std::size_t>(-1)) {
            bytes += '?';
            state = std::mbstate_t{};
        } else {
            bytes.append(buffer, n);
        }
    }
    return bytes;
}

std::wstring FromBytes(const std::string& text) {
    std::wstring wide;
    std::mbstate_t state{};
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, at, left, &state);
        // An invalid or cut-off sequence yields U+FFFD for one byte and decoding resumes at the
        // next, so a cut-off three-byte tail gives three U+FFFD.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            wide += L'\xFFFD';
            state = std::mbstate_t{};
            ++at;
            --left;
            continue;
        }
        const std::size_t used = n == 0 ? 1 : n; // a NUL byte is one character too
        wide += c;
        at += used;
        left -= used;
    }
    return wide;
}

// The last word of the text is the one being completed; the earlier words of the same command go
// to before with their quotes removed.
WordAtCursor FindWordAtCursor(const std::wstring& text) {
    WordAtCursor result;
    const std::size_t firstNonBlank = text.find_first_not_of(L" \t\r");
    // A line whose first non-blank text is // or # is a comment and gets no completion.
    if (firstNonBlank != std::wstring::npos &&
        (text.compare(firstNonBlank, 2, L"//") == 0 || text.compare(firstNonBlank, 1, L"#") == 0)) {
        result.comment = true;
        return result;
    }
    std::wstring word;
    bool inWord = false;
    bool inQuote = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (inQuote) {
            // Inside quotes, a backslash before a quote or another backslash is dropped and the
            // next character kept; any other backslash stays in the word.
            if (c == L'\\' && i + 1 < text.size() && (text[i + 1] == L'"' || text[i + 1] == L'\\')) {
                word += text[++i];
            } else if (c == L'"') {
                inQuote = false;
            } else {
                word += c;
            }
            continue;
        }
        // A blank or ';' ends the word; ';' also starts a new command, so the words before it no
        // longer count.
        if (IsBlank(c) || c == L';') {
            if (inWord) {
                result.before.push_back(ToBytes(word));
            }
            if (c == L';') {
                result.before.clear();
            }
            word.clear();
            inWord = false;
            continue;
        }
        if (!inWord) {
            inWord = true;
            result.start = i;
            // For the text set "a b the word starts at index 4 with quoted true, before is [set]
            // and partial is a b.
            result.quoted = c == L'"';
        }
        if (c == L'"') {
            inQuote = true;
        } else {
            word += c;
        }
    }
    // A text ending in a blank or ';' gets an empty partial word that starts at the end of the
    // text.
    if (!inWord) {
        result.start = text.size();
        result.quoted = false;
    }
    result.partial = ToBytes(word);
    return result;
}

namespace {

// What may follow a built-in's name: its kind of argument, and its fixed words.
void CompleteArgument(const Host& host, const ConsoleCommand& builtin, const std::string& partial, std::set<std::string>& names,
                      bool& incomplete) {
    // The built-in's fixed words are offered first; its argument kind then adds names, files or
    // axes.
    for (const std::string& word : BuiltinWords(builtin)) {
        AddMatching(names, word, partial);
    }
    switch (builtin.argument) {
    case BuiltinArgument::Name:
        names.merge(CommandNames(host, partial));
        names.merge(SettingNames(host, partial));
        break;
    case BuiltinArgument::SettingPattern:
    case BuiltinArgument::CommandPattern:
        // A word holding a glob character is already a pattern and gets no name completion.
        if (partial.find_first_of("*?[") == std::string::npos) {
            names.merge(builtin.argument == BuiltinArgument::SettingPattern ? SettingNames(host, partial)
                                                                            : CommandNames(host, partial));
        }
        break;
    case BuiltinArgument::File: names.merge(FileNames(partial, incomplete)); break;
    case BuiltinArgument::InputAxis:
        for (const char* axis : kAxisNames) {
            AddMatching(names, axis, partial);
        }
        break;
    case BuiltinArgument::PluginVerb:
    case BuiltinArgument::None: break;
    }
}

// What may follow `plugin VERB`: after `load` a file or a plug-in name from the plug-in folders
// (while the word has no '/'), after `unload` and `reload` a loaded plug-in.
void CompletePluginName(const Host& host, const std::string& verb, const std::string& partial,
                        const std::vector<std::string>& pluginDirs, std::set<std::string>& names, bool& incomplete) {
    if (verb == "load") {
        // Assignment replaces whatever names held. A word without '/' also gets the NAME of every
        // NAME.so in each plug-in folder, next to the files of the current folder.
        names = FileNames(partial, incomplete);
        if (partial.find('/') == std::string::npos) {
            for (const std::string& dir : pluginDirs) {
                names.merge(PluginNames(dir, partial, incomplete));
            }
        }
    } else if (verb == "unload" || verb == "reload") {
        for (const PluginInfo& plugin : host.plugins()) {
            AddMatching(names, plugin.name, partial);
        }
    }
}

} // namespace

// The words before the cursor choose what is offered. None gives command and setting names; one
// built-in gives its argument; a built-in taking a plug-in verb plus that verb gives plug-in
// names; one setting name gives no candidates, only hints of its bounds and value meanings. Any
// other place offers nothing.
Completion CompleteWord(const Host& host, const WordAtCursor& word, const std::vector<std::string>& pluginDirs,
                        const CommandFinder& findCommand) {
    Completion completion;
    if (word.comment) {
        return completion;
    }
    const std::vector<std::string>& before = word.before;
    const std::string& partial = word.partial;
    const ConsoleCommand* builtin = before.empty() ? nullptr : findCommand(before[0]);
    std::set<std::string> names;
    if (before.empty()) {
        names = CommandNames(host, partial);
        names.merge(SettingNames(host, partial));
    } else if (before.size() == 1 && builtin != nullptr) {
        CompleteArgument(host, *builtin, partial, names, completion.incomplete);
    } else if (before.size() == 2 && builtin != nullptr && builtin->argument == BuiltinArgument::PluginVerb) {
        CompletePluginName(host, before[1], partial, pluginDirs, names, completion.incomplete);
    } else if (before.size() == 1) {
        if (const auto setting = host.setting(before[0])) {
            const std::string limits = Limits(*setting);
            if (!limits.empty()) {
                completion.hints.push_back(limits);
            }
            // What each value means, when its plug-in says (help NAME also names what it got wrong).
            for (const ValueMeaning& value : ReadSettingMeanings(host, *setting).values) {
                completion.hints.push_back(value.value + ": " + value.meaning);
            }
        }
    }
    // The set gives the sorted order; past kMaxCandidates the list is cut and marked incomplete,
    // as FileNames may already have marked it.
    completion.candidates.assign(names.begin(), names.end());
    if (completion.candidates.size() > kMaxCandidates) {
        completion.candidates.resize(kMaxCandidates);
        completion.incomplete = true;
    }
    return completion;
}

} // namespace varnex::app
