// SPDX-License-Identifier: MIT
// The escapes of each output sink, one writer per reader: XML for the plot, CSV for the trace,
// HTML and JSON for the report, the shell for the command line the report shows.
#include "TextOutput.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace varnex::app {

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 when none does (a stray
// continuation byte, an overlong form, a surrogate, a code point past U+10FFFF, a cut sequence).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = byte(0);
    const std::size_t length = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0u) != 0x80u) {
            return 0;
        }
    }
    const unsigned char second = byte(1);
    if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second >= 0xa0) || (c == 0xf0 && second < 0x90) ||
        (c == 0xf4 && second >= 0x90)) {
        return 0;
    }
    return length;
}

void AppendByteEscape(std::string& out, unsigned char c) {
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case 0x1b: out += "\\e"; return;
    default: break;
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
    out += buffer;
}

// The code point of the valid UTF-8 sequence of `length` bytes at text[i].
char32_t CodePoint(std::string_view text, std::size_t i, std::size_t length) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t point = length == 2 ? (c & 0x1fu) : length == 3 ? (c & 0x0fu) : (c & 0x07u);
    for (std::size_t k = 1; k < length; ++k) {
        point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
    }
    return point;
}

// Characters that change how the text around them reads without showing themselves: the bidi
// controls (embeddings, overrides, isolates and marks), which reorder what follows, and the
// characters of no width (zero-width space, joiners, word joiner, invisible operators, the byte
// order mark), which make two names that read the same differ.
bool Deceives(char32_t point) {
    return point == 0x061c || point == 0x180e || (point >= 0x200b && point <= 0x200f) || (point >= 0x202a && point <= 0x202e) ||
           (point >= 0x2060 && point <= 0x2064) || (point >= 0x2066 && point <= 0x2069) || point == 0xfeff;
}

} // namespace

bool IsDeceptiveCharacter(char32_t point) { return Deceives(point); }

std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) {
                AppendByteEscape(out, c);
            } else {
                out += static_cast<char>(c);
            }
            continue;
        }
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            AppendByteEscape(out, c);
            continue;
        }
        if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            // U+0080 to U+009F: the C1 controls, which a terminal takes as CSI and the like.
            AppendByteEscape(out, c);
            AppendByteEscape(out, static_cast<unsigned char>(text[i + 1]));
            ++i;
            continue;
        }
        if (const char32_t point = CodePoint(text, i, length); Deceives(point)) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(point));
            out += buffer;
            i += length - 1;
            continue;
        }
        out.append(text.substr(i, length));
        i += length - 1;
    }
    return out;
}

namespace {

std::string XmlEscaped(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n':
            case '\t': out += keepLineBreaks ? static_cast<char>(c) : '?'; break;
            default: out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
            }
            continue;
        }
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += '?';
            continue;
        }
        const std::string_view sequence = text.substr(i, length);
        out += sequence == "\xef\xbf\xbe" || sequence == "\xef\xbf\xbf" ? std::string_view("?") : sequence;
        i += length - 1;
    }
    return out;
}

} // namespace

std::string XmlText(std::string_view text) { return XmlEscaped(text, false); }

std::string XmlLines(std::string_view text) { return XmlEscaped(text, true); }

namespace {

// Whether a spreadsheet reads the whole field as a plain decimal number (-0.5, +3, 1e-3): such a
// field is no formula, whatever its first character.
bool IsPlainNumber(std::string_view text) {
    std::size_t i = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i - from;
    };
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        i += i < text.size() && (text[i] == '-' || text[i] == '+') ? 1 : 0;
        if (digits() == 0) {
            return false;
        }
    }
    return i == text.size();
}

