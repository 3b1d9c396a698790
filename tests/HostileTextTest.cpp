// SPDX-License-Identifier: MIT
// Hostile texts from a plug-in and from the command line, through the real program into each of
// its outputs: the terminal, the trace's CSV, the report's page and the plot's SVG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PseudoTerminal.h"
#include "fixtures/HostileTexts.h"

namespace {

using namespace std::string_view_literals;
using hostile::StrictUtf8;
using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kHostile = std::string(VARNEX_FIXTURE_DIR) + "/HostileTextPlugin.so";
constexpr std::size_t kTextCount = std::size(hostile::kTexts);

// Every byte a terminal could take as a control: C0 but the line feed, DEL, and the C1 controls
// as UTF-8 (U+0080 to U+009F).
void ExpectNoTerminalControl(const std::string& output, const char* what) {
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto byte = static_cast<unsigned char>(output[i]);
        ASSERT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7f) << what << ": control byte " << int(byte) << " at " << i;
        ASSERT_FALSE(byte == 0xc2 && i + 1 < output.size() && static_cast<unsigned char>(output[i + 1]) < 0xa0)
            << what << ": C1 control at " << i;
    }
    EXPECT_TRUE(StrictUtf8(output)) << what;
    for (const std::string& line : Lines(output)) {
        EXPECT_FALSE(line.starts_with("varnex: error: forged")) << what << ": a text forged a line of its own";
    }
}

// A console script that logs text i on a frame of its own, during a game event.
std::string EachTextOnItsFrame(const char* command) {
    std::string script = "freeplay";
    for (std::size_t i = 0; i < kTextCount; ++i) {
        script += "; " + std::string(command) + " " + std::to_string(i) + "; wait 0.05";
    }
    return script + "; leave";
}

