// SPDX-License-Identifier: MIT
// The interactive console driven through a pseudo-terminal, as a person at a terminal drives it:
// completion of names, and a fade that plays out in real time while the console waits for input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRunner.h"
#include "PseudoTerminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::kWithPlugin;
using testing_support::Terminal;

// Typing a setting's name up to a point where only one name fits, then Tab, makes the console
// finish the word. The check is on what appears and what runs, because the terminal redraws with
// cursor moves rather than reprinting the whole line.
TEST(InteractiveConsole, TabCompletesSettingNames) {
    testing_support::TempDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    // The terminal redraws the completed word with cursor moves, so the proof is what runs.
    terminal.type("aerilo_randomize_auto_air_roll_ena\t");
    // "bled" is the tail that Tab adds after "aerilo_randomize_auto_air_roll_ena"; seeing it shows
    // the completion was written to the screen.
    ASSERT_TRUE(terminal.waitFor("bled")) << terminal.screen();
    // An empty line sends only Enter, so whatever Tab left on the line is what runs.
    ASSERT_TRUE(terminal.line(""));
    // A setting's name on its own prints its description with default and limits, so this text
    // proves the completed name, not the typed prefix, reached the console.
    EXPECT_TRUE(terminal.waitFor("(default \"0\", min 0, max 3): Enables/disable auto air roll randomization"))
        << "the completed name ran as a console line:\n"
        << terminal.screen();
    // close_input ends input to the program, and its result is checked as the exit status, here 0
    // for a normal end.
    EXPECT_EQ(terminal.close_input(), 0);
}

TEST(InteractiveConsole, AFadePlaysOutInRealTimeWhileTheConsoleWaits) {
    testing_support::TempDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    // The roll starts at 10 and the randomizer may swing it by 35; with this seed the fade targets
    // -35, as the later lines show.
    ASSERT_TRUE(terminal.line("aerilo_auto_air_roll 10; aerilo_randomize_auto_air_roll_amount 35"));
    ASSERT_TRUE(terminal.line("aerilo_randomize_auto_air_roll_enabled 1"));
    // Timing starts at the first printed step, not at the command, so start-up and prompt latency
    // do not count toward the fade's duration.
    ASSERT_TRUE(terminal.waitFor("transition step: 10.000000")) << terminal.screen();
    const auto firstStep = Clock::now();
    ASSERT_TRUE(terminal.waitFor("transition finished: -35")) << terminal.screen();
    const double seconds = std::chrono::duration<double>(Clock::now() - firstStep).count();
    // The clock runs no faster than the wall clock: the last action is due 0.65 s after the first.
    EXPECT_GE(seconds, 0.5) << "the fade ran in simulated time instead of real time";
    // An intermediate value between 10 and -35 must also appear, so the fade went through steps
    // rather than jumping to the end.
    EXPECT_NE(terminal.screen().find("transition step: -31.538464"), std::string::npos);
    EXPECT_EQ(terminal.close_input(), 0);
}

TEST(InteractiveConsole, PauseStopsTheClock) {
    testing_support::TempDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    // pause runs first on the same line, so the fade is planned ("from:10 to:-35") while the clock
    // is already stopped.
    ASSERT_TRUE(terminal.line("pause; aerilo_auto_air_roll 10; aerilo_randomize_auto_air_roll_amount 35; aerilo_randomize_auto_air_roll_enabled 1"));
    ASSERT_TRUE(terminal.waitFor("from:10 to:-35")) << terminal.screen();
    // A one-second wait that times out is the expected result: no step may print while paused.
    EXPECT_FALSE(terminal.waitFor("transition step", std::chrono::seconds(1))) << "nothing runs while paused";
    ASSERT_TRUE(terminal.line("resume"));
    // After resume, the same fade runs on to its end.
    EXPECT_TRUE(terminal.waitFor("transition finished: -35")) << terminal.screen();
    EXPECT_EQ(terminal.close_input(), 0);
}

