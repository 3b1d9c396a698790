// SPDX-License-Identifier: MIT
// Tab completion of the interactive console, in-process: which words fit where the cursor is,
// with the Aerilo plug-in loaded through the real loader and a folder of scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/Completion.h"
#include "InProcessApp.h"
#include "varnex/host/ConsoleParser.h"

namespace {

using Words = std::vector<std::string>;

// Each test gets a fresh scratch folder holding a subfolder with a blank in its name and two
// scripts whose names begin "esc", one of them holding control bytes. The fixture then loads the
// Aerilo plug-in. The fixture folder passed to QuietOptions is where "plugin load" finds
// FixtureGoodMinimal.
class CompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        std::filesystem::create_directories(dir_.file("my scripts"));
        testing_support::Spill(dir_.file("my scripts/greeting.cfg"), "echo hello from the script\n");
        testing_support::Spill(dir_.file("escape.cfg"), "echo escaped safely\n");
        // This name holds control bytes, and the exec case below expects only escape.cfg, so such
        // a name must never be offered.
        testing_support::Spill(dir_.file("esc\x1b]0;title\x07.cfg"), "echo a name with an escape sequence ran\n");
        ASSERT_TRUE(app_.runLine(std::string("plugin load ") + AERILO_PLUGIN_PATH, "setup"));
    }

    // Completion follows the console's path: the typed bytes become wide text, the word under the
    // cursor is found, and it is completed from the host, the plug-in folders and the built-in
    // lookup.
    varnex::app::Completion complete(const std::string& beforeCursor) {
        const varnex::app::WordAtCursor word = varnex::app::FindWordAtCursor(varnex::app::FromBytes(beforeCursor));
        return varnex::app::CompleteWord(app_.host(), word, app_.pluginDirs(), varnex::app::FindBuiltin);
    }

    testing_support::ScratchDir dir_;
    // Members are built in declaration order, so dir_ exists before app_.
    varnex::app::Application app_{testing_support::QuietOptions({VARNEX_FIXTURE_DIR})};
};