TEST(HostileText, TheTerminalShowsEveryTextEscapedOnItsOwnLine) {
    TempDir dir;
    const auto result = RunVarnex({"--plugin", kHostile, "--no-config", "--seed", "1", "-c", "hostile_all", "-c", "cvarlist",
                                   "-c", "cmdlist", "-c", "help hostile_log", "-c", "hostile_formula", "-c",
                                   "echo \"a\\x00b\" tail"},
                                  "", dir);
    EXPECT_EQ(result.status, 0) << result.err;
    ExpectNoTerminalControl(result.out, "standard output");
    ExpectNoTerminalControl(result.err, "standard error");
    const std::vector<std::string> lines = Lines(result.out);
    std::vector<std::string> expected;
    for (const hostile::Text& text : hostile::kTexts) {
        expected.emplace_back(text.terminal);
    }
    for (const hostile::Text& text : hostile::kTexts) {
        expected.push_back("[chat] " + std::string(text.terminal) + ": " + std::string(text.terminal));
    }
    const auto start = std::find(lines.begin(), lines.end(), expected.front());
    ASSERT_GE(lines.end() - start, static_cast<long>(expected.size())) << result.out;
    EXPECT_EQ(std::vector<std::string>(start, start + static_cast<long>(expected.size())), expected)
        << "each text one line, in order, as the table shows it";
    const auto has = [&](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("hostile_c1\\xc2\\x9b2J \"x\" - \\e[2J\\e[H")) << "cvarlist: the name and the description\n" << result.out;
    // Regression: a zero-width space in a name was written raw, so that two lines read zw_enabled.
    EXPECT_TRUE(has("zw_\\u200benabled \"1\"")) << "cvarlist: the twin shown for what it is\n" << result.out;
    EXPECT_TRUE(has("zw_enabled \"0\"")) << result.out;
    EXPECT_TRUE(has(std::string(256, 'n') + " \"256\" - the longest name")) << "a name of the longest length taken";
    EXPECT_FALSE(has(std::string(257, 'n')));
    EXPECT_NE(result.err.find("registerCvar: \"" + std::string(60, 'n') + "\"... (a name of 257 bytes) is longer than the 256 "
                              "bytes a setting name may have"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("registerNotifier: \"" + std::string(60, 'c') + "\"... (a name of 257 bytes) is longer than the "
                              "256 bytes a command name may have"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("\"hostile\\x1b]0;owned\\x07\" is no setting name"), std::string::npos)
        << "the refused name in its error line\n" << result.err;
    EXPECT_TRUE(has("hostile_log - \\e]0;retitled\\x07")) << "cmdlist and help: the description\n" << result.out;
    EXPECT_TRUE(has("line\\nvarnex: error: forged")) << "a setting's description shown with its value\n" << result.out;
    EXPECT_EQ(lines.back(), "a\\x00b tail") << "echo: the whole text, its NUL shown";
}

TEST(HostileText, APluginNameOnTheCommandLineIsShownEscapedInTheWholeError) {
    const struct {
        std::string name;
        std::string shown; // the name as the error's end shows it
    } cases[] = {
        {"no\nvarnex: error: forged", "no\\nvarnex: error: forged"},
        {"retitle\x1b]0;owned\x07", "retitle\\e]0;owned\\x07"},
        {"clear\x1b[2J\r", "clear\\e[2J\\r"},
        {"c1\xc2\x9b" "2J", "c1\\xc2\\x9b2J"},
        {"bad\xff\xc0\xaf", "bad\\xff\\xc0\\xaf"},
        {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto result = RunVarnex({"--plugin", c.name, "--no-config", "--seed", "1", "-c", "echo ran"}, "", dir);
        EXPECT_EQ(result.status, 1) << c.shown;
        ExpectNoTerminalControl(result.err, "the error of --plugin");
        EXPECT_EQ(Lines(result.err).size(), 1u) << "one error line\n" << result.err;
        EXPECT_NE(result.err.find(": no " + c.shown + ".so in "), std::string::npos) << result.err;
    }
}

// Regression: under LANG=C the console dropped every key that is not ASCII, so that a typed
// greeting "h\u00e9llo w\u00f6rld \u65e5\u672c" was saved as "hllo wrld "; a typed U+0085 was
// dropped in every locale. Typed through a pseudo-terminal, each is saved as typed.
TEST(HostileText, TypedTextIsSavedAsTypedInEveryLocale) {
    const std::string plugin = std::string(VARNEX_FIXTURE_DIR) + "/Faulty_NONE.so";
    const std::string typed[] = {"h\u00e9llo w\u00f6rld \u65e5\u672c", "a\u0085b \u2028 caf\u00e9"};
    for (const std::string locale : {"C", "POSIX", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        TempDir dir;
        testing_support::Terminal terminal(dir, {"--plugin", plugin, "--seed", "9"},
                                           testing_support::TerminalSetup{{"env", "LC_ALL=" + locale, "LANG=" + locale}});
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
        const std::string config = dir.file("config-home/varnex/config.cfg");
        ASSERT_TRUE(terminal.line("faulty_greeting \"" + typed[0] + "\"; writeconfig"));
        EXPECT_NE(ReadFile(config).find("\nfaulty_greeting \"" + typed[0] + "\"\n"), std::string::npos) << ReadFile(config);
        ASSERT_TRUE(terminal.line("faulty_greeting \"" + typed[1] + "\""));
        EXPECT_EQ(terminal.close_input(), 0);
        EXPECT_NE(ReadFile(config).find("\nfaulty_greeting \"" + typed[1] + "\"\n"), std::string::npos) << ReadFile(config);
    }
}

// The words of a refused command line come back in its error, escaped: the parser's own messages
// and the program's checks alike.
TEST(HostileText, ARefusedCommandLineIsShownEscaped) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {"unknown option", {"--retitle\x1b]0;owned\x07"}, "\"--retitle\\x1b]0;owned\\x07\""},
        {"seed", {"--seed", "1\x1b[2J"}, "1\\e[2J"},
        {"script that does not exist", {"no\nvarnex: error: forged.cfg"}, "no\\nvarnex: error: forged.cfg"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"--no-config"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = RunVarnex(args, "", dir);
        EXPECT_EQ(result.status, 2) << c.what << "\n" << result.err;
        ExpectNoTerminalControl(result.err, c.what);
        EXPECT_NE(result.err.find(c.shown), std::string::npos) << c.what << "\n" << result.err;
    }
}

// A small RFC 4180 reader: the rows of a CSV text, each a list of fields with the quotes undone.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                rows.back().back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\n') {
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    if (rows.back().size() == 1 && rows.back().front().empty()) {
        rows.pop_back();
    }
    return rows;
}

// Whether a spreadsheet could take `field` for a formula: its first character that is no blank a
// spreadsheet may trim (space, line feed, U+00A0, U+3000) is = + - @, tab or CR, or a full-width
// form of = + - @.
bool StartsAsFormula(const std::string& field) {
    std::string_view rest(field);
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const std::string_view blank : {" "sv, "\n"sv, "\u00a0"sv, "\u3000"sv}) {
            if (rest.starts_with(blank)) {
                rest.remove_prefix(blank.size());
                trimmed = true;
            }
        }
    }
    for (const std::string_view start : {"\uff1d"sv, "\uff0b"sv, "\uff0d"sv, "\uff20"sv}) {
        if (rest.starts_with(start)) {
            return true;
        }
    }
    return !rest.empty() && "=+-@\t\r"sv.find(rest.front()) != std::string_view::npos;
}