// A typed value past a setting's limits is kept at the limit, and the console says which value
// it kept.
TEST(InteractiveConsole, ATypedValuePastItsLimitsWarnsWithTheValueKept) {
    testing_support::TempDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    ASSERT_TRUE(terminal.line("aerilo_auto_air_roll 500"));
    // 500 is past the upper limit of -100..100, so the value kept is 100 and the warning names
    // both the typed and the kept value.
    EXPECT_TRUE(terminal.waitFor("warning: \"500\" is outside the limits of aerilo_auto_air_roll (-100..100); kept \"100\""))
        << terminal.screen();
    // Asking for the name alone prints its current value, confirming 100 was stored, not 500 or
    // the old value.
    ASSERT_TRUE(terminal.line("aerilo_auto_air_roll"));
    EXPECT_TRUE(terminal.waitFor("aerilo_auto_air_roll \"100\" (default")) << terminal.screen();
    EXPECT_EQ(terminal.close_input(), 0);
}

TEST(InteractiveConsole, CtrlCDropsTheHalfTypedLineAndTheSessionGoesOn) {
    testing_support::TempDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    // type sends keys without Enter, so the line stays half-typed in the editor.
    ASSERT_TRUE(terminal.type("aerilo_enabled 1"));
    ASSERT_TRUE(terminal.waitFor("aerilo_enabled 1")) << terminal.screen();
    // "\x03" is Ctrl-C; keysThenPrompt succeeds only if a fresh prompt follows.
    ASSERT_TRUE(terminal.keysThenPrompt("\x03")) << "a fresh prompt after Ctrl-C:\n" << terminal.screen();
    // The terminal echoes Ctrl-C as "^C" right after the dropped text.
    EXPECT_NE(terminal.screen().find("aerilo_enabled 1^C"), std::string::npos) << terminal.screen();
    // The pause gives a program that Ctrl-C would kill time to exit before running() is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(terminal.running()) << "Ctrl-C ended the program:\n" << terminal.screen();
    // Everything before this offset is ignored, so the earlier echo of "aerilo_enabled 1" cannot
    // satisfy the next check.
    const std::size_t mark = terminal.screen().size();
    ASSERT_TRUE(terminal.line("aerilo_enabled"));
    // The value is still "0", so the dropped "aerilo_enabled 1" never ran.
    EXPECT_NE(terminal.screenAfter(mark).find("aerilo_enabled \"0\""), std::string::npos)
        << "the dropped line ran:\n" << terminal.screenAfter(mark);
    ASSERT_TRUE(terminal.line("echo still here"));
    EXPECT_TRUE(terminal.waitFor("\nstill here")) << terminal.screen();
    EXPECT_EQ(terminal.close_input(), 0);
    // Ending input after Ctrl-C still unloads the plug-in, as a normal end does.
    EXPECT_NE(terminal.screen().find("AeriloPlugin::onUnload"), std::string::npos) << "Ctrl-D ends the normal way";
}

TEST(InteractiveConsole, TabWritesANameThatNeedsQuotesQuotedAndNeverOffersAnEscape) {
    testing_support::TempDir dir;
    // A folder with a space forces Tab to write a quoted name.
    std::filesystem::create_directories(dir.file("my scripts"));
    testing_support::WriteFile(dir.file("my scripts/greeting.cfg"), "echo hello from the script\n");
    testing_support::WriteFile(dir.file("escape.cfg"), "echo escaped safely\n");
    // This file shares the prefix "esc" with escape.cfg; if it were offered, Tab could only stop
    // at "esc", and "escaped safely" would not print.
    testing_support::WriteFile(dir.file("esc\x1b]0;title\x07.cfg"), "echo a name with an escape sequence ran\n");
    Terminal terminal(dir, {"--no-config", "--seed", "9"});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    struct Case {
        const char* label;
        const char* keys;     // typed, then Enter
        const char* expected; // what the completed line printed
    };
    // The words offered at each place are tested in-process (CompletionTest.cpp); here, what only the
    // terminal does: a name that needs quotes is written quoted, and one with an escape is never offered.
    const Case cases[] = {
        {"a folder that needs quotes, then a file in it, after exec", "exec my\tgr\t", "hello from the script"},
        {"a file name with a control character is never offered", "exec esc\t", "escaped safely"},
    };
    // Each case marks the screen first, so its checks see only its own output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t mark = terminal.screen().size();
        ASSERT_TRUE(terminal.line(c.keys)) << terminal.screenAfter(mark);
        EXPECT_TRUE(terminal.waitFor(c.expected, std::chrono::seconds(5))) << terminal.screenAfter(mark);
        // No "error" may appear, so the completed text was a valid exec argument, quotes included.
        EXPECT_EQ(terminal.screenAfter(mark).find("error"), std::string::npos) << terminal.screenAfter(mark);
    }
    EXPECT_EQ(terminal.close_input(), 0);
}

