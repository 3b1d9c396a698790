// SPDX-License-Identifier: MIT
// The status line's text: what it shows of the host, cut to the terminal's width, with outside
// text unable to move the cursor.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "console/StatusLine.h"
#include "output/TextOutput.h"
#include "varnex/host/Host.h"

namespace {

using varnex::app::StatusFacts;
using varnex::app::StatusText;

StatusFacts Facts(double time, bool paused, varnex::GameKind game, int cars) {
    StatusFacts facts;
    facts.time = time;
    facts.paused = paused;
    facts.game = game;
    facts.cars = cars;
    return facts;
}

TEST(StatusText, ShowsClockGameTheAxesThatAreNotZeroAndTheWatchedSettings) {
    const std::string old = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); // the ellipsis is one column
    StatusFacts input = Facts(65.25, true, varnex::GameKind::Freeplay, 2);
    input.held.roll = 0.5f;
    input.got.roll = 1.0f;
    input.got.pitch = -0.25f; // held zero, got not: shown
    StatusFacts watched = Facts(3723.0005, false, varnex::GameKind::Match, 1);
    watched.watched = {{"first_setting", "40"}, {"second", "(0, 600)"}};
    struct Case {
        const char* label;
        StatusFacts facts;
        int columns;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing running", Facts(0.0, false, varnex::GameKind::None, 0), 200, "0:00.000 | no game"},
        {"paused, with input", input, 200, "1:05.250 paused | freeplay, 2 cars | pitch 0.00 -> -0.25, roll 0.50 -> 1.00"},
        {"watched settings", watched, 200, "62:03.001 | match, 1 car | first_setting 40 | second (0, 600)"},
        {"cut to the width, ending in an ellipsis", watched, 12, "62:03.001 |\u2026"},
        {"just wide enough: no ellipsis", Facts(0.0, false, varnex::GameKind::None, 0), 18, "0:00.000 | no game"},
        {"one column short", Facts(0.0, false, varnex::GameKind::None, 0), 17, "0:00.000 | no ga\u2026"},
        {"no room at all", watched, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(StatusText(c.facts, c.columns, "->"), c.expected);
    }
    // Where the terminal has no UTF-8, the mark is the one given.
    EXPECT_EQ(StatusText(watched, 12, "->", "~"), "62:03.001 |~");
    std::setlocale(LC_CTYPE, old.c_str());
}

TEST(StatusText, ASettingsNameOrValueCannotMoveTheCursorOrRetitleTheWindow) {
    StatusFacts facts = Facts(1.0, false, varnex::GameKind::None, 0);
    facts.watched = {{"name\033[2J", "\033]0;owned\007\r\n\x9b" "31m"}};
    const std::string text = StatusText(facts, 200, "->");
    for (const char control : {'\033', '\007', '\r', '\n'}) {
        EXPECT_EQ(text.find(control), std::string::npos) << static_cast<int>(control) << " in " << text;
    }
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
    EXPECT_NE(text.find(varnex::app::TerminalText("name\033[2J")), std::string::npos) << text;
}

// Regression: widths came from the C library's tables, which depend on the locale and know no
// character past their Unicode version (such a character counted 0 columns): under LANG=C a wide
// character was cut in two. The program's own table gives the same widths in every locale.
TEST(CutToColumns, CountsTheColumnsACharacterTakesAndNeverCutsOneInTwo) {
    const std::string old = std::setlocale(LC_CTYPE, nullptr);
    struct Case {
        std::string text;
        int columns;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"a\u2192b", 2, "a\u2192"},       // one column, three bytes
        {"ab\u6f22c", 3, "ab"},           // a wide character that would not fit whole
        {"ab\u6f22c", 4, "ab\u6f22"},
        {"a\xff" "b", 2, "a\xff"},        // a byte that is no UTF-8 counts as one column
        {"\u65e5\u672c\u8a9e", 5, "\u65e5\u672c"},
        {"\U0001F389\U0001F389x", 3, "\U0001F389"},    // an emoji is two columns
        {"a\U0001FAE8" "b", 3, "a\U0001FAE8"},          // a Unicode 15 emoji too
        {"e\u0301x", 1, "e\u0301"},                    // a combining mark takes none
        {"\uff21\uff22", 3, "\uff21"},                 // full-width letters are wide
    };
    for (const char* locale : {"C.UTF-8", "C"}) {
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text + " in " + std::to_string(c.columns) + " under " + locale);
            EXPECT_EQ(varnex::app::CutToColumns(c.text, c.columns), c.expected);
        }
    }
    std::setlocale(LC_CTYPE, old.c_str());
}

} // namespace