// The trace's rule (docs/recording.md): a field's one leading quote goes; a field written bare
// never starts with one.
std::string ReadBack(const std::string& field) { return !field.empty() && field[0] == '\'' ? field.substr(1) : field; }

TEST(HostileText, TheTraceHoldsNoCellASpreadsheetWouldRunAndEveryTextReadsBack) {
    TempDir dir;
    const auto result = RunVarnex({"--plugin", kHostile, "--no-config", "--seed", "1", "--trace", "t.csv", "--watch",
                                   "hostile*", "--watch", "=SUM(1)", "--watch", "@SUM(1)", "--mark", ".", "-c",
                                   EachTextOnItsFrame("hostile_log"), "-c", EachTextOnItsFrame("hostile_chat")},
                                  "", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto rows = ReadCsv(ReadFile(dir.file("t.csv")));
    ASSERT_GT(rows.size(), 2 * kTextCount);
    const std::vector<std::string>& header = rows.front();
    const std::vector<std::string> watched(header.end() - 7, header.end() - 1);
    EXPECT_EQ(watched, (std::vector<std::string>{"hostile_c1\xc2\x9b" "2J", "hostile_formula", "hostile_number",
                                                 "hostile_quote", "'=SUM(1)", "'@SUM(1)"}))
        << "setting names as headers, a formula neutralised";
    const std::vector<std::string>& first = rows[1];
    EXPECT_EQ(std::vector<std::string>(first.end() - 7, first.end() - 1),
              (std::vector<std::string>{"x", "'-2+3", "-0.5", "''=already quoted",
                                        "'=HYPERLINK(\"http://evil.example\",\"click\")", "'+cmd|' /C calc'!A0"}))
        << "setting values: formulas neutralised, the number as it is";
    std::vector<std::string> events;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), header.size()) << "every row as wide as the header";
        for (const std::string& field : row) {
            EXPECT_TRUE(!StartsAsFormula(field) || field == "-0.5" || field.find_first_not_of("-0123456789.") == std::string::npos)
                << "a cell a spreadsheet would run: " << field;
        }
        // A row's events are joined with " | "; only the field as a whole was neutralised.
        const std::string joined = ReadBack(row.back());
        std::size_t from = 0;
        while (!joined.empty()) {
            const std::size_t bar = joined.find(" | ", from);
            events.push_back(joined.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
            if (bar == std::string::npos) {
                break;
            }
            from = bar + 3;
        }
    }
    for (const hostile::Text& text : hostile::kTexts) {
        const std::string said(text.text);
        EXPECT_NE(std::find(events.begin(), events.end(), said), events.end()) << text.what << ": the marked line, read back";
        EXPECT_NE(std::find(events.begin(), events.end(), said + ": " + said), events.end()) << text.what << ": the chat line";
    }
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A trace of every hostile text, logged, marked and said in the chat, and of one chat line of
// 140,000 bytes, in `dir`'s t.csv.
void WriteHostileTrace(const TempDir& dir) {
    const auto result = RunVarnex({"--plugin", kHostile, "--no-config", "--seed", "1", "--trace", "t.csv", "--watch", "hostile*",
                                   "--watch", "=SUM(1)", "--watch", "@SUM(1)", "--mark", ".", "-c", EachTextOnItsFrame("hostile_log"),
                                   "-c", EachTextOnItsFrame("hostile_chat"), "-c", "freeplay; hostile_long_chat; wait 0.05; leave"},
                                  "", dir);
    ASSERT_EQ(result.status, 0) << result.err;
}

