// SPDX-License-Identifier: MIT
// The guard against process-wide state in the varnex program: a plug-in that ends the game
// thread, changes what the runtimes keep, or crashes, and the run still says which plug-in did
// it, ends with a truthful status and keeps the settings it set.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PseudoTerminal.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;

const std::string kStatePlugin = std::string(VARNEX_FIXTURE_DIR) + "/ProcessStatePlugin.so";

std::vector<std::string> WithPlugins(std::vector<std::string> args) {
    std::vector<std::string> all = {"--seed", "1", "--plugin", AERILO_PLUGIN_PATH, "--plugin", kStatePlugin};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::string ConfigOf(const TempDir& dir) { return ReadFile(dir.path() + "/config-home/varnex/config.cfg"); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// pthread_exit in a command: one line naming the plug-in, the settings saved, status 1, and no
// line after it runs (the forced unwind is let through, so nothing aborts).
TEST(ProcessStateProgram, PthreadExitOnTheGameThreadEndsTheRunWithItsSettingsSaved) {
    TempDir dir;
    int signal = 0;
    const ProgramResult result = testing_support::WaitVarnex(
        testing_support::StartVarnex(
            WithPlugins({"-c", "aerilo_auto_air_roll 40", "-c", "state_do pthread_exit", "-c", "echo not reached"}), "", dir),
        dir, &signal);
    EXPECT_EQ(signal, 0) << result.err;
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "-c:2: error: ProcessStatePlugin: command state_do ended the thread it was called on"))
        << result.err;
    EXPECT_TRUE(Contains(result.err, "the game thread was ended inside a plug-in's call; the run ends here with status 1, "
                                     "the settings saved"))
        << result.err;
    EXPECT_FALSE(Contains(result.out, "not reached"));
    EXPECT_TRUE(Contains(ConfigOf(dir), "aerilo_auto_air_roll \"40\""));
}

// A plug-in that sends its own process SIGSEGV after the run set a value, in a command and in
// the car-input handler: the value is in the settings file, one line names the plug-in and the
// callback, and the process ends by the signal (a sanitized build's handler ends it its own way).
TEST(ProcessStateProgram, ACrashInAPluginKeepsTheSettingsAndNamesTheCall) {
    struct Case {
        std::vector<std::string> lines;
        const char* said;
    };
    const std::vector<Case> cases = {
        {{"-c", "aerilo_auto_air_roll 40", "-c", "state_do segv"},
         "varnex: error: ProcessStatePlugin: command state_do: the program got SIGSEGV (sent to it); the run ends here"},
        {{"-c", "aerilo_auto_air_roll 40", "-c", "state_hook segv", "-c", "freeplay", "-c", "wait 1"},
         "varnex: error: ProcessStatePlugin: Function TAGame.Car_TA.SetVehicleInput: the program got SIGSEGV (sent to it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back());
        TempDir dir;
        int signal = 0;
        const ProgramResult result =
            testing_support::WaitVarnex(testing_support::StartVarnex(WithPlugins(c.lines), "", dir), dir, &signal);
        EXPECT_TRUE(Contains(result.err, c.said)) << result.err;
        if (VARNEX_PROGRAM_SANITIZED == 0) {
            EXPECT_EQ(signal, SIGSEGV) << result.err;
        }
        EXPECT_TRUE(Contains(ConfigOf(dir), "aerilo_auto_air_roll \"40\"")) << "saved before the crash";
    }
}

// A plug-in that closes or reopens the C library's stdout: the program's lines after it still
// reach standard output, through its own stream, and the replaced descriptor is named.
TEST(ProcessStateProgram, APluginsFcloseOrFreopenOfStdoutLosesNoOutputOfTheProgram) {
    for (const char* act : {"fclose_stdout", "freopen_stdout"}) {
        SCOPED_TRACE(act);
        TempDir dir;
        const ProgramResult result =
            RunVarnex(WithPlugins({"-c", "echo before", "-c", std::string("state_do ") + act, "-c", "echo after"}), "", dir);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_TRUE(Contains(result.out, "before\n")) << result.out;
        EXPECT_TRUE(Contains(result.out, "after\n")) << result.out;
        EXPECT_TRUE(Contains(result.err, "ProcessStatePlugin: command state_do ")) << result.err;
        EXPECT_TRUE(Contains(result.err, "standard output (descriptor 1)")) << result.err;
    }
}

// Behind a reader that goes away (as `| head` does), a plug-in turns SIGPIPE back on and writes a
// console line in the same call, on every tick: the program is not killed; it says it cannot
// write to standard output, names the plug-in, and keeps its settings.
TEST(ProcessStateProgram, SigpipeTurnedOnByAPluginCannotEndTheProgramBehindAClosedPipe) {
    TempDir dir;
    int signal = 0;
    // More than a pipe holds comes after the line the reader waits for, so that the program
    // writes into the closed pipe however late the reader goes away.
    std::vector<std::string> args = {"-c", "aerilo_auto_air_roll 40", "-c", "state_hook sigpipe_log", "-c", "freeplay", "-c", "wait 2"};
    for (int i = 0; i < 160; ++i) {
        args.insert(args.end(), {"-c", "echo " + std::string(1000, 'x')});
    }
    args.insert(args.end(), {"-c", "echo after"});
    const ProgramResult result = testing_support::WaitVarnex(
        testing_support::StartVarnex(WithPlugins(args),
                                     "", dir,
                                     [] {
                                         // The reader: reads until the plug-in's first line, then
                                         // goes away, as `head` does.
                                         int ends[2];
                                         if (pipe(ends) != 0) {
                                             _exit(126);
                                         }
                                         if (fork() == 0) {
                                             close(ends[1]);
                                             std::string seen;
                                             char byte = 0;
                                             while (seen.find("state: a line") == std::string::npos &&
                                                    read(ends[0], &byte, 1) == 1) {
                                                 seen += byte;
                                             }
                                             _exit(0);
                                         }
                                         dup2(ends[1], STDOUT_FILENO);
                                         close(ends[1]);
                                         close(ends[0]);
                                     }),
        dir, &signal);
    EXPECT_EQ(signal, 0) << result.err;
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "cannot write to standard output")) << result.err;
    EXPECT_TRUE(Contains(result.err, "ProcessStatePlugin")) << result.err;
    EXPECT_TRUE(Contains(ConfigOf(dir), "aerilo_auto_air_roll \"40\""));
}

