// The escapes of each output sink, one writer per reader: XML for the plot, CSV for the trace,
// HTML and JSON for the report, the shell for the command line the report shows.
#include "TextOutput.h"

#include <cstdio>

namespace varnex::app {

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 when none does (a stray
// continuation byte, an overlong form, a surrogate, a code point past U+10FFFF, a cut sequence).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = byte(0);
    // The lead byte fixes the length: F0–F4 give four bytes, E0–EF three and C2–DF two.
    // Continuation bytes 80–BF, the overlong leads C0 and C1, and F5 and above give 0.
    const std::size_t length = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    // A sequence cut off by the end of the text is refused.
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0u) != 0x80u) {
            return 0;
        }
    }
    // The second byte rules out what the lead alone allows: overlong three- and four-byte forms
    // (E0 below A0, F0 below 90), surrogates (ED A0 and above, so ED A0 80 for U+D800 is refused)
    // and code points past U+10FFFF (F4 90 and above).
    const unsigned char second = byte(1);
    if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second >= 0xa0) || (c == 0xf0 && second < 0x90) ||
        (c == 0xf4 && second >= 0x90)) {
        return 0;
    }
    return length;
}

// Four bytes get named escapes; any other becomes \xNN in lowercase hex, so 0x07 is written as
// \x07.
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

} // namespace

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
        // A bad lead byte is escaped alone and scanning goes on at the next byte, so each stray
        // continuation byte after it is escaped in turn.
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
        out.append(text.substr(i, length));
        // Moves to the sequence's last byte; the loop's ++i then steps past it.
        i += length - 1;
    }
    return out;
}

std::string XmlText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // Tab and newline are control characters here too and become '?'.
            default: out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
            }
            continue;
        }
        const std::size_t length = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
        // A multibyte sequence passes when its lead is C2 to F4 and the right count of
        // continuation bytes follows within the text; leads F5 and above get length 3 from the
        // line before and are refused by the c < 0xf5 test.
        bool valid = length > 0 && i + length <= text.size() && c < 0xf5;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0u) == 0x80u;
        }
        if (!valid) {
            out += '?';
            continue;
        }
        out.append(text.substr(i, length));
        i += length - 1;
    }
    return out;
}

void AppendCsvField(std::string& row, std::string_view text) {
    // Text with none of these four characters goes in bare; a"b is written as "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        row += text;
        return;
    }
    row += '"';
    for (const char c : text) {
        row += c;
        if (c == '"') {
            row += '"';
        }
    }
    row += '"';
}

// The single quote is left alone, so the result fits an element or a double-quoted attribute.
std::string HtmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // A slash is escaped only right after '<', so </script> is written as <\/script> while
        // other slashes stay plain.
        case '/':
            out += (i > 0 && text[i - 1] == '<') ? "\\/" : "/";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::string ShellQuote(std::string_view word) {
    // The empty word is never plain and comes out as ''. As an example, it's becomes 'it'\''s'.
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