// Regression: one chat line with a sender of 70 KB made a cell of 131,142 characters, more than
// Python's csv module reads by default (131,072). A plug-in's bytes that are no UTF-8 stay as they
// were (docs/recording.md), so the file is opened as UTF-8 with surrogateescape.
TEST(HostileText, PythonsCsvModuleReadsEveryRowOfTheTraceWithItsDefaultLimits) {
    TempDir dir;
    WriteHostileTrace(dir);
    const auto rows = ReadCsv(ReadFile(dir.file("t.csv")));
    ASSERT_GT(rows.size(), 2 * kTextCount);
    const std::string script = "import csv, sys\n"
                               "with open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape') as f:\n"
                               "    rows = list(csv.reader(f))\n"
                               "assert all(len(row) == len(rows[0]) for row in rows), 'a row of another width'\n"
                               "print(len(rows), max(len(field) for row in rows for field in row))\n";
    WriteFile(dir.file("read.py"), script);
    const std::string command = "python3 " + dir.file("read.py") + " " + dir.file("t.csv") + " >" + dir.file("read.out") +
                                " 2>" + dir.file("read.err");
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir.file("read.err"));
    std::istringstream read(ReadFile(dir.file("read.out")));
    std::size_t count = 0;
    std::size_t longest = 0;
    ASSERT_TRUE(read >> count >> longest) << ReadFile(dir.file("read.out"));
    EXPECT_EQ(count, rows.size()) << "every row read";
    EXPECT_LE(longest, 32768u) << "a cell holds at most 32 KiB";
    bool cut = false;
    for (const auto& row : rows) {
        cut = cut || (row.back().starts_with("'=sss") && row.back().find("\u2026 [cut: ") != std::string::npos);
    }
    EXPECT_TRUE(cut) << "the long chat line's cell is there, cut and still neutralised";
}

// The check a user makes by hand: LibreOffice imports the trace with "Trim spaces" on (which takes
// " =1+1" for a formula) and finds no formula cell. A control file with a bare " =1+1" shows that
// these import options do make formulas. Skipped where LibreOffice is not installed.
TEST(HostileText, LibreOfficeWithTrimSpacesFindsNoFormulaCellInTheTrace) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "soffice is not installed (Debian: libreoffice-calc-nogui); the by-hand check in docs/recording.md";
    }
    TempDir dir;
    WriteHostileTrace(dir);
    WriteFile(dir.file("control.csv"), "a,b\n =1+1,x\n");
    // CSV import: comma, double quote, UTF-8, from line 1, default formats and language; quoted
    // fields not as text, special numbers detected; Trim spaces on; formulas evaluated.
    const std::string command = "cd " + dir.path() + " && HOME=" + dir.path() + " timeout 240 soffice --headless --norestore " +
                                "-env:UserInstallation=file://" + dir.path() + "/office-profile " +
                                "--infilter=CSV:44,34,76,1,,0,false,true,false,false,true,,true --convert-to fods " +
                                "--outdir converted t.csv control.csv >office.out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir.file("office.out"));
    const std::string control = ReadFile(dir.file("converted/control.fods"));
    ASSERT_NE(control.find("table:formula=\"of:=1+1\""), std::string::npos) << "the control's formula\n" << ReadFile(dir.file("office.out"));
    const std::string trace = ReadFile(dir.file("converted/t.fods"));
    ASSERT_NE(trace.find("HYPERLINK"), std::string::npos) << "the hostile texts were imported";
    EXPECT_EQ(Count(trace, "table:formula="), 0u) << "a formula cell in the imported trace";
}

