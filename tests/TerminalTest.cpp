// SPDX-License-Identifier: MIT
// The interactive console and the signals a terminal sends: Ctrl-C during a running line, Ctrl-Z
// and fg, a resize; the status line at the bottom; and the console when standard output is a
// file or a pipe.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRunner.h"
#include "PseudoTerminal.h"

namespace {

using testing_support::kWithPlugin;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::Terminal;
using testing_support::TerminalSetup;

// Takes the base list by value, so the shared list such as kWithPlugin is left as it was, and
// appends the extra options after it: With(kWithPlugin, {"--no-status"}) gives the plug-in
// arguments followed by --no-status.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The state letter of a process, as /proc shows it ('T' when stopped); '?' when it is gone.
char ProcessState(pid_t pid) {
    // /proc/PID/stat reads "pid (name) S ...", and the name may itself hold spaces or ')', so the
    // last ')' is searched for; the state letter sits two characters after it, past one space.
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    // A read with no ')' or one cut short right after it counts as a process that is gone.
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool WaitForState(pid_t pid, char state) {
    // Polls every 10 ms for up to 10 seconds and returns false if the state never shows up, so a
    // stuck program fails the test instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ProcessState(pid) != state) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The line editor's raw mode has both canonical input and echo off; a mode with only one of the
// two off is neither this nor Cooked.
bool Edits(const termios& mode) { return (mode.c_lflag & (ICANON | ECHO)) == 0; }
// The shell's usual mode, with line buffering and echo both on.
bool Cooked(const termios& mode) { return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0; }

// The host clock of the first output line holding `text`, as --timestamps prints it; -1 if none.
double ClockOf(const std::string& screen, const std::string& text) {
    // With --timestamps a line reads "[12.5] after the wait": `at` finds "] after the wait", the
    // '[' before it opens the clock, and the text between, "12.5", is parsed. std::stod throws if
    // that text is not a number.
    const std::size_t at = screen.find("] " + text);
    const std::size_t open = at == std::string::npos ? std::string::npos : screen.rfind('[', at);
    return open == std::string::npos ? -1.0 : std::stod(screen.substr(open + 1, at - open - 1));
}

// m:ss.mmm in seconds; -1 when it is not a clock.
double ClockSeconds(const std::string& text) {
    int minutes = 0;
    int seconds = 0;
    int millis = 0;
    char end = 0;
    // Exactly three conversions are needed: any character after the milliseconds fills `end` and
    // makes four, so "1:05.250 paused" gives -1 while "1:05.250" gives 65 + 0.25 = 65.25.
    // Milliseconds are taken as three digits.
    if (std::sscanf(text.c_str(), "%d:%2d.%3d%c", &minutes, &seconds, &millis, &end) != 3) {
        return -1.0;
    }
    return minutes * 60.0 + seconds + millis / 1000.0;
}

TEST(TerminalSignals, CtrlCStopsTheRunningWaitAtTheNextFrameAndTheConsoleGoesOn) {
    TempDir dir;
    Terminal terminal(dir, With(kWithPlugin, {"--timestamps", "--no-status"}));
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    // A week of game time, so the wait cannot end by itself while the test runs.
    ASSERT_TRUE(terminal.type("wait 604800\n")); // a week of game time
    // Gives the line time to start running, so Ctrl-C lands during the wait and not at the prompt.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Waits up to 10 seconds for the prompt to come back after Ctrl-C; the interrupted wait has to
    // end at a frame first.
    ASSERT_TRUE(terminal.keysThenPrompt("\x03", std::chrono::seconds(10))) << terminal.screen();
    ASSERT_TRUE(terminal.running()) << "Ctrl-C ended the session:\n" << terminal.screen();
    ASSERT_TRUE(terminal.line("echo after the wait"));
    const double clock = ClockOf(terminal.screen(), "after the wait");
    EXPECT_GT(clock, 0.0) << terminal.screen();
    // A clock below the full wait shows Ctrl-C cut the wait short instead of skipping to its end.
    EXPECT_LT(clock, 604800.0) << "the wait ran to its end";
    // Ctrl-C at the prompt still drops the line being typed.
    ASSERT_TRUE(terminal.type("echo never"));
    ASSERT_TRUE(terminal.waitFor("echo never"));
    // The typed but unsent "echo never" must be dropped, so "] never" never appears in the output.
    ASSERT_TRUE(terminal.keysThenPrompt("\x03")) << terminal.screen();
    EXPECT_TRUE(terminal.running());
    EXPECT_EQ(terminal.screen().find("] never"), std::string::npos) << terminal.screen();
    EXPECT_EQ(terminal.close_input(), 0);
}

// Regression: Ctrl-backslash (SIGQUIT) ended the program with nothing saved and the scroll region and
// the status line left on the shell's terminal. It ends the run as SIGTERM does, at the prompt
// and while a line runs.
TEST(TerminalSignals, CtrlBackslashEndsTheRunTheNormalWayWithStatus131) {
    // The same checks run at an idle prompt and during a long wait, since the signal can arrive in
    // either state.
    for (const bool whileRunning : {false, true}) {
        SCOPED_TRACE(whileRunning ? "while a line runs" : "at the prompt");
        TempDir dir;
        Terminal terminal(dir, {"--plugin", "AeriloPlugin", "--seed", "9"});
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
        ASSERT_TRUE(terminal.line("aerilo_enabled 1"));
        if (whileRunning) {
            ASSERT_TRUE(terminal.type("wait 604800\n"));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // Ctrl-backslash makes the terminal send SIGQUIT, signal 3, and 131 is 128 + 3, the status
        // a shell reports for it.
        ASSERT_TRUE(terminal.type("\x1c")); // Ctrl-backslash
        EXPECT_EQ(terminal.exitStatus(), 131) << terminal.screen();
        EXPECT_NE(terminal.screen().find("AeriloPlugin::onUnload"), std::string::npos) << terminal.screen();
        // Setting aerilo_enabled to 1 before the signal lets this show that the settings were
        // written on the way out.
        EXPECT_NE(ReadFile(dir.file("config-home/varnex/config.cfg")).find("\naerilo_enabled \"1\"\n"), std::string::npos)
            << "the settings were saved";
        // "\033[r" resets the scroll region to the whole screen, giving back the row the status
        // line held.
        EXPECT_NE(terminal.raw().rfind("\033[r"), std::string::npos) << "the scroll region was not given back";
        EXPECT_TRUE(Cooked(terminal.mode())) << "the editor's mode was left on the terminal";
    }
}

TEST(TerminalSignals, CtrlZStopsWithTheShellsModeAndGoingOnBringsBackTheEditorAndTheLine) {
    TempDir dir;
    Terminal terminal(dir, kWithPlugin, TerminalSetup{{}, true});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    const pid_t job = terminal.program();
    ASSERT_GT(job, 0);
    ASSERT_TRUE(terminal.type("aerilo_enab"));
    ASSERT_TRUE(terminal.waitFor("aerilo_enab"));
    // Before the stop the editor's raw mode must be on, or the later Cooked check would prove
    // nothing.
    ASSERT_TRUE(Edits(terminal.mode()));

    ASSERT_TRUE(terminal.type("\x1a")); // Ctrl-Z
    // 'T' is the stopped state in /proc.
    ASSERT_TRUE(WaitForState(job, 'T')) << "the program did not stop:\n" << terminal.screen();
    EXPECT_TRUE(Cooked(terminal.mode())) << "stopped with the editor's mode left on the terminal";

    const std::size_t mark = terminal.screen().size();
    // The test sends SIGCONT itself; no shell is involved.
    ASSERT_EQ(kill(job, SIGCONT), 0); // what fg does once the job has the terminal
    ASSERT_TRUE(terminal.until([&] { return terminal.screenAfter(mark).find("varnex> aerilo_enab") != std::string::npos; }))
        << "no prompt and line after going on:\n"
        << terminal.screenAfter(mark);
    // After going on the editor must turn raw mode back on, or the terminal would echo each key as
    // well as the editor.
    EXPECT_TRUE(Edits(terminal.mode())) << "the terminal echoes keys a second time";
    // Tab completes, and the line typed before the stop runs.
    ASSERT_TRUE(terminal.type("\t"));
    ASSERT_TRUE(terminal.waitFor("led")) << terminal.screenAfter(mark);
    ASSERT_TRUE(terminal.line(""));
    // The setting's name alone prints its current value, still "0" here.
    EXPECT_NE(terminal.screenAfter(mark).find("aerilo_enabled \"0\""), std::string::npos) << terminal.screenAfter(mark);
    EXPECT_EQ(terminal.close_input(), 0);
}

TEST(TerminalSignals, AResizeRedrawsThePromptAndTheLineAndMovesTheStatusLine) {
    TempDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    ASSERT_TRUE(terminal.type("echo still here"));
    ASSERT_TRUE(terminal.waitFor("echo still here"));
    const std::size_t mark = terminal.screen().size();
    // The first argument is the row count: with 30 rows the scroll region must become rows 1 to
    // 29, leaving row 30 for the status line.
    terminal.resize(30, 100);
    ASSERT_TRUE(terminal.until([&] { return terminal.screenAfter(mark).find("varnex> echo still here") != std::string::npos; }))
        << terminal.screenAfter(mark);
    EXPECT_NE(terminal.raw().find("\033[1;29r"), std::string::npos) << "the status row is not the new last row";
    ASSERT_TRUE(terminal.line(""));
    // The half-typed line survives the redraw and runs, so its output shows up on a new line.
    EXPECT_NE(terminal.screenAfter(mark).find("\nstill here"), std::string::npos) << terminal.screenAfter(mark);
    EXPECT_EQ(terminal.close_input(), 0);
}

TEST(StatusLine, ShowsTheClockTheGameThePlayersInputAndTheWatchedSettings) {
    TempDir dir;
    Terminal terminal(dir, With(kWithPlugin, {"--watch", "aerilo_auto_air_*"}));
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    // "\0337" saves the cursor, "\033[1;39r" limits scrolling to rows 1 to 39 of the 40-row
    // terminal, and "\0338" restores the cursor, so output never scrolls over the bottom row.
    EXPECT_NE(terminal.raw().find("\0337\033[1;39r\0338"), std::string::npos) << "the bottom row is not kept";
    ASSERT_TRUE(terminal.line("freeplay 2; input roll 0.5; input pitch -1; aerilo_auto_air_roll 40"));
    // The row is drawn in place: to the last row and back.
    const std::string row = "\0337\033[40;1H\033[2K\033[7m";
    ASSERT_TRUE(terminal.until([&] {
        const std::size_t at = terminal.raw().rfind(row);
        return at != std::string::npos && terminal.raw().find("aerilo_auto_air_roll 40", at) != std::string::npos;
    })) << terminal.raw();
    const std::size_t at = terminal.raw().rfind(row);
    // Takes the text between the row prefix and the reset that ends the reverse video.
    const std::string status = terminal.raw().substr(at + row.size(), terminal.raw().find("\033[0m", at) - at - row.size());
    EXPECT_EQ(status.find("0:"), 0u) << status;
    for (const char* part : {" | freeplay, 2 cars | ", "pitch -1.00 ", "roll 0.50 ", " | aerilo_auto_air_roll 40"}) {
        EXPECT_NE(status.find(part), std::string::npos) << part << " in " << status;
    }
    // Throttle is never set in this session, and an axis at zero must be left out of the line.
    EXPECT_EQ(status.find("throttle"), std::string::npos) << "an axis that is zero is shown: " << status;
    EXPECT_EQ(status.find(" paused"), std::string::npos) << status;
    // A watch typed at the console adds to the line.
    ASSERT_TRUE(terminal.line("watch aerilo_enabled"));
    EXPECT_TRUE(terminal.until([&] {
        const std::size_t last = terminal.raw().rfind(row);
        return last != std::string::npos && terminal.raw().find(" | aerilo_enabled 0", last) != std::string::npos;
    })) << terminal.raw().substr(terminal.raw().rfind(row));
    EXPECT_EQ(terminal.close_input(), 0);
    EXPECT_NE(terminal.raw().find("\033[r"), std::string::npos) << "the row was not given back at the end";
}

// A wait typed at the console runs at the game's pace, the status line ticking all the while,
// and Ctrl-C says which line it stopped and at what clock.
TEST(StatusLine, ATypedWaitRunsAtTheGamesPaceWithTheClockTickingAndCtrlCNamesTheLine) {
    TempDir dir;
    Terminal terminal(dir, kWithPlugin);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    const std::size_t mark = terminal.raw().size();
    // The clocks the status row showed after `mark`, in order, each once.
    const auto clocks = [&] {
        const std::string row = "\033[40;1H\033[2K\033[7m";
        std::vector<std::string> shown;
        for (std::size_t at = terminal.raw().find(row, mark); at != std::string::npos; at = terminal.raw().find(row, at + 1)) {
            const std::size_t from = at + row.size();
            const std::string clock = terminal.raw().substr(from, terminal.raw().find(' ', from) - from);
            if (shown.empty() || shown.back() != clock) {
                shown.push_back(clock);
            }
        }
        return shown;
    };
    ASSERT_TRUE(terminal.type("wait 600\n"));
    // Four different clocks show the row was redrawn while the wait ran.
    ASSERT_TRUE(terminal.until([&] { return clocks().size() >= 4; })) << "the clock stood still:\n" << terminal.raw().substr(mark);
    // No new prompt means the wait has not returned yet.
    EXPECT_EQ(terminal.screenAfter(mark).find("varnex> "), std::string::npos) << "the wait returned at once";
    const std::vector<std::string> seen = clocks();
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Each clock shown must be later than the one before, so the time only moves forward.
        EXPECT_LT(ClockSeconds(seen[i - 1]), ClockSeconds(seen[i])) << seen[i - 1] << " then " << seen[i];
    }
    EXPECT_LT(ClockSeconds(seen.back()), 600.0) << "the clock jumped to the end of the wait";
    ASSERT_TRUE(terminal.keysThenPrompt("\x03", std::chrono::seconds(10))) << terminal.screen();
    const std::string said = "^C: stopped \"wait 600\" at ";
    ASSERT_TRUE(terminal.waitFor(said)) << terminal.screenAfter(mark);
    const std::string after = terminal.screenAfter(terminal.screen().find(said) + said.size());
    // The clock printed after the stop notice is cut at the end of its line before it is parsed,
    // so ClockSeconds sees only "m:ss.mmm".
    EXPECT_LT(ClockSeconds(after.substr(0, after.find_first_of("\r\n"))), 600.0) << after;
    EXPECT_TRUE(terminal.running());
    EXPECT_EQ(terminal.close_input(), 0);
}

TEST(StatusLine, PauseAndResumeSayWhatTheyDidAndTheLineShowsIt) {
    TempDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
    // The status line, drawn after `mark` in everything printed.
    std::size_t mark = terminal.raw().size();
    const auto drawn = [&] { return terminal.raw().substr(mark); };
    ASSERT_TRUE(terminal.line("pause"));
    EXPECT_TRUE(terminal.waitFor("pause: the game clock stopped at 0:")) << terminal.screen();
    // The paused marker has to reach the status row as well as the console message.
    EXPECT_TRUE(terminal.until([&] { return drawn().find(" paused | no game") != std::string::npos; })) << drawn();
    ASSERT_TRUE(terminal.line("pause"));
    EXPECT_TRUE(terminal.waitFor("pause: the game clock was already stopped at 0:")) << terminal.screen();
    ASSERT_TRUE(terminal.line("resume"));
    EXPECT_TRUE(terminal.waitFor("resume: the game clock runs again from 0:")) << terminal.screen();
    // Moves the mark past the earlier draws, so the checks below only see rows drawn after the
    // clock ran again.
    mark = terminal.raw().size();
    ASSERT_TRUE(terminal.line("resume"));
    EXPECT_TRUE(terminal.waitFor("resume: the game clock was already running at 0:")) << terminal.screen();
    EXPECT_TRUE(terminal.until([&] { return drawn().find(" | no game") != std::string::npos; })) << drawn();
    EXPECT_EQ(drawn().find(" paused |"), std::string::npos) << drawn();
    EXPECT_EQ(terminal.close_input(), 0);
}

// Standard output somewhere else than the terminal, or --no-status: no status line, and the
// console still edits on the terminal, runs what is typed and ends with quit.
TEST(StatusLine, GoesWithNoStatusAndWhenOutputIsNoTerminalWhileTheConsoleStillWorks) {
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::vector<std::string> wrapper;
        bool outputInFile; // the lines land in out.log instead of on the terminal
    };
    // Under sh -c the words after the script become $0 and $@, so the script reruns them with
    // standard output going to out.log.
    const std::string toFile = R"(exec "$0" "$@" > out.log)";
    // With pipefail the pipeline takes the program's status and not that of cat, so "quit 3" still
    // yields 3 instead of 0.
    const std::string toPipe = R"(set -o pipefail; "$0" "$@" | cat > out.log)";
    const Case cases[] = {
        {"--no-status", {"--no-status"}, {}, false},
        {"standard output to a file", {}, {"sh", "-c", toFile}, true},
        {"standard output to a pipe", {}, {"bash", "-c", toPipe}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        Terminal terminal(dir, With(kWithPlugin, c.options), TerminalSetup{c.wrapper});
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor("varnex> ")) << terminal.screen();
        ASSERT_TRUE(terminal.line("echo typed and run"));
        ASSERT_TRUE(terminal.type("quit 3\n"));
        EXPECT_EQ(terminal.exitStatus(std::chrono::seconds(20)), 3) << terminal.screen();
        // "\033[1;" would begin setting a scroll region, which only happens when a status line is
        // kept.
        EXPECT_EQ(terminal.raw().find("\033[1;"), std::string::npos) << "a status line: " << terminal.raw();
        const std::string out = c.outputInFile ? ReadFile(dir.file("out.log")) : terminal.screen();
        EXPECT_NE(out.find("\ntyped and run"), std::string::npos) << out;
        if (c.outputInFile) {
            // Output sent to a file or pipe must carry no terminal escapes at all.
            EXPECT_EQ(out.find('\033'), std::string::npos) << "terminal escapes in the file: " << out;
            EXPECT_EQ(terminal.screen().find("\ntyped and run"), std::string::npos) << "the output is on the terminal";
        }
    }
}

} // namespace
