// SPDX-License-Identifier: MIT
// Each output's escapes, one table per reader: the terminal, a CSV cell, HTML, the JSON in the
// report's script block, and XML for the plot. The texts are the hostile ones a plug-in says.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "output/TextOutput.h"
#include "fixtures/HostileTexts.h"

namespace {

using namespace std::string_view_literals;
using varnex::app::AppendCsvField;
using varnex::app::AppendJsonString;
using varnex::app::HtmlText;
using varnex::app::ScriptJson;
using varnex::app::TerminalText;
using varnex::app::XmlText;
using hostile::StrictUtf8;

struct Case {
    const char* what;
    std::string_view text;
    std::string_view expected;
};

// Each text in the shared hostile table carries its own expected terminal form. Besides that exact
// match, the output is scanned byte by byte, so a new table row whose expectation was written with
// a control byte in it still fails.
TEST(TerminalSink, EveryHostileTextIsShownOnOneLineWithNoControlByte) {
    for (const hostile::Text& text : hostile::kTexts) {
        const std::string shown = TerminalText(text.text);
        EXPECT_EQ(shown, text.terminal) << text.what;
        for (const char c : shown) {
            // The cast comes before the comparison because char may be signed. Bytes of 0x80 and
            // up would then read as negative and fail the 0x20 test, even inside valid UTF-8.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << text.what << ": a control byte is left";
        }
        // In UTF-8 the C1 control CSI is two bytes, both above 0x20 and neither 0x7f, so the byte
        // loop above lets it through. This search catches it.
        EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << text.what << ": a C1 control is left";
        EXPECT_TRUE(StrictUtf8(shown)) << text.what;
    }
}

// The table fixes which starts get an apostrophe: =, +, -, @ or their full-width forms, also after
// ASCII, no-break or ideographic blanks, and a leading tab, CR or LF. A leading apostrophe gets
// one more. A signed number stays bare, but a blank in front of it or a comma in it makes it text.
TEST(CsvSink, AFieldASpreadsheetWouldRunGetsAQuoteInFrontAndNumbersStayNumbers) {
    const Case cases[] = {
        {"HYPERLINK", "=HYPERLINK(\"http://evil.example\",\"click\")", "\"'=HYPERLINK(\"\"http://evil.example\"\",\"\"click\"\")\""},
        {"DDE", "+cmd|' /C calc'!A0", "\"'+cmd|' /C calc'!A0\""},
        {"at", "@SUM(1)", "\"'@SUM(1)\""},
        {"minus formula", "-2+3", "\"'-2+3\""},
        {"minus and a word", "-x", "\"'-x\""},
        {"a lone minus", "-", "\"'-\""},
        {"tab first", "\t=1", "\"'\t=1\""},
        {"carriage return first", "\r=1", "\"'\r=1\""},
        {"a quote first stays readable back", "'=x", "\"''=x\""},
        {"negative number", "-0.5", "-0.5"},
        {"positive sign", "+3", "+3"},
        {"exponent", "-1.5e-3", "-1.5e-3"},
        {"number with a comma after", "-1,5", "\"'-1,5\""},
        {"blanks then equals", " =1+1", "\"' =1+1\""},
        {"blanks then at", "   @SUM(1)", "\"'   @SUM(1)\""},
        {"line feed then equals", "\n=1", "\"'\n=1\""},
        {"no-break space then plus", "\u00a0+1+1", "\"'\u00a0+1+1\""},
        {"ideographic space then minus", "\u3000-1+1", "\"'\u3000-1+1\""},
        {"blank then a number", " -0.5", "\"' -0.5\""},
        {"full-width equals", "\uff1d1+1", "\"'\uff1d1+1\""},
        {"full-width plus after a blank", " \uff0b1", "\"' \uff0b1\""},
        {"full-width minus", "\uff0d1", "\"'\uff0d1\""},
        {"full-width at", "\uff20SUM(1)", "\"'\uff20SUM(1)\""},
        {"only blanks", "   ", "   "},
        {"a word after blanks", "  calm", "  calm"},
        {"equals later", "a=1", "a=1"},
        {"plain text with a comma", "steady, \"calm\"", "\"steady, \"\"calm\"\"\""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        // The "x," already in the row checks that the field is appended after it, with nothing
        // replaced and no separator added.
        std::string row = "x,";
        AppendCsvField(row, c.text);
        EXPECT_EQ(row, "x," + std::string(c.expected)) << c.what;
    }
}

// The trace's rule for reading a field back (docs/recording.md): a field's one leading quote goes.
// It must give back every text within the cell bound, and a number as it was.
TEST(CsvSink, TheReadmeRuleGivesEveryTextBack) {
    // The reader's side undoes the quoting, then drops one leading apostrophe. On a doubled quote,
    // i skips its partner, so the field "a""b" in quotes reads back as a"b.
    const auto readBack = [](std::string field) {
        if (field.size() >= 2 && field.front() == '"') {
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < field.size(); ++i) {
                unquoted += field[i];
                i += field[i] == '"' ? 1 : 0;
            }
            field = unquoted;
        }
        if (!field.empty() && field[0] == '\'') {
            field.erase(0, 1); // a field written bare never starts with a quote
        }
        return field;
    };
    // Each extra text sits on an edge of the apostrophe rule. Texts that already start with one or
    // two quotes must come back with exactly those, because read-back drops only one.
    const std::string_view extra[] = {"-0.5", "'", "''", "'a", "'-2", "a'b", "@", "1e5", " =1", " 'a", "\uff1d", " "};
    std::vector<std::string_view> texts(std::begin(extra), std::end(extra));
    for (const hostile::Text& text : hostile::kTexts) {
        texts.push_back(text.text);
    }
    for (const std::string_view text : texts) {
        std::string field;
        AppendCsvField(field, text);
        EXPECT_EQ(readBack(field), text) << field;
    }
}

// A cell holds at most kMaxCsvCellBytes as read back: a longer text is cut at the start of a
// UTF-8 sequence and says how much was cut; a formula stays neutralised after the cut.
TEST(CsvSink, ALongCellIsCutAtACharacterAndMarked) {
    using varnex::app::kMaxCsvCellBytes;
    // This is the same unquoting as in the read-back test, without dropping the apostrophe, so the
    // test can see whether one was added. A field without surrounding quotes is returned as it is.
    const auto unquoted = [](const std::string& field) {
        std::string text;
        for (std::size_t i = 1; i + 1 < field.size(); ++i) {
            text += field[i];
            i += field[i] == '"' ? 1 : 0;
        }
        return field.front() == '"' ? text : field;
    };
    struct LongCase {
        const char* what;
        std::string text;
        bool neutralised;
    };
    // About 70000 bytes of two-byte characters. The cut may land only on an even offset.
    std::string twoByte;
    while (twoByte.size() < 70000) {
        twoByte += "\u00e9";
    }
    // The leading "x" moves every three-byte sequence one byte off a multiple of three. That tests
    // the cut's move to a sequence start at a phase pure three-byte text would not reach.
    std::string threeByte = "x";
    while (threeByte.size() < 131142) {
        threeByte += "\u65e5";
    }
    // The quotes row doubles to 80000 bytes in the field. The bound counts bytes as read back, not
    // as written.
    const LongCase cases[] = {
        {"two-byte characters", twoByte, false},
        {"three-byte characters off by one", threeByte, false},
        {"a formula", "=" + std::string(40000, '1'), true},
        {"quotes, doubled in the file", std::string(40000, '"'), false},
    };
    for (const LongCase& c : cases) {
        std::string field;
        AppendCsvField(field, c.text);
        std::string cell = unquoted(field);
        EXPECT_LE(cell.size(), kMaxCsvCellBytes) << c.what;
        EXPECT_TRUE(StrictUtf8(cell)) << c.what;
        // Only the formula row keeps its apostrophe after the cut. The apostrophe is erased before
        // the mark is searched for, so offsets in cell line up with offsets in the text.
        EXPECT_EQ(cell.front() == '\'', c.neutralised) << c.what;
        cell.erase(0, c.neutralised ? 1 : 0);
        const std::size_t mark = cell.rfind("\u2026 [cut: ");
        ASSERT_NE(mark, std::string::npos) << c.what;
        // The kept part is the text's first mark bytes, so the count must be everything after
        // them. For example, a 70000-byte text kept up to 65500 says 4500 bytes.
        EXPECT_EQ(cell.substr(mark), "\u2026 [cut: " + std::to_string(c.text.size() - mark) + " bytes]") << c.what;
        EXPECT_EQ(c.text.compare(0, mark, cell, 0, mark), 0) << c.what << ": the kept part is the text's start";
        // The cut may back off from the bound only by the mark's length and a split sequence,
        // which together stay under 64 bytes.
        EXPECT_GT(mark, kMaxCsvCellBytes - 64) << c.what << ": no more is cut than needed";
    }
    // Plain letters at exactly the bound need neither quoting nor a cut, so the field equals the
    // text.
    const std::string exact(kMaxCsvCellBytes, 'a');
    std::string field;
    AppendCsvField(field, exact);
    EXPECT_EQ(field, exact) << "a cell of exactly the bound is kept whole";
}

// Markup characters become entities. Each byte that is not UTF-8 becomes one U+FFFD: the
// surrogate's three bytes give three. Control characters become one U+FFFD each: the two-byte CSI
// gives one. Tab, CR and LF stay.
TEST(HtmlSink, MarkupIsEscapedAndBytesThatAreNoUtf8Replaced) {
    const Case cases[] = {
        {"script end", "</script>", "&lt;/script&gt;"},
        {"comment", "<!--<script>", "&lt;!--&lt;script&gt;"},
        {"attribute quote", "\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
        {"entity", "&lt;", "&amp;lt;"},
        {"surrogate", "s\xed\xa0\x80", "s\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"byte 0xff", "f\xff", "f\xef\xbf\xbd"},
        {"escape and BEL", "\x1b]0;x\x07", "\xef\xbf\xbd]0;x\xef\xbf\xbd"},
        {"C1 CSI", "\xc2\x9b" "2J", "\xef\xbf\xbd" "2J"},
        {"tab and line breaks stay", "a\tb\r\nc", "a\tb\r\nc"},
        {"plain UTF-8", "caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HtmlText(c.text), c.expected) << c.what;
    }
}

TEST(ScriptJsonSink, NoTextCanEndOrCommentOutTheBlockAndEveryTextReadsBack) {
    const Case cases[] = {
        {"script end", "</script>", "\"\\u003c/script\\u003e\""},
        {"comment opening a script", "<!--<script>", "\"\\u003c!--\\u003cscript\\u003e\""},
        {"ampersand", "a&b", "\"a\\u0026b\""},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "\"a\\u2028b\\u2029c\""},
        {"control bytes", "\x1b[2J\x07\n", "\"\\u001b[2J\\u0007\\n\""},
        {"NUL", "a\0b"sv, "\"a\\u0000b\""},
        {"quote and backslash", "\"\\", "\"\\\"\\\\\""},
        {"byte 0xff", "f\xff", "\"f\xef\xbf\xbd\""},
        {"plain UTF-8", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendJsonString(out, c.text);
        EXPECT_EQ(out, c.expected) << c.what;
    }
    // Each hostile text is placed in an array with numbers after it. Reading index 2 back as -0.5
    // checks that the escaping did not spill into the following values. Only texts that are
    // already valid UTF-8 must read back unchanged.
    for (const hostile::Text& text : hostile::kTexts) {
        const std::string json = ScriptJson(nlohmann::json::array({std::string(text.text), 1, -0.5}));
        EXPECT_EQ(json.find_first_of("<>&"), std::string::npos) << text.what;
        EXPECT_EQ(json.find("\xe2\x80\xa8"), std::string::npos) << text.what;
        EXPECT_TRUE(StrictUtf8(json)) << text.what;
        const nlohmann::json back = nlohmann::json::parse(json); // a strict parser: throws on bad UTF-8
        if (StrictUtf8(text.text)) {
            EXPECT_EQ(back[0].get<std::string>(), text.text) << text.what << ": valid text reads back as it was";
        }
        EXPECT_EQ(back[2].get<double>(), -0.5);
    }
}

// Unlike HTML, each bad byte becomes one '?'. This covers overlong forms, surrogates, code points
// past U+10FFFF and cut sequences. U+FFFE and U+FFFF each become a single '?', and so do control
// bytes, newline included. U+10FFFF and U+FFFD pass.
TEST(XmlSink, OnlyWellFormedUtf8AndNoMarkupLeaves) {
    const Case cases[] = {
        {"encoded surrogate", "s\xed\xa0\x80", "s???"},
        {"last surrogate", "\xed\xbf\xbf", "???"},
        {"overlong slash", "o\xc0\xaf", "o??"},
        {"overlong three bytes", "\xe0\x80\xaf", "???"},
        {"overlong four bytes", "\xf0\x80\x80\xaf", "????"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"lead byte past F4", "\xf5\x80\x80\x80", "????"},
        {"byte 0xff", "f\xff", "f?"},
        {"cut sequence", "c\xe2\x82", "c??"},
        {"non-character U+FFFE", "\xef\xbf\xbe", "?"},
        {"non-character U+FFFF", "\xef\xbf\xbf", "?"},
        {"control bytes", "\x1b[2J\x07\n", "?[2J??"},
        {"markup", "</title><a href=\"x\">&", "&lt;/title&gt;&lt;a href=&quot;x&quot;&gt;&amp;"},
        {"largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"last before the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
        {"U+FFFD itself", "\xef\xbf\xbd", "\xef\xbf\xbd"},
        {"plain UTF-8", "caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XmlText(c.text), c.expected) << c.what;
    }
    // For the hostile table, only well-formed UTF-8 output is required, not exact text.
    for (const hostile::Text& text : hostile::kTexts) {
        EXPECT_TRUE(StrictUtf8(XmlText(text.text))) << text.what;
    }
}

} // namespace
