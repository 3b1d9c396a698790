// SPDX-License-Identifier: MIT
// The console language and the value texts, as a table of lines and what they hold.
#include <gtest/gtest.h>

#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace {

using varnex::ParseConsoleLine;
using Statements = std::vector<varnex::Statement>;

// Each row gives a line, its statements and the error text, with "" meaning no error; rows with an
// error yield no statements. Only a line starting with "//" or "#" is a comment, and escapes apply
// only inside quotes, where an unknown escape such as \q stays as written.
TEST(ConsoleParser, SplitsStatementsAndWords) {
    struct Case {
        std::string line;
        Statements expected;
        const char* error;
    };
    const Case cases[] = {
        {"aerilo_enabled 1", {{"aerilo_enabled", "1"}}, ""},
        {"  wait   2.5  ", {{"wait", "2.5"}}, ""},
        {"a 1; b 2;;c", {{"a", "1"}, {"b", "2"}, {"c"}}, ""},
        {"aerilo_enabled \"1\"", {{"aerilo_enabled", "1"}}, ""},
        {"echo \"a; b\" c", {{"echo", "a; b", "c"}}, ""},
        {"echo \"say \\\"hi\\\"\" \"back\\\\slash\"", {{"echo", "say \"hi\"", "back\\slash"}}, ""},
        {"echo \"\"", {{"echo", ""}}, ""},
        {"name=\"a b\"", {{"name=a b"}}, ""},
        {"// a comment; still a comment", {}, ""},
        {"   # another", {}, ""},
        {"echo 1 // not a comment here", {{"echo", "1", "//", "not", "a", "comment", "here"}}, ""},
        {"", {}, ""},
        {"\t\r", {}, ""},
        {"echo \"open", {}, "unterminated quote"},
        {"echo \"a\\nb\\tc\\x41\\x7f\\q\"", {{"echo", "a\nb\tcA\x7f\\q"}}, ""},
        {"echo a\\nb", {{"echo", "a\\nb"}}, ""},
        {std::string("echo \"a\0b\"", 10), {}, "the control byte \\x00 at column 8 is not allowed in a console line; refused"},
        {"echo \x1b[2J", {}, "the control byte \\x1b at column 6 is not allowed in a console line; refused"},
        {"echo a\nb", {}, "the control byte \\n at column 7 is not allowed in a console line; refused"},
        {std::string(varnex::kMaxConsoleLine + 1, 'x'), {}, "the line is longer than 65536 bytes; refused"},
    };
    // Error columns count from 1. In "echo \"a\0b\"", the bytes e, c, h, o, space, quote and a
    // take columns 1 to 7, so the NUL is at column 8.
    for (const Case& c : cases) {
        const varnex::ParsedLine parsed = ParseConsoleLine(c.line);
        EXPECT_EQ(parsed.statements, c.expected) << c.line;
        EXPECT_EQ(parsed.error, c.error) << c.line;
    }
}

// Quoting must read back to the same word, including the empty word and embedded NUL. The quoted
// text must hold no newline, carriage return, tab or NUL, so it fits one settings line.
TEST(ConsoleParser, QuotedWordsReadBackUnchanged) {
    for (const std::string& word : {std::string(), std::string("plain"), std::string("a b"), std::string("semi;colon"),
                                   std::string("q\"uote"), std::string("back\\slash"), std::string("// x"), std::string("#x"),
                                   std::string("two\nlines\r\t"), std::string("nul\0byte", 8), std::string("\x01\x1f\x7f\xff")}) {
        const auto parsed = ParseConsoleLine("echo " + varnex::QuoteWord(word));
        ASSERT_EQ(parsed.statements.size(), 1u) << word;
        EXPECT_EQ(parsed.statements[0], (varnex::Statement{"echo", word})) << word;
        EXPECT_EQ(varnex::QuoteWord(word).find_first_of(std::string("\n\r\t\0", 4)), std::string::npos) << "one plain line";
    }
}

// Rejected text yields an empty optional. Blanks around the number, a leading + and a leading dot
// are allowed; a comma, a hexadecimal prefix, two signs, two numbers, values too large for a
// double such as 1e309, and nan or inf are refused.
TEST(ValueText, NumbersAreWholeFiniteDecimals) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"12", 12.0},   {"-0.5", -0.5},        {" 1e3 ", 1000.0},   {"+4", 4.0},        {".5", 0.5},
        {"", {}},       {"0,5", {}},           {"1e309", {}},       {"nan", {}},        {"inf", {}},
        {"-inf", {}},   {"0x10", {}},          {"1 2", {}},         {"+-1", {}},        {"abc", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(varnex::ParseNumber(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ValueText, RangesAndShortestFormatting) {
    // Blanks are allowed around the parentheses and the comma; the bad texts show that exactly two
    // numbers inside parentheses are required.
    const auto range = varnex::ParseRange(" ( -650 ,650 ) ");
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->lo, -650.0);
    EXPECT_EQ(range->hi, 650.0);
    for (const char* bad : {"(5,", "(1 2)", "1, 2", "(a, 2)", "()", "(1, 2, 3)"}) {
        EXPECT_FALSE(varnex::ParseRange(bad).has_value()) << bad;
    }
    // The float argument prints the shortest digits that identify the float, not the longer digits
    // of the value widened to double; negative zero prints as "0".
    EXPECT_EQ(varnex::FormatNumber(6.5384617f), "6.5384617");
    EXPECT_EQ(varnex::FormatNumber(10.0f), "10");
    EXPECT_EQ(varnex::FormatNumber(-0.0), "0");
    EXPECT_EQ(varnex::FormatNumber(0.1), "0.1");
    // Produces the "(lo, hi)" form that the settings file stores, such as "(0, 60)".
    EXPECT_EQ(varnex::FormatRange({0, 60}), "(0, 60)");
}

} // namespace
