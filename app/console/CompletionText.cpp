// SPDX-License-Identifier: MIT
#include "CompletionText.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cwchar>

#include "Completion.h"
#include "output/TextOutput.h"
#include "output/TextWidth.h"
#include "varnex/host/ConsoleParser.h"

namespace varnex::app {

// Returns the word unchanged when it is neither quoted nor a bare word by IsBareWord; otherwise it
// opens a quote and puts a backslash before each `"` and `\`. The closing quote is left off unless
// `complete`, so the person can keep typing inside it; for example `say "hi"` with `complete`
// becomes `"say \"hi\""`.
std::wstring Spelled(const std::string& word, bool quoted, bool complete) {
    if (!quoted && IsBareWord(word)) {
        return FromBytes(word);
    }
    std::string text = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    if (complete) {
        text += '"';
    }
    return FromBytes(text);
}

// Starts from the first word and shortens it to the length it shares with each word in turn, so a
// word shorter than the others caps the result.
std::string CommonBeginning(const std::vector<std::string>& words) {
    std::string common = words.front();
    for (const std::string& word : words) {
        std::size_t n = 0;
        while (n < common.size() && n < word.size() && common[n] == word[n]) {
            ++n;
        }
        common.resize(n);
    }
    // Never end inside a multibyte character.
    while (!common.empty() && (static_cast<unsigned char>(common.back()) & 0xC0) == 0x80) {
        common.pop_back();
    }
    if (!common.empty() && (static_cast<unsigned char>(common.back()) & 0x80) != 0) {
        common.pop_back();
    }
    return common;
}

namespace {

int TerminalColumns(std::FILE* terminal) {
    winsize size{};
    // Falls back to 80 columns when the stream is no terminal (the ioctl fails) or the terminal
    // reports a width of zero.
    if (ioctl(fileno(terminal), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

} // namespace

void PrintColumns(std::FILE* out, const std::vector<std::string>& names, bool more) {
    std::vector<std::string> words;
    for (const std::string& name : names) {
        words.push_back(TerminalText(name));
    }
    // Starting at 1 keeps every column at least 3 wide, so the division below never divides by
    // zero.
    std::size_t widest = 1;
    std::vector<std::size_t> widths;
    for (const std::string& word : words) {
        widths.push_back(TextColumns(word));
        widest = std::max(widest, widths.back());
    }
    const std::size_t columnWidth = widest + 2;
    const std::size_t columns = std::max<std::size_t>(1, static_cast<std::size_t>(TerminalColumns(out)) / columnWidth);
    // Words fill columns top to bottom, as ls does. For example, 5 words in 2 columns give 3 rows,
    // and row 0 prints words 0 and 3.
    const std::size_t rows = (words.size() + columns - 1) / columns;
    std::fputs("\n", out);
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t column = 0; column < columns; ++column) {
            const std::size_t index = column * rows + row;
            if (index >= words.size()) {
                break;
            }
            std::fputs(words[index].c_str(), out);
            // Padding goes only where another word follows in the same row, so no row ends in
            // blanks.
            if (column + 1 < columns && index + rows < words.size()) {
                std::fputs(std::string(columnWidth - widths[index], ' ').c_str(), out);
            }
        }
        std::fputs("\n", out);
    }
    if (more) {
        std::fputs("(more not shown)\n", out);
    }
    std::fflush(out);
}

} // namespace varnex::app
