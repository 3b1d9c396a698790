// SPDX-License-Identifier: MIT
// The console language: how one line of a script, of `-c`, of the interactive console or of a
// plug-in's executeCommand splits into statements and words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "varnex/Export.h"

namespace varnex {

// One statement: its words, the command or setting name first. Never empty.
using Statement = std::vector<std::string>;

struct ParsedLine {
    std::vector<Statement> statements;
    // Empty when the line parsed; else why not (the line then runs nothing).
    std::string error;
};

// The longest console line, in bytes, from any source: a script, a pipe, the terminal, a plug-in.
inline constexpr std::size_t kMaxConsoleLine = 64 * 1024;

// The longest name a setting or a command may have, in bytes. A longer one is refused where it
// is registered, so that every output a name reaches (a console or settings-file line, a trace
// header, a report) holds it whole, and no name costs a callback more than a short one.
inline constexpr std::size_t kMaxNameBytes = 256;

// Rules:
// - A line longer than kMaxConsoleLine, or holding a control byte (below 0x20 other than tab and
//   CR, or DEL), is refused with an error that shows the byte escaped, as in \x00.
// - A line whose first non-blank characters are "//" or "#" is a comment and holds nothing.
// - Statements are separated by ';' outside quotes; empty statements are skipped.
// - Words are separated by blanks (space, tab, CR). A word in double quotes may hold blanks and
//   ';'; inside quotes \" is a quote, \\ a backslash, \n, \r and \t a line feed, carriage return
//   and tab, and \xHH (two hex digits) that byte; any other backslash is itself. A quote may also start inside a word
//   (name="a b" is one word: name=a b).
// - An unterminated quote is an error: "unterminated quote".
VARNEX_EXPORT ParsedLine ParseConsoleLine(std::string_view line);

// Quotes a word so that ParseConsoleLine reads it back unchanged: quotes and backslashes are
// escaped, control bytes, tab and CR written as escapes, so the result is one line of plain text.
VARNEX_EXPORT std::string QuoteWord(std::string_view word);

// True when `word` reads back as itself without quotes: not empty, no blank, control byte, quote,
// ';' or backslash, and no comment start.
VARNEX_EXPORT bool IsBareWord(std::string_view word);

// One byte as the escape QuoteWord writes for it (\n, \r, \t, else \xHH).
VARNEX_EXPORT std::string EscapeByte(char c);

} // namespace varnex