TEST_F(CompletionTest, EachPlaceOffersExactlyTheWordsThatFitThere) {
    const std::string d = dir_.path() + "/";
    struct Case {
        const char* label;
        std::string beforeCursor;
        Words candidates;
        Words hints;
    };
    // Candidates are words that can replace the partial word. Hints are only shown, such as a
    // setting's limits and the meaning of each value when a value is expected. A folder candidate
    // ends in a slash, and a quoted partial still completes to an unquoted candidate.
    const Case cases[] = {
        {"a setting after help", "help aerilo_en", {"aerilo_enabled"}, {}},
        {"a command after help", "help aerilo_do_randomize_g", {"aerilo_do_randomize_gravity"}, {}},
        {"names that share a beginning", "help aerilo_randomize_gravity_",
         {"aerilo_randomize_gravity_amount", "aerilo_randomize_gravity_enabled", "aerilo_randomize_gravity_time"}, {}},
        {"a setting name as a cvarlist pattern", "cvarlist aerilo_randomize_gravity_e", {"aerilo_randomize_gravity_enabled"}, {}},
        {"a command name as a cmdlist pattern", "cmdlist aerilo_do_randomize_a", {"aerilo_do_randomize_auto_air_roll"}, {}},
        {"nothing once the pattern holds a wildcard", "cvarlist aerilo_*", {}, {}},
        {"a folder after exec ends in a slash", "exec " + d + "my", {d + "my scripts/"}, {}},
        {"a file in a quoted folder", "exec \"" + d + "my scripts/gr", {d + "my scripts/greeting.cfg"}, {}},
        {"a file name with a control character is never offered", "exec " + d + "esc", {d + "escape.cfg"}, {}},
        {"a verb after plugin", "plugin li", {"list"}, {}},
        {"the verbs of plugin", "plugin ", {"list", "load", "reload", "unload"}, {}},
        {"an axis after input", "input rel", {"release"}, {}},
        {"every axis after input", "input ", {"pitch", "release", "roll", "steer", "throttle", "yaw"}, {}},
        {"a loaded plug-in after plugin unload", "plugin unload A", {"AeriloPlugin"}, {}},
        {"a plug-in name from the plug-in folder after plugin load", "plugin load FixtureGoodM", {"FixtureGoodMinimal"}, {}},
        {"the limits of a setting's value, and its values' meanings from the plug-in's values file", "aerilo_auto_air_roll ", {},
         {"-100..100", "-100: full roll left", "0: no roll: the roll is held at 0 while you give none", "100: full roll right"}},
        {"a mode's limits and each of its values", "aerilo_randomize_auto_air_roll_enabled ", {},
         {"0..3", "0: off: no timer and no draw after your roll (the command still draws)", "1: left only: each drawn amount is negated",
          "2: right only: each drawn amount is kept", "3: left and right: a coin toss each time"}},
        {"a range setting: its limits alone", "aerilo_randomize_gravity_amount ", {}, {"-1000..1000"}},
        {"a new statement after ';'", "echo a; aerilo_enab", {"aerilo_enabled"}, {}},
        {"nothing in a comment", "// aerilo_en", {}, {}},
        {"nothing after a word that takes none", "quit ", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const varnex::app::Completion completion = complete(c.beforeCursor);
        EXPECT_EQ(completion.candidates, c.candidates);
        EXPECT_EQ(completion.hints, c.hints);
        EXPECT_FALSE(completion.incomplete);
    }
}

// The line a unique candidate completes runs as the person meant it.
TEST_F(CompletionTest, TheCompletedSecondWordRunsAsTheFirstAsksForIt) {
    // Each case takes the only candidate, quotes it with QuoteWord as the console would, runs the
    // completed line and searches its output.
    const std::string d = dir_.path() + "/";
    struct Case {
        const char* label;
        std::string command;
        std::string partial;
        std::string after; // typed after the completed word
        const char* expected; // what the completed line printed
    };
    const Case cases[] = {
        {"a setting after help", "help", "aerilo_en", "",
         "aerilo_enabled \"0\" (default \"0\", min 0, max 1): Enables/disable aerilo mode"},
        {"a command after help", "help", "aerilo_do_randomize_g", "", "aerilo_do_randomize_gravity - Randomize gravity"},
        {"a setting name as a cvarlist pattern", "cvarlist", "aerilo_randomize_gravity_e", "",
         "aerilo_randomize_gravity_enabled \"0\" - Enables/disable gravity randomization"},
        {"a command name as a cmdlist pattern", "cmdlist", "aerilo_do_randomize_a", "",
         "aerilo_do_randomize_auto_air_roll - Randomize auto air roll"},
        {"a file after exec", "exec", d + "esc", "", "escaped safely"},
        {"a verb after plugin", "plugin", "li", "", "AeriloPlugin (Aerilo Plugin"},
        {"an axis after input", "input", "rel", "; echo released", "released"},
        {"a plug-in name from the plug-in folder after plugin load", "plugin load", "FixtureGoodM", "; plugin list",
         "/fixtures/FixtureGoodMinimal.so"},
        {"a loaded plug-in after plugin unload", "plugin unload", "A", "", "AeriloPlugin::onUnload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const varnex::app::Completion completion = complete(c.command + " " + c.partial);
        // ASSERT here, because index 0 is read next and must be the only candidate.
        ASSERT_EQ(completion.candidates.size(), 1u);
        app_.host().clearConsoleLog();
        // The text after the completed word adds statements after ';' to make success visible. For
        // example, "input release" prints nothing of its own, so a following echo shows that it
        // ran.
        EXPECT_TRUE(app_.runLine(c.command + " " + varnex::QuoteWord(completion.candidates[0]) + c.after, "console"));
        std::string printed;
        for (const varnex::LogLine& line : app_.host().consoleLog()) {
            printed += line.text + "\n";
        }
        EXPECT_NE(printed.find(c.expected), std::string::npos) << printed;
        // No line of the output may contain "error", not even one before the expected text.
        EXPECT_EQ(printed.find("error"), std::string::npos) << printed;
    }
}

// start is the position where the partial word begins. For "echo a; plugin lo", "lo" starts at 15
// and before holds only "plugin", the current statement. For a quoted word, start is the quote's
// position and partial holds the text with its escapes resolved.
TEST(WordAtCursor, QuotesEscapesAndStatementsSplitAsTheParserDoes) {
    struct Case {
        const char* label;
        const wchar_t* text;
        Words before;
        const char* partial;
        std::size_t start;
        bool quoted;
        bool comment;
    };
    const Case cases[] = {
        {"an empty line", L"", {}, "", 0, false, false},
        {"the first word", L"ech", {}, "ech", 0, false, false},
        {"after a blank", L"exec ", {"exec"}, "", 5, false, false},
        {"a quoted word with a blank", L"exec \"my sc", {"exec"}, "my sc", 5, true, false},
        {"escapes inside quotes", L"echo \"a\\\"b\\\\c", {"echo"}, "a\"b\\c", 5, true, false},
        {"';' starts a new statement", L"echo a; plugin lo", {"plugin"}, "lo", 15, false, false},
        {"a ';' inside quotes is a character", L"echo \"a;b", {"echo"}, "a;b", 5, true, false},
        {"a comment", L"  # plugin", {}, "", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const varnex::app::WordAtCursor word = varnex::app::FindWordAtCursor(c.text);
        EXPECT_EQ(word.before, c.before);
        EXPECT_EQ(word.partial, c.partial);
        EXPECT_EQ(word.start, c.start);
        EXPECT_EQ(word.quoted, c.quoted);
        EXPECT_EQ(word.comment, c.comment);
    }
}

} // namespace