// State a plug-in changes on every car-input tick, in a run with a plot and a trace: the run
// names the plug-in, ends with status 1 (not by a signal), keeps its settings, and its trace is
// the trace of the same run without the fault.
TEST(ProcessStateProgram, ARunWithAPluginThatChangesTheProcessAgreesWithOneWithout) {
    const auto run = [](const TempDir& dir, const std::string& act, int& signal) {
        return testing_support::WaitVarnex(
            testing_support::StartVarnex(WithPlugins({"--trace", "trace.csv", "--plot", "plot.svg", "-c",
                                                      "aerilo_auto_air_roll 40", "-c", "aerilo_enabled 1", "-c",
                                                      "state_hook " + act, "-c", "freeplay", "-c", "wait 3"}),
                                         "", dir),
            dir, &signal);
    };
    TempDir cleanDir;
    int cleanSignal = 0;
    const ProgramResult clean = run(cleanDir, "none", cleanSignal);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::string cleanTrace = ReadFile(cleanDir.file("trace.csv"));
    ASSERT_FALSE(cleanTrace.empty());
    for (const char* act : {"fe_traps", "fe_round", "fe_flush", "cpp_locale", "c_locale", "itimer", "alarm", "sigpipe", "nofile",
                            "fsize"}) {
        SCOPED_TRACE(act);
        TempDir dir;
        int signal = 0;
        const ProgramResult result = run(dir, act, signal);
        EXPECT_EQ(signal, 0) << result.err;
        EXPECT_EQ(result.status, 1) << result.err;
        // Named alone when found after its own call (the runtimes' state), with the other
        // car-input handler of the run when found by the frames' check.
        EXPECT_TRUE(Contains(result.err, "error: ProcessStatePlugin: Function TAGame.Car_TA.SetVehicleInput ") ||
                    Contains(result.err, "ProcessStatePlugin (Function TAGame.Car_TA.SetVehicleInput): one of them "))
            << result.err;
        EXPECT_EQ(ReadFile(dir.file("trace.csv")), cleanTrace);
        EXPECT_EQ(ReadFile(dir.file("plot.svg")), ReadFile(cleanDir.file("plot.svg")));
        EXPECT_TRUE(Contains(ConfigOf(dir), "aerilo_auto_air_roll \"40\""));
    }
}

