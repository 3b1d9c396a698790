// SPDX-License-Identifier: MIT
// Splits console lines into statements and words.
#include "varnex/host/ConsoleParser.h"

#include <cstdio>

namespace varnex {

namespace {

// Newline is not a blank here: as a control byte it has already refused the whole line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Bytes below 0x20 (except the blanks tab and CR) and DEL: they cannot be typed as text, and a
// NUL would cut a C string short, so a line holding one is refused.
bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7f;
}

// Returns -1 for any byte that is not a hex digit, so callers test the result with >= 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Five bytes hold a backslash, 'x', two hex digits and the NUL; for example, 0x7f becomes "\x7f".
std::string HexEscape(char c) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Every form produced here (\n, \r, \t, \xHH) is read back by ParseConsoleLine inside quotes.
std::string EscapeByte(char c) {
    switch (c) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return HexEscape(c);
    }
}

ParsedLine ParseConsoleLine(std::string_view line) {
    ParsedLine parsed;
    if (line.size() > kMaxConsoleLine) {
        parsed.error = "the line is longer than " + std::to_string(kMaxConsoleLine) + " bytes; refused";
        return parsed;
    }
    // The control-byte scan runs before comment detection, so a comment line holding a control
    // byte is refused too.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (IsControl(line[i])) {
            parsed.error = "the control byte " + EscapeByte(line[i]) + " at column " + std::to_string(i + 1) +
                           " is not allowed in a console line; refused";
            return parsed;
        }
    }
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) {
        ++start;
    }
    const std::string_view rest = line.substr(start);
    // Only a comment at the start of the line (after blanks) counts; "//" or "#" later in a line
    // stays part of a word.
    if (rest.substr(0, 2) == "//" || rest.substr(0, 1) == "#") {
        return parsed;
    }

    Statement statement;
    std::string word;
    bool inWord = false;
    bool inQuotes = false;
    // Tests inWord rather than word.empty(), so a quoted empty "" still yields an empty word.
    const auto endWord = [&] {
        if (inWord) {
            statement.push_back(std::move(word));
            word.clear();
            inWord = false;
        }
    };
    const auto endStatement = [&] {
        endWord();
        if (!statement.empty()) {
            parsed.statements.push_back(std::move(statement));
            statement.clear();
        }
    };

    for (std::size_t i = start; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes) {
            const char next = i + 1 < line.size() ? line[i + 1] : '\0';
            // Inside quotes, a backslash before any other byte is kept as an ordinary character.
            if (c == '\\' && (next == '"' || next == '\\')) {
                word += next;
                ++i;
            } else if (c == '\\' && (next == 'n' || next == 'r' || next == 't')) {
                word += next == 'n' ? '\n' : next == 'r' ? '\r' : '\t';
                ++i;
            } else if (c == '\\' && next == 'x' && i + 3 < line.size() && HexDigit(line[i + 2]) >= 0 &&
                       HexDigit(line[i + 3]) >= 0) {
                // For example, \x41 gives 4*16+1 = 65. Adding 3 lands on the second digit, and the
                // loop's ++i then moves past it.
                word += static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3]));
                i += 3;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                word += c;
            }
            continue;
        }
        // A quote opens inside or continues the current word, so ab"c d" becomes the single word
        // "abc d".
        if (c == '"') {
            inQuotes = true;
            inWord = true;
        } else if (c == ';') {
            // Empty statements, as from ";;" or a trailing ';', are dropped by endStatement.
            endStatement();
        } else if (IsBlank(c)) {
            endWord();
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inQuotes) {
        // An open quote at the end discards every statement already parsed, so nothing on the line
        // runs.
        return ParsedLine{{}, "unterminated quote"};
    }
    endStatement();
    return parsed;
}

std::string QuoteWord(std::string_view word) {
    std::string quoted;
    quoted.reserve(word.size() + 2);
    quoted += '"';
    for (const char c : word) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (IsControl(c) || c == '\t' || c == '\r') {
            quoted += EscapeByte(c);
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

// Rejects every byte that would split the word or change how it parses, and the comment starts.
bool IsBareWord(std::string_view word) {
    if (word.empty() || word.front() == '#' || word.substr(0, 2) == "//") {
        return false;
    }
    for (const char c : word) {
        if (IsBlank(c) || IsControl(c) || c == '"' || c == ';' || c == '\\') {
            return false;
        }
    }
    return true;
}

} // namespace varnex
