// SPDX-License-Identifier: MIT
// How text from plug-ins, users and the host is written into each kind of output file, escaped
// for the program that reads it. Every output goes through these; none escapes on its own.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace varnex::app {

// Text for a terminal, one line of it: control bytes (C0, DEL and the C1 controls), and bytes that
// are no UTF-8, are shown as escapes (\n, \t, \e, \xNN), so that no text moves the cursor,
// retitles the window or starts a line of its own. The characters that deceive the reader
// (IsDeceptiveCharacter) are shown as \u escapes (\u202e), so that no text reads reordered and
// two names that differ never read the same. Plain text and other valid UTF-8 stay as they are.
std::string TerminalText(std::string_view text);

// Whether a code point reorders or hides without showing itself: a bidi control (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) or a character of no width (U+180E, U+200B
// to U+200D, U+2060 to U+2064, U+FEFF).
bool IsDeceptiveCharacter(char32_t point);

// Text for XML (the SVG plot): markup characters escaped; control characters, bytes that are no
// UTF-8 (stray or cut sequences, overlong forms, surrogates, past U+10FFFF) and the two
// non-characters XML forbids (U+FFFE, U+FFFF) replaced by '?', so that the picture stays
// well-formed whatever a console or chat line holds.
std::string XmlText(std::string_view text);

// XmlText for element text of several lines (a report's failure text): line feeds and tabs kept.
std::string XmlLines(std::string_view text);

// The most bytes one CSV cell holds, as read back: under Python's default field limit and under
// the 65,535 characters a spreadsheet cell takes.
constexpr std::size_t kMaxCsvCellBytes = 32768;

// Appends one text field (from a plug-in or a user) as RFC 4180 has it: quoted when it holds a
// comma, a quote or a line break, with quotes doubled. A field that a spreadsheet would take as a
// formula, even after trimming its leading blanks (its first character that is no space, line
// feed, U+00A0 or U+3000 is = + - @, a tab, a carriage return, or a full-width = + - @), and is no
// plain number such as -0.5, gets a single quote in front, inside quotes; so does a field that
// starts with a single quote already, so that reading back is one rule: drop one leading ' when
// the field's first character after it that is no blank is one of = + - @ ' tab CR or a
// full-width = + - @. A field longer than kMaxCsvCellBytes is cut at the start of a UTF-8
// sequence and ends in "… [cut: N bytes]", N being the bytes removed, the whole within the bound.
void AppendCsvField(std::string& row, std::string_view text);

// Text for HTML, in an element or a quoted attribute: & < > " escaped; control characters (but
// tab and line breaks) and bytes that are no UTF-8 replaced by U+FFFD; everything else as it is.
std::string HtmlText(std::string_view text);

// JSON text of `value` for a page's script block, as nlohmann-json writes it: bytes of its
// strings that are no UTF-8 replaced by U+FFFD, and < > & U+2028 U+2029 written as \u escapes, so
// that no text can end the block, comment it out, or end a line of the script that reads it.
std::string ScriptJson(const nlohmann::json& value);

// Appends ScriptJson of one string.
void AppendJsonString(std::string& out, std::string_view text);

// A word as a POSIX shell reads it back: as it is when it holds only plain characters, else in
// single quotes (a quote inside written as '\'').
std::string ShellQuote(std::string_view word);

} // namespace varnex::app