// A plug-in cuts standard output (a regular file) short: the bytes cut off are lost, which is
// told as the plug-in's fault and never as restored, and what the program writes after it goes at
// the file's new end, never after a gap of NUL bytes. Found by the guard after the call, by the
// program before its next line (the plug-in's own line in the same call), and under a trace on
// standard output.
TEST(ProcessStateProgram, StandardOutputCutShortByAPluginGetsNoGapAndNamesThePlugin) {
    struct Case {
        std::vector<std::string> lines;
        const char* said;
        const char* saidToo; // further on in the same line
        const char* out;     // what standard output begins with at the end; null: anything without a NUL
    };
    const std::vector<Case> cases = {
        {{"-c", "echo before", "-c", "state_do truncate_stdout", "-c", "echo after"},
         "ProcessStatePlugin: command state_do truncated standard output (descriptor 1, a file) to 0 bytes, below the ",
         " written; could not restore it: the bytes cut off are lost", "after\n"},
        {{"-c", "echo before", "-c", "state_do truncate_log", "-c", "echo after"},
         "varnex: error: found while ProcessStatePlugin: command state_do ran: standard output (a file) was truncated to 0 "
         "bytes, below the ",
         " written; the bytes cut off are lost", "state: a line after the cut\nafter\n"},
        // Twenty seconds of rows: more than the trace's buffer holds, so that some reached the file.
        {{"--trace", "-", "-c", "aerilo_enabled 1", "-c", "freeplay", "-c", "wait 20", "-c", "state_do truncate_stdout", "-c",
          "wait 1"},
         "ProcessStatePlugin: command state_do truncated standard output (descriptor 1, a file) to 0 bytes", "; could not restore it",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[1] + " " + c.lines[3]);
        TempDir dir;
        std::vector<std::string> lines = {"-c", "aerilo_auto_air_roll 40"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        const ProgramResult result = RunVarnex(WithPlugins(lines), "", dir);
        EXPECT_EQ(result.status, 1) << result.err;
        const std::size_t at = result.err.find(c.said);
        EXPECT_NE(at, std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.saidToo, at), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find('\0'), std::string::npos) << "a gap of NUL bytes in standard output";
        EXPECT_FALSE(result.out.empty());
        if (c.out != nullptr) {
            EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
        }
        EXPECT_TRUE(Contains(ConfigOf(dir), "aerilo_auto_air_roll \"40\""));
    }
}

// A plug-in closes every descriptor from 3 on (the host's copies of standard output and error,
// its handle on the folder, the trace being written): the host names it, its lines still reach
// standard output and error (not each other), and the trace is the trace of a run without it.
TEST(ProcessStateProgram, APluginThatClosesTheHostsDescriptorsLosesNoOutput) {
    const auto run = [](const TempDir& dir, const std::string& act) {
        return RunVarnex(WithPlugins({"--trace", "trace.csv", "-c", "aerilo_auto_air_roll 40", "-c", "aerilo_enabled 1", "-c",
                                      "freeplay", "-c", "wait 1", "-c", "state_do " + act, "-c", "wait 1", "-c",
                                      "echo after"}),
                         "", dir);
    };
    TempDir cleanDir;
    const ProgramResult clean = run(cleanDir, "nothing");
    ASSERT_EQ(clean.status, 0) << clean.err;
    TempDir dir;
    const ProgramResult result = run(dir, "close_fds");
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "ProcessStatePlugin: command state_do closed or replaced the host's copy of standard "
                                     "output"))
        << result.err;
    EXPECT_TRUE(Contains(result.out, "after\n")) << result.out;
    EXPECT_FALSE(Contains(result.out, "error:")) << result.out;
    EXPECT_EQ(ReadFile(dir.file("trace.csv")), ReadFile(cleanDir.file("trace.csv")));
    EXPECT_TRUE(Contains(ConfigOf(dir), "aerilo_auto_air_roll \"40\""));
}

// ECHO and ICANON cleared on the terminal by a plug-in: in a command, told and put back at once;
// on every frame (whose check leaves the terminal to the program's line editor), told and put
// back when the program ends. Either way the shell gets its terminal whole, and the run fails.
TEST(ProcessStateProgram, TerminalModesAPluginClearsAreHandedBackWhole) {
    struct Case {
        std::vector<std::string> lines;
        const char* said;
    };
    const std::vector<Case> cases = {
        {{"-c", "state_do terminal_raw", "-c", "echo after"},
         "ProcessStatePlugin: command state_do changed the modes of the terminal on standard input (descriptor 0): cleared "
         "ECHO, ICANON; restored"},
        {{"-c", "state_hook terminal_raw", "-c", "freeplay", "-c", "wait 1", "-c", "echo after"},
         "varnex: error: plug-in code changed the modes of the terminal during the run; put back as they were at its start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[1]);
        TempDir dir;
        std::vector<std::string> args = {"--seed", "1", "--no-config", "--plugin", AERILO_PLUGIN_PATH, "--plugin", kStatePlugin};
        args.insert(args.end(), c.lines.begin(), c.lines.end());
        testing_support::Terminal terminal(dir, args);
        ASSERT_TRUE(terminal.started());
        EXPECT_TRUE(terminal.waitFor("after"));
        EXPECT_EQ(terminal.exitStatus(), 1);
        EXPECT_TRUE(Contains(terminal.screen(), c.said)) << terminal.screen();
        // A new pseudo-terminal echoes and reads by lines; the program leaves it so.
        const tcflag_t cooked = ECHO | ICANON;
        EXPECT_EQ(terminal.mode().c_lflag & cooked, cooked);
    }
}

} // namespace
