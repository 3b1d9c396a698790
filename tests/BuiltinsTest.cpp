// SPDX-License-Identifier: MIT
// The built-in console commands of the program, run in-process: each refuses words it does not
// take with the exact usage or value error, and `help` and completion read the same table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "program/Builtins.h"
#include "InProcessApp.h"

namespace {

using testing_support::LastLogLine;

// Each case runs one console line in its own new Application, so nothing an earlier case left
// behind can change the result. The line is tagged "t:1", which is why every expected error and
// warning carries "t:1:" after its kind.
TEST(Builtins, WrongWordsGetTheExactUsageOrValueError) {
    // label names the case in failure output, and ok is what runLine must return: false for every
    // refused line, true only for the echo and "help quit" cases.
    struct Case {
        const char* label;
        const char* line;
        bool ok;
        const char* lastLine; // the console log's newest line after it ran
    };
    // The last four cases are unknown words. "exit" and "logout" get a hint toward quit and
    // "source" toward exec, while "exeunt", close to no name, gets the bare error with no "did you
    // mean".
    const Case cases[] = {
        {"pause takes no word", "pause 5", false, "error: t:1: usage: pause"},
        {"resume takes no word", "resume now", false, "error: t:1: usage: resume"},
        {"quit with a word that is no status", "quit now", false,
         "error: t:1: quit: STATUS must be a whole number from 0 to 255, not \"now\""},
        {"quit past 255", "quit 256", false, "error: t:1: quit: STATUS must be a whole number from 0 to 255, not \"256\""},
        {"quit with a fraction", "quit 1.5", false, "error: t:1: quit: STATUS must be a whole number from 0 to 255, not \"1.5\""},
        {"quit with two words", "quit 1 2", false, "error: t:1: usage: quit [STATUS]"},
        {"cvarlist with two patterns", "cvarlist a b", false, "error: t:1: usage: cvarlist [PATTERN]"},
        {"cmdlist with two patterns", "cmdlist a b", false, "error: t:1: usage: cmdlist [PATTERN]"},
        {"help with two names", "help a b", false, "error: t:1: usage: help [NAME]"},
        {"help of an unknown name", "help qqqqqqqqqqqq", false, "error: t:1: help: nothing is named \"qqqqqqqqqqqq\""},
        {"exec without a file", "exec", false, "error: t:1: usage: exec FILE"},
        {"exec of a device", "exec /dev/null", false,
         "error: t:1: exec \"/dev/null\": cannot run the script: it is a character device, not a regular file"},
        {"exec of a folder", "exec /", false, "error: t:1: exec \"/\": cannot run the script: it is a folder, not a regular file"},
        {"writeconfig with a word", "writeconfig now", false, "error: t:1: usage: writeconfig"},
        {"writeconfig without a settings file", "writeconfig", false,
         "error: t:1: writeconfig: no settings file in this run (--no-config)"},
        {"echo joins its words", "echo a  \"b c\"", true, "a b c"},
        {"help of a built-in prints its row", "help quit", true,
         "quit [STATUS] - stop reading console lines and end the run (with exit status STATUS, 0 to 255)"},
        {"leave takes no word", "leave now", false, "error: t:1: usage: leave"},
        {"freeplay past the car limit", "freeplay 65", false,
         "error: t:1: freeplay: CARS must be a whole number from 1 to 64, not \"65\""},
        {"match with two words", "match 1 2", false, "error: t:1: usage: match [CARS]"},
        {"wait without seconds", "wait", false, "error: t:1: usage: wait SECONDS"},
        {"wait past a week", "wait 604801", false, "error: t:1: wait: SECONDS must be a number from 0 to 604800, not \"604801\""},
        {"input past 1", "input yaw 2", false, "error: t:1: input: VALUE must be a number from -1 to 1, not \"2\""},
        {"input of an unknown axis", "input boost 1", false,
         "error: t:1: input: unknown axis \"boost\" (roll, pitch, yaw, steer, throttle)"},
        {"plugin without a verb", "plugin", false, "error: t:1: usage: plugin load NAME|PATH | unload NAME | reload NAME | list"},
        {"plugin unload of no plug-in", "plugin unload Nobody", false, "error: t:1: plugin unload: no plug-in named \"Nobody\" is loaded"},
        {"exit, as other consoles say it", "exit", false, "error: t:1: unknown command or setting \"exit\"; did you mean \"quit\"?"},
        {"logout, as shells say it", "logout", false, "error: t:1: unknown command or setting \"logout\"; did you mean \"quit\"?"},
        {"source, as shells say it", "source x.cfg", false,
         "error: t:1: unknown command or setting \"source\"; did you mean \"exec\"?"},
        {"a word far from every name gets no hint", "exeunt", false, "error: t:1: unknown command or setting \"exeunt\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The writeconfig case expects "(--no-config)", which shows that these quiet options start
        // a run without a settings file.
        varnex::app::Application app(testing_support::QuietOptions());
        // The second argument is the source tag that prefixes each message. The return value says
        // whether the line was accepted.
        EXPECT_EQ(app.runLine(c.line, "t:1"), c.ok);
        // Only the newest log line is compared, so anything a command printed before its final
        // line is not checked here.
        EXPECT_EQ(LastLogLine(app.host()), c.lastLine);
    }
}

// A value typed or run from a script that a limit changed is kept at the limit, with a warning
// that gives the value kept; what a plug-in writes, itself or through a console line it runs, is
// clamped without a word.
TEST(Builtins, AValueSetPastItsLimitsWarnsWithTheValueKeptUnlessAPluginSetIt) {
    // The limits come from the probe plug-in's probe_number setting (0..10), and the plug-in's own
    // probe_set and probe_exec commands stand for writes made by a plug-in.
    struct Case {
        const char* label;
        const char* line;
        const char* warning; // empty: no warning
        const char* kept;
    };
    // Worked numbers: "50" is above 10 so 10 is kept, and "-3.5" is below 0 so 0 is kept, each
    // with one warning. 7 and exactly 10 pass without a word. probe_range is kept verbatim, with
    // no warning.
    const Case cases[] = {
        {"above the limit", "probe_number 50", "warning: t:1: \"50\" is outside the limits of probe_number (0..10); kept \"10\"", "10"},
        {"below the limit", "probe_number -3.5", "warning: t:1: \"-3.5\" is outside the limits of probe_number (0..10); kept \"0\"", "0"},
        {"inside the limits", "probe_number 7", "", "7"},
        {"on the limit", "probe_number 10", "", "10"},
        {"a plug-in's own write", "probe_set probe_number int 50", "", "10"},
        {"a console line a plug-in runs", "probe_exec probe_number 50", "", "10"},
        {"no limits at all", "probe_range \"(-5000, 5000)\"", "", "(-5000, 5000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        varnex::app::Application app(testing_support::QuietOptions());
        // The plug-in is loaded under the tag "t:0" before the log size is taken, so its load
        // messages fall outside the lines searched below. ASSERT stops the whole test if the
        // fixture cannot be loaded.
        ASSERT_TRUE(app.runLine("plugin load " VARNEX_FIXTURE_DIR "/ProbePlugin.so", "t:0"));
        // Only lines added from this index on belong to the line under test.
        const std::size_t before = app.host().consoleLog().size();
        EXPECT_TRUE(app.runLine(c.line, "t:1"));
        std::vector<std::string> warnings;
        for (std::size_t i = before; i < app.host().consoleLog().size(); ++i) {
            const std::string& text = app.host().consoleLog()[i].text;
            // rfind from position 0 is a prefix test: it matches "warning:" only at the very start
            // of a line.
            if (text.rfind("warning:", 0) == 0) {
                warnings.push_back(text);
            }
        }
        // An empty expected warning means no warning at all may appear. Otherwise exactly that one
        // warning must appear, and a second one fails the case.
        EXPECT_EQ(warnings, c.warning[0] != '\0' ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        // Only the probe_range case names probe_range, so the setting to read back is chosen from
        // the line's text. Every other case reads probe_number.
        const char* name = std::string(c.line).find("probe_range") != std::string::npos ? "probe_range" : "probe_number";
        // settingValue gives a pointer, so it is checked for null before being dereferenced on the
        // next line.
        ASSERT_NE(app.host().settingValue(name), nullptr);
        EXPECT_EQ(*app.host().settingValue(name), c.kept);
    }
}

// Two separate applications are used because a good quit leaves quitRequested set. 300 is past
// 255, so that quit is refused and must leave no request behind, while 3 is in range and is
// accepted.
TEST(Builtins, QuitEndsReadingWithItsStatusOnlyWhenTheStatusIsGood) {
    varnex::app::Application bad(testing_support::QuietOptions());
    EXPECT_FALSE(bad.runLine("quit 300", "t:1"));
    EXPECT_FALSE(bad.quitRequested()) << "a refused quit changes nothing";
    varnex::app::Application good(testing_support::QuietOptions());
    EXPECT_TRUE(good.runLine("quit 3", "t:1"));
    EXPECT_TRUE(good.quitRequested());
}

// The four steps share one application and depend on their order. The second pause and the second
// resume find the clock already in the state asked for, yet still succeed and keep paused()
// unchanged.
TEST(Builtins, PauseAndResumeSetTheInteractiveClockAndSayWhatTheyDid) {
    varnex::app::Application app(testing_support::QuietOptions());
    struct Step {
        const char* line;
        bool paused;
        const char* said;
    };
    const Step steps[] = {
        {"pause", true, "pause: the game clock stopped at 0:00.500; resume starts it again"},
        {"pause", true, "pause: the game clock was already stopped at 0:00.500; resume starts it again"},
        {"resume", false, "resume: the game clock runs again from 0:00.500"},
        {"resume", false, "resume: the game clock was already running at 0:00.500"},
    };
    // Waiting half a second first moves the clock off zero, so every message shows 0:00.500.
    ASSERT_TRUE(app.runLine("wait 0.5", "t:0"));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.said);
        ASSERT_TRUE(app.runLine(step.line, "t:1"));
        EXPECT_EQ(app.paused(), step.paused);
        EXPECT_EQ(LastLogLine(app.host()), step.said);
    }
}

// The expected help output is built in three parts: every game command, then each table row that
// has a handler, in table order, then one closing line about settings.
TEST(Builtins, EveryRowIsAHostCommandAndHelpListsTheGameCommandsThenTheTableInOrder) {
    varnex::app::Application app(testing_support::QuietOptions());
    std::set<std::string> commands;
    // This collects every command name the host has registered, so each table row can be checked
    // against it.
    for (const varnex::CommandInfo& command : app.host().commands()) {
        commands.insert(command.name);
    }
    std::vector<std::string> expected;
    for (const varnex::CommandInfo& command : app.host().gameCommands()) {
        expected.push_back(command.usage + " - " + command.description);
    }
    // The count of game commands is fixed at six, and the message names them so a mismatch shows
    // which ones are expected.
    ASSERT_EQ(expected.size(), 6u) << "plugin, freeplay, match, leave, wait, input";
    for (const varnex::app::Builtin& builtin : varnex::app::BuiltinTable()) {
        SCOPED_TRACE(builtin.name);
        // Every row must be a host command, including a row with a null handler, which adds no
        // help line of its own here.
        EXPECT_EQ(commands.count(builtin.name), 1u) << "registered with the host (by the program or the host itself)";
        if (builtin.handler != nullptr) {
            expected.push_back(std::string(builtin.usage) + " - " + builtin.description);
        }
    }
    expected.push_back("NAME shows a setting, NAME VALUE sets it; cvarlist and cmdlist list what plug-ins registered");
    // Clearing the log first makes log index 0 the first line help prints, so positions line up
    // with expected.
    app.host().clearConsoleLog();
    ASSERT_TRUE(app.runLine("help", "t:1"));
    const auto& log = app.host().consoleLog();
    // Comparing sizes first, with ASSERT, keeps the loop below from reading past the end of the
    // log.
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log[i].text, expected[i]) << "line " << i;
    }
}

} // namespace
