// Splits console lines into statements and words.
#include "varnex/host/ConsoleParser.h"

namespace varnex {

// Turns one console line into statements of words in a single pass, tracking whether a word is
// open and whether quotes are open; QuoteWord builds the quoted form that this scan reads back
// unchanged.
ParsedLine ParseConsoleLine(std::string_view line) {
    ParsedLine parsed;
    std::size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t' || line[start] == '\r')) {
        ++start;
    }
    const std::string_view rest = line.substr(start);
    // The comment test looks only past leading blanks, so a line of `  # x` yields no statements.
    if (rest.substr(0, 2) == "//" || rest.substr(0, 1) == "#") {
        return parsed;
    }

    Statement statement;
    std::string word;
    bool inWord = false;
    bool inQuotes = false;
    // A word exists once inWord is set, not once it has text, so `""` yields one empty word.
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
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                word += line[++i];
            } else if (c == '"') {
                inQuotes = false;
            } else {
                word += c;
            }
            continue;
        }
        if (c == '"') {
            inQuotes = true;
            inWord = true;
        } else if (c == ';') {
            endStatement();
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            endWord();
        } else {
            word += c;
            inWord = true;
        }
    }
    // Statements gathered before the open quote are dropped too, so `x; y "z` runs nothing.
    if (inQuotes) {
        return ParsedLine{{}, "unterminated quote"};
    }
    endStatement();
    return parsed;
}

// Always quotes, even an empty word, which reads back as one empty word.
std::string QuoteWord(std::string_view word) {
    std::string quoted = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

} // namespace varnex
