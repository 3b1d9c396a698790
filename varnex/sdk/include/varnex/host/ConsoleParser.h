// The console language: how one line of a script, of `-c`, of the interactive console or of a
// plug-in's executeCommand splits into statements and words.
#pragma once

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

// Rules:
// - A line whose first non-blank characters are "//" or "#" is a comment and holds nothing.
// - Statements are separated by ';' outside quotes; empty statements are skipped.
// - Words are separated by blanks (space, tab, CR). A word in double quotes may hold blanks and
//   ';'; inside quotes \" is a quote and \\ a backslash. A quote may also start inside a word
//   (name="a b" is one word: name=a b).
// - An unterminated quote is an error: "unterminated quote".
VARNEX_EXPORT ParsedLine ParseConsoleLine(std::string_view line);

// Quotes a word so that ParseConsoleLine reads it back unchanged.
VARNEX_EXPORT std::string QuoteWord(std::string_view word);

} // namespace varnex
