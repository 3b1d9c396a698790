// The built-in console commands of the program, run in-process: each refuses words it does not
// take with the exact usage or value error, and `help` and completion read the same table.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Builtins.h"
#include "InProcessApp.h"

namespace {

using testing_support::LastLogLine;

TEST(Builtins, WrongWordsGetTheExactUsageOrValueError) {
    struct Case {
        const char* label;
        const char* line;
        bool ok;
        const char* lastLine; // the console log's newest line after it ran
    };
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        varnex::app::Application app(testing_support::QuietOptions());
        EXPECT_EQ(app.runLine(c.line, "t:1"), c.ok);
        EXPECT_EQ(LastLogLine(app.host()), c.lastLine);
    }
}

TEST(Builtins, QuitEndsReadingWithItsStatusOnlyWhenTheStatusIsGood) {
    varnex::app::Application bad(testing_support::QuietOptions());
    EXPECT_FALSE(bad.runLine("quit 300", "t:1"));
    EXPECT_FALSE(bad.quitRequested()) << "a refused quit changes nothing";
    varnex::app::Application good(testing_support::QuietOptions());
    EXPECT_TRUE(good.runLine("quit 3", "t:1"));
    EXPECT_TRUE(good.quitRequested());
}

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
    ASSERT_TRUE(app.runLine("wait 0.5", "t:0"));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.said);
        ASSERT_TRUE(app.runLine(step.line, "t:1"));
        EXPECT_EQ(app.paused(), step.paused);
        EXPECT_EQ(LastLogLine(app.host()), step.said);
    }
}

TEST(Builtins, EveryRowIsAHostCommandAndHelpListsTheGameCommandsThenTheTableInOrder) {
    varnex::app::Application app(testing_support::QuietOptions());
    std::set<std::string> commands;
    for (const varnex::CommandInfo& command : app.host().commands()) {
        commands.insert(command.name);
    }
    std::vector<std::string> expected;
    for (const varnex::CommandInfo& command : app.host().gameCommands()) {
        expected.push_back(command.usage + " - " + command.description);
    }
    ASSERT_EQ(expected.size(), 6u) << "plugin, freeplay, match, leave, wait, input";
    for (const varnex::app::Builtin& builtin : varnex::app::BuiltinTable()) {
        SCOPED_TRACE(builtin.name);
        EXPECT_EQ(commands.count(builtin.name), 1u) << "registered with the host (by the program or the host itself)";
        if (builtin.handler != nullptr) {
            expected.push_back(std::string(builtin.usage) + " - " + builtin.description);
        }
    }
    expected.push_back("NAME shows a setting, NAME VALUE sets it; cvarlist and cmdlist list what plug-ins registered");
    app.host().clearConsoleLog();
    ASSERT_TRUE(app.runLine("help", "t:1"));
    const auto& log = app.host().consoleLog();
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log[i].text, expected[i]) << "line " << i;
    }
}

} // namespace