TEST(InteractiveConsole, DoubleTabListsCandidatesAndTheLimitsOfAValue) {
    testing_support::TempDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    struct Case {
        const char* label;
        const char* keys;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"the limits of a setting's value", "aerilo_auto_air_roll \t\t", {"-100..100"}},
        {"names that share a beginning", "help aerilo_randomize_gravity_\t\t",
         {"aerilo_randomize_gravity_amount", "aerilo_randomize_gravity_enabled", "aerilo_randomize_gravity_time"}},
        {"the verbs of plugin", "plugin \t\t", {"list", "load", "reload", "unload"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t mark = terminal.screen().size();
        // The second Tab of a pair lists the candidates and then redraws the prompt with the line
        // still on it.
        ASSERT_TRUE(terminal.keysThenPrompt(c.keys)) << terminal.screenAfter(mark);
        for (const std::string& word : c.listed) {
            EXPECT_TRUE(terminal.waitFor(word, std::chrono::seconds(5))) << word << " in\n" << terminal.screenAfter(mark);
        }
        // Ctrl-C throws the listed line away so the next case starts on an empty line.
        ASSERT_TRUE(terminal.keysThenPrompt("\x03")); // the listing changed nothing on the line
    }
    EXPECT_EQ(terminal.close_input(), 0);
}

// Names and lines a plug-in chose reach the terminal escaped, in listings as in printed lines:
// none retitles the window or clears the screen under the line being edited.
TEST(InteractiveConsole, APluginsHostileTextsAreShownEscaped) {
    testing_support::TempDir dir;
    // The fixture plug-in supplies names and texts that carry terminal control bytes.
    Terminal terminal(dir, {"--plugin", std::string(VARNEX_FIXTURE_DIR) + "/HostileTextPlugin.so", "--no-config", "--seed", "9"});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    const std::size_t mark = terminal.screen().size();
    ASSERT_TRUE(terminal.keysThenPrompt("hostile_\t\t")) << terminal.screenAfter(mark);
    // The listed name shows its bytes as "\\x" escapes, not as raw bytes.
    EXPECT_TRUE(terminal.waitFor("hostile_c1\\xc2\\x9b2J", std::chrono::seconds(5))) << terminal.screenAfter(mark);
    ASSERT_TRUE(terminal.keysThenPrompt("\x03"));
    ASSERT_TRUE(terminal.line("hostile_all"));
    // Both the sender and the text of the chat line are printed with "\\e" and "\\x07" in escaped
    // form.
    EXPECT_TRUE(terminal.waitFor("[chat] \\e]0;owned\\x07: \\e]0;owned\\x07")) << terminal.screenAfter(mark);
    const std::string shown = terminal.screenAfter(mark);
    // None of these raw byte sequences may appear anywhere after the mark, neither in the listing
    // nor in printed lines.
    for (const std::string raw : {"\x1b]0;owned\x07", "\x1b[2J\x1b[H", "\xc2\x9b", "\xed\xa0\x80", "\xff"}) {
        EXPECT_EQ(shown.find(raw), std::string::npos) << "a raw hostile sequence reached the terminal";
    }
    EXPECT_EQ(terminal.close_input(), 0);
}

TEST(InteractiveConsole, HistorySurvivesIntoTheNextSessionInAPrivateFile) {
    testing_support::TempDir dir;
    // Without --no-config the session keeps state, including history, under dir's state-home.
    const std::vector<std::string> withConfig = {"--plugin", "AeriloPlugin", "--seed", "9"};
    const std::string history = dir.file("state-home/varnex/history");
    {
        Terminal first(dir, withConfig);
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(first.waitFor("varnex> ")) << first.screen();
        ASSERT_TRUE(first.line("echo remembered"));
        // A line of only spaces runs but must not be added to history.
        ASSERT_TRUE(first.line("   "));
        EXPECT_EQ(first.close_input(), 0);
    }
    // The file holds exactly one line, so the blank line was skipped and each kept line ends in a
    // newline.
    EXPECT_EQ(testing_support::ReadFile(history), "echo remembered\n") << "blank lines are not kept";
    struct stat info {};
    ASSERT_EQ(stat(history.c_str(), &info), 0);
    // Only the owner may read or write the history file, and only the owner may enter its folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dir.file("state-home/varnex").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    Terminal second(dir, withConfig);
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.waitFor("varnex> ")) << second.screen();
    // "\x1b[A" is the Up arrow, which recalls the last line from the earlier session; Enter runs
    // it.
    ASSERT_TRUE(second.line("\x1b[A")) << "Up, then Enter, runs the line of the session before";
    EXPECT_TRUE(second.waitFor("\nremembered\r\n")) << second.screen();
    EXPECT_EQ(second.close_input(), 0);
}

