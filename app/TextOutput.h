// How text from plug-ins, users and the host is written into each kind of output file, escaped
// for the program that reads it. Every output goes through these; none escapes on its own.
#pragma once

#include <string>
#include <string_view>

namespace varnex::app {

// Text for a terminal, one line of it: control bytes (C0, DEL and the C1 controls), and bytes that
// are no UTF-8, are shown as escapes (\n, \t, \e, \xNN), so that no text moves the cursor,
// retitles the window or starts a line of its own. Plain text and valid UTF-8 stay as they are.
std::string TerminalText(std::string_view text);

// Text for XML (the SVG plot): markup characters escaped, control characters and bytes that are
// no UTF-8 replaced by '?', so that any console or chat line leaves the picture readable.
std::string XmlText(std::string_view text);

// Appends one CSV field as RFC 4180 has it: quoted when it holds a comma, a quote or a line
// break, with quotes doubled.
void AppendCsvField(std::string& row, std::string_view text);

// Text for HTML, in an element or a quoted attribute: & < > " escaped; everything else as it is.
std::string HtmlText(std::string_view text);

// Appends a JSON string. "</" is written as "<\/" so that no text can close the script block it
// sits in, and every control byte is escaped.
void AppendJsonString(std::string& out, std::string_view text);

// A word as a POSIX shell reads it back: as it is when it holds only plain characters, else in
// single quotes (a quote inside written as '\'').
std::string ShellQuote(std::string_view word);

} // namespace varnex::app