// The blanks a spreadsheet may trim before it reads a cell: space, line feed, no-break space
// (U+00A0) and the ideographic space (U+3000). Their length at `at`, or 0.
std::size_t BlankLength(std::string_view text, std::size_t at) {
    constexpr std::string_view kWideBlanks[] = {"\xc2\xa0", "\xe3\x80\x80"};
    if (text[at] == ' ' || text[at] == '\n') {
        return 1;
    }
    for (const std::string_view blank : kWideBlanks) {
        if (text.substr(at, blank.size()) == blank) {
            return blank.size();
        }
    }
    return 0;
}

// A cell a spreadsheet would run as a formula: its first non-blank character is = + - @, a tab or
// a carriage return, or the full-width form of one of the four (U+FF1D U+FF0B U+FF0D U+FF20); a
// plain number such as -0.5 is none. One that starts with a single quote is marked as well, so
// that reading back is one rule.
bool TakenAsFormula(std::string_view text) {
    constexpr std::string_view kFullWidth[] = {"\xef\xbc\x9d", "\xef\xbc\x8b", "\xef\xbc\x8d", "\xef\xbc\xa0"};
    if (!text.empty() && (text.front() == '\'' || ((text.front() == '+' || text.front() == '-') && IsPlainNumber(text)))) {
        return text.front() == '\'';
    }
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t blank = BlankLength(text, at);
        if (blank == 0) {
            break;
        }
        at += blank;
    }
    if (at == text.size()) {
        return false;
    }
    if (std::string_view("=+-@\t\r").find(text[at]) != std::string_view::npos) {
        return true;
    }
    for (const std::string_view form : kFullWidth) {
        if (text.substr(at, form.size()) == form) {
            return true;
        }
    }
    return false;
}

// The part of a cell kept within kMaxCsvCellBytes, cut at the start of a UTF-8 sequence, and the
// mark that says how much was cut ("… [cut: N bytes]", as a long line is marked).
std::string CutCell(std::string_view text) {
    std::string mark = "\xE2\x80\xA6 [cut: " + std::to_string(text.size()) + " bytes]";
    std::size_t cut = kMaxCsvCellBytes - mark.size() - 1; // one byte to spare for the quote mark
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) {
        --cut;
    }
    mark = "\xE2\x80\xA6 [cut: " + std::to_string(text.size() - cut) + " bytes]"; // no more digits than before
    return std::string(text.substr(0, cut)) + mark;
}

} // namespace

void AppendCsvField(std::string& row, std::string_view text) {
    if (text.size() > kMaxCsvCellBytes) {
        AppendCsvField(row, CutCell(text));
        return;
    }
    const bool neutralised = TakenAsFormula(text);
    if (!neutralised && text.find_first_of(",\"\r\n") == std::string::npos) {
        row += text;
        return;
    }
    row += neutralised ? "\"'" : "\"";
    for (const char c : text) {
        row += c;
        if (c == '"') {
            row += '"';
        }
    }
    row += '"';
}

std::string HtmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        default: break;
        }
        if (c < 0x80) {
            const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f;
            out += control ? std::string_view("\xef\xbf\xbd") : std::string_view(&text[i], 1);
            continue;
        }
        const std::size_t length = Utf8Length(text, i);
        const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
        if (length == 0 || c1) {
            out += "\xef\xbf\xbd"; // U+FFFD
            i += c1 ? 1 : 0;
            continue;
        }
        out.append(text.substr(i, length));
        i += length - 1;
    }
    return out;
}

std::string ScriptJson(const nlohmann::json& value) {
    const std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // These bytes stand only inside strings of the JSON text, where a \u escape means the same.
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xe2' && json.compare(i, 3, "\xe2\x80\xa8") == 0) {
            out += "\\u2028";
            i += 2;
        } else if (c == '\xe2' && json.compare(i, 3, "\xe2\x80\xa9") == 0) {
            out += "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

void AppendJsonString(std::string& out, std::string_view text) { out += ScriptJson(nlohmann::json(std::string(text))); }

std::string ShellQuote(std::string_view word) {
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                               "_-+=./:,@%^") == std::string::npos;
    if (plain) {
        return std::string(word);
    }
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace varnex::app
