// SPDX-License-Identifier: MIT
// What Tab offers in the interactive console: the words that may replace the word being typed,
// chosen by the words before it, and hints that explain what a value may be.
#pragma once

#include <string>
#include <vector>

#include "ConsoleCommand.h"
#include "varnex/host/Host.h"

namespace varnex::app {

// The word under the cursor and the words of its statement before it, read from the text of a
// line up to the cursor. Blanks and ';' outside quotes end a word; `"` opens and closes a quoted
// part, inside which `\"` and `\\` stand for `"` and `\`.
struct WordAtCursor {
    std::vector<std::string> before; // the finished words of the current statement
    std::string partial;             // the word being typed, its quotes and escapes removed
    std::size_t start = 0;           // where `partial` begins in the text, in characters
    bool quoted = false;             // `partial` began inside quotes
    bool comment = false;            // the line is a comment: nothing to complete
};

// Splits `text` (the line up to the cursor; one element per character). Never fails: an open
// quote at the end makes the word being typed a quoted one.
WordAtCursor FindWordAtCursor(const std::wstring& text);

// Text of the terminal (wide characters, as the line editor holds them) to and from the bytes of
// the current locale's encoding. A character that has no bytes in the locale becomes '?'; a byte
// that starts no character becomes U+FFFD.
std::string ToBytes(const std::wstring& text);
std::wstring FromBytes(const std::string& text);

struct Completion {
    // Whole words that may replace the partial word, sorted, without duplicates, none with a
    // control character. A word ending in
    // '/' is a folder: completing it adds no blank after it, so that its entries can follow.
    std::vector<std::string> candidates;
    // Texts shown for the person to read, never inserted (the limits of a setting's value, then
    // what each of its values means when its plug-in's values file says).
    std::vector<std::string> hints;
    // More words fit than `candidates` holds (at most kMaxCandidates come back, and a huge
    // folder is read only so far): their common beginning is not known.
    bool incomplete = false;
};

inline constexpr std::size_t kMaxCandidates = 2000;

// What may stand at the cursor (what follows a command is what `findCommand` says of it):
// - first word: command and setting names; after `help`: the same;
// - after `cvarlist`: setting names; after `cmdlist`: command names (each name is a prefix
//   pattern of itself); nothing once the pattern holds a wildcard;
// - after `exec` and `plugin load`: file and folder names (hidden ones only when the word starts
//   with '.'); after `plugin load` also the plug-in names that the `pluginDirs` hold (their
//   `NAME.so` files, offered as NAME) while the word has no '/';
// - after `plugin`: its verbs; after `plugin unload|reload`: the names of loaded plug-ins;
// - after `input`: its axes and `release`;
// - the value after a setting's name: its limits as a hint ("-100..100", "0..", "..5").
// [game thread, between frames]
Completion CompleteWord(const Host& host, const WordAtCursor& word, const std::vector<std::string>& pluginDirs,
                        const CommandFinder& findCommand);

} // namespace varnex::app