// Regression: under LANG=C the console dropped every key that is not ASCII ("héllo" ran as
// "hllo"), and a typed U+0085 was dropped in every locale. The history keeps what ran.
TEST(InteractiveConsole, TypedTextIsKeptAsTypedInEveryLocale) {
    // Each locale gets its own folder, so the history read at the end holds only that locale's
    // session.
    for (const std::string locale : {"C", "POSIX", "C.UTF-8"}) {
        testing_support::TempDir dir;
        // The program is started through env so that LC_ALL and LANG apply to it alone.
        Terminal terminal(dir, {"--plugin", "AeriloPlugin", "--seed", "9"},
                          testing_support::TerminalSetup{{"env", "LC_ALL=" + locale, "LANG=" + locale}});
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor("varnex> ")) << locale << "\n" << terminal.screen();
        ASSERT_TRUE(terminal.line("echo h\u00e9llo w\u00f6rld \u65e5\u672c")) << locale;
        EXPECT_TRUE(terminal.waitFor("\nh\u00e9llo w\u00f6rld \u65e5\u672c\r\n")) << locale << "\n" << terminal.screen();
        ASSERT_TRUE(terminal.line("echo a\u0085b")) << locale;
        // The U+0085 character, two bytes in UTF-8, is shown as escaped bytes yet still runs as
        // typed.
        EXPECT_TRUE(terminal.waitFor("\na\\xc2\\x85b\r\n")) << locale << ": shown escaped, as it ran\n" << terminal.screen();
        EXPECT_EQ(terminal.close_input(), 0) << locale;
        // History stores the raw bytes that ran, not the escaped form that was shown.
        EXPECT_EQ(testing_support::ReadFile(dir.file("state-home/varnex/history")),
                  "echo h\u00e9llo w\u00f6rld \u65e5\u672c\necho a\u0085b\n")
            << locale;
    }
}

TEST(InteractiveConsole, NoConfigWritesNoHistory) {
    testing_support::TempDir dir;
    Terminal terminal(dir); // with --no-config
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    ASSERT_TRUE(terminal.line("echo not kept"));
    EXPECT_EQ(terminal.close_input(), 0);
    // Not even the state folder is created when --no-config is given.
    EXPECT_FALSE(std::filesystem::exists(dir.file("state-home"))) << "nothing of the session is written";
}