// The page's data block: from its opening tag to the first "</script" after it, as a browser
// finds the end.
std::string DataBlock(const std::string& page) {
    const std::string open = "<script type=\"application/json\" id=\"session-data\">";
    const std::size_t start = page.find(open);
    if (start == std::string::npos) {
        return {};
    }
    std::string lower = page;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t end = lower.find("</script", start);
    return page.substr(start + open.size(), end - start - open.size());
}

TEST(HostileText, TheReportKeepsItsScriptAndEveryLineWhateverTheTexts) {
    TempDir dir;
    const auto result = RunVarnex({"--plugin", kHostile, "--no-config", "--seed", "1", "--report", "r.html", "--plot", "p.svg",
                                   "--watch", "hostile*", "--mark", ".", "-c", EachTextOnItsFrame("hostile_log"), "-c",
                                   EachTextOnItsFrame("hostile_chat")},
                                  "", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string page = ReadFile(dir.file("r.html"));
    EXPECT_TRUE(StrictUtf8(page));
    EXPECT_EQ(Count(page, "<script"), 2u) << "the data block and the page's script, no third from a text";
    EXPECT_EQ(Count(page, "<!--"), 0u) << "no text opens a comment";
    const std::string data = DataBlock(page);
    EXPECT_EQ(data.find_first_of("<>&"), std::string::npos);
    EXPECT_EQ(data.find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_EQ(data.find("\xe2\x80\xa9"), std::string::npos);
    nlohmann::json session;
    ASSERT_NO_THROW(session = nlohmann::json::parse(data)) << "the block ends where the data ends";
    std::vector<std::string> logged;
    std::vector<std::string> senders;
    for (const auto& line : session.at("log")) {
        (line.at(1) == 1 ? senders : logged).push_back(line.at(3).get<std::string>());
    }
    for (const hostile::Text& text : hostile::kTexts) {
        if (!StrictUtf8(text.text)) {
            continue; // its bad bytes are replaced; the page must still be read
        }
        const std::string said(text.text);
        EXPECT_EQ(std::count(logged.begin(), logged.end(), said), 1) << text.what << ": the console line";
        EXPECT_EQ(std::count(senders.begin(), senders.end(), said), 1) << text.what << ": the chat line";
    }
    std::vector<std::string> marked;
    for (const auto& mark : session.at("marks")) {
        marked.push_back(mark.at("text").get<std::string>());
    }
    for (const hostile::Text& text : hostile::kTexts) {
        if (StrictUtf8(text.text)) {
            EXPECT_NE(std::find(marked.begin(), marked.end(), std::string(text.text)), marked.end()) << text.what << ": marked";
        }
    }
    EXPECT_EQ(page.find("\x1b"), std::string::npos) << "no control byte of a display name or version in the page";
    EXPECT_NE(page.find("Hostile &lt;/title&gt;&lt;script&gt;document.title=1&lt;/script&gt;"), std::string::npos)
        << "the display name as text";

    const std::string svg = ReadFile(dir.file("p.svg"));
    EXPECT_TRUE(StrictUtf8(svg));
    const std::string check = "python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' " +
                              dir.file("p.svg") + " 2>" + dir.file("xml.err");
    EXPECT_EQ(std::system(check.c_str()), 0) << "the plot is well-formed XML: " << ReadFile(dir.file("xml.err"));
    EXPECT_NE(svg.find("<title>s\?\?\?</title>"), std::string::npos) << "the surrogate's bytes replaced";
}

} // namespace