TEST(InteractiveConsole, QuitGivesTheExitStatusAndTypedErrorsDoNot) {
    struct Case {
        const char* label;
        const char* line;
        bool endsSession; // else Ctrl-D ends it
        int status;
        const char* printed;
    };
    // Lines that do not end the session are followed by Ctrl-D through close_input, so their
    // status must stay 0.
    const Case cases[] = {
        {"a failed line, then Ctrl-D", "no_such_name", false, 0, "no_such_name"},
        {"quit with a status", "quit 3", true, 3, "AeriloPlugin::onUnload"},
        {"quit without one", "quit", true, 0, "AeriloPlugin::onUnload"},
        {"a status out of range", "quit 256", false, 0,
         "console: error: quit: STATUS must be a whole number from 0 to 255, not \"256\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing_support::TempDir dir;
        Terminal terminal(dir);
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
        // Starting at -1 makes any path that never sets the status fail the comparison.
        int status = -1;
        if (c.endsSession) {
            // After quit the program exits by itself, so the exit status is read without closing
            // input.
            ASSERT_TRUE(terminal.type(std::string(c.line) + "\n"));
            status = terminal.exitStatus();
        } else {
            ASSERT_TRUE(terminal.line(c.line));
            status = terminal.close_input();
        }
        EXPECT_EQ(status, c.status) << terminal.screen();
        EXPECT_NE(terminal.screen().find(c.printed), std::string::npos) << terminal.screen();
    }
}

TEST(InteractiveConsole, LongLinesAreSafeUnderValgrind) {
    // Pins the write into freed memory that a line past libedit's first buffer (1,024) caused.
    // A program built with AddressSanitizer checks its own memory (valgrind cannot run it).
    std::vector<std::string> wrapper;
    // Under AddressSanitizer the program runs without a wrapper, since it checks its own memory.
    if (!VARNEX_PROGRAM_SANITIZED) {
        if (std::system("valgrind --version > /dev/null 2>&1") != 0) {
            GTEST_SKIP() << "valgrind is not installed";
        }
        // Valgrind turns any memory error into exit code 99, which fails the final status check.
        wrapper = {"valgrind", "-q", "--error-exitcode=99"};
    }
    testing_support::TempDir dir;
    Terminal terminal(dir, {"--no-config", "--seed", "9"}, testing_support::TerminalSetup{wrapper});
    ASSERT_TRUE(terminal.started());
    // Programs run under valgrind are slow, so every wait gets a long timeout.
    const auto slow = std::chrono::seconds(120);
    ASSERT_TRUE(terminal.waitFor("varnex> ", slow)) << terminal.screen();

    // "echo " plus 1,025 characters gives 1,030, just past the 1,024 of the first buffer.
    const std::string echoed(1025, 'x');
    ASSERT_TRUE(terminal.line("echo " + echoed, slow)) << terminal.screen();
    EXPECT_TRUE(terminal.waitFor("\n" + echoed + "\r\n", slow)) << "the 1,030-character line ran whole";

    const std::size_t mark = terminal.screen().size();
    // "echo " plus 99,995 characters is 100,000 bytes, well past the 65,536 limit.
    ASSERT_TRUE(terminal.keysThenPrompt("echo " + std::string(99995, 'y') + "\n", slow));
    EXPECT_TRUE(terminal.waitFor("console: the line is longer than 65536 bytes; it was not run", slow))
        << terminal.screenAfter(mark).substr(0, 2000);
    ASSERT_TRUE(terminal.line("echo after", slow));
    EXPECT_TRUE(terminal.waitFor("\nafter\r\n", slow)) << terminal.screenAfter(mark).substr(0, 2000);
    const std::string after = terminal.screenAfter(mark);
    // Had the rest of the long line run on its own, it would print an "unknown" error.
    EXPECT_EQ(after.find("unknown"), std::string::npos) << "the rest of the long line ran as a line of its own";
    // Exactly one rejection message shows the long line was refused once, as a whole.
    EXPECT_EQ(terminal.count("longer than 65536 bytes"), 1u);
    // On failure, only the last 4,000 characters are shown, where a memory report would be.
    EXPECT_EQ(terminal.close_input(), 0) << "a memory error was found:\n" << after.substr(after.size() - std::min<std::size_t>(after.size(), 4000));
}

} // namespace
