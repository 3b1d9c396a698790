// SPDX-License-Identifier: MIT
// The varnex program run as a person runs it: whole sessions compared with their expected
// output, exit statuses, the settings file, the trace and the plot.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "ProgramRunner.h"

namespace {

using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;
using testing_support::WriteFile;

// Scripts and their expected outputs sit in two folders under the source tree. The expected file
// for a script has the script's name with ".cfg" replaced by ".out".
const std::string kScripts = VARNEX_TEST_SOURCE_DIR "/scripts/";
const std::string kExpected = VARNEX_TEST_SOURCE_DIR "/expected/";

// Compares whole lines only. A line counts as present just when it equals an entry exactly, so
// text that is only part of a longer line does not match.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every case runs with --no-config and the fixed seed 5. A settings file in the test folder cannot
// change the output, and the random choices repeat from run to run, so the output can be compared
// byte for byte.
TEST(Program, WholeSessionsPrintExactlyTheirExpectedOutput) {
    struct Case {
        const char* script;
        std::vector<std::string> extraArgs;
    };
    const Case cases[] = {
        {"fade.cfg", {"--timestamps"}},
        {"activation.cfg", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        // The fixed options come first, then the case's extra flags, then the script path last,
        // where it cannot be read as the value of an option.
        std::vector<std::string> args = {"--plugin", "AeriloPlugin", "--no-config", "--seed", "5"};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        args.push_back(kScripts + c.script);
        const auto result = RunVarnex(args, "", dir);
        EXPECT_EQ(result.status, 0) << result.err;
        // Builds the expected file name. For "fade.cfg", find gives 4 and replace(4, 4, ".out")
        // turns it into "fade.out".
        const std::string expected = ReadFile(kExpected + std::string(c.script).replace(std::string(c.script).find(".cfg"), 4, ".out"));
        EXPECT_EQ(result.out, expected);
        // Standard error must stay empty. With --seed given, the program does not report the seed
        // again, unlike the unseeded run in the next test.
        EXPECT_EQ(result.err, "") << "a given seed is not printed again";
    }
}

// No --seed is given, so only lines that do not depend on the random choices are checked. The seed
// notice is looked for in standard error.
TEST(Program, EnabledFreeplayAndWaitShowTheActivationInOrder) {
    TempDir dir;
    const auto result = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "-c", "aerilo_enabled 1", "-c", "freeplay", "-c", "wait 1"}, "", dir);
    EXPECT_EQ(result.status, 0);
    const auto lines = Lines(result.out);
    // Finds the chat notice, then checks its neighbours: the freeplay load line just before it and
    // the hook line just after it. The ASSERT on on + 1 keeps the dereference below in range.
    const auto on = std::find(lines.begin(), lines.end(), "[chat] VARNEX: Aerilo Plugin ON");
    ASSERT_NE(on, lines.end()) << result.out;
    ASSERT_NE(on + 1, lines.end());
    EXPECT_EQ(*(on - 1), "AeriloPlugin::OnFreeplayLoad eventName:Function TAGame.Mutator_Freeplay_TA.Init");
    EXPECT_EQ(*(on + 1), "AeriloPlugin::Hook") << "the notice comes before the hook line";
    // The summary is the last line of output. "wait 1" gives 120 simulated frames, and the ON and
    // OFF notices are the 2 chat lines.
    EXPECT_EQ(lines.back(), "summary: 120 frames simulated, 0 with the input changed by a plug-in, 2 chat lines, 0 deferred actions run, "
                            "0 settings written by plug-ins (0 writes), 0 gravity changes, 0 marks");
    EXPECT_NE(result.err.find("varnex: seed "), std::string::npos) << "an unseeded run prints its seed";
}

// Any failed script line makes the status 1, yet the lines after it still run: both "before" and
// "after" are printed.
TEST(Program, ABadScriptLineNamesFileAndLineTheRestRunsAndTheStatusIs1) {
    TempDir dir;
    const auto result = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", "1", kScripts + "bad-line.cfg"}, "", dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(Lines(result.out), (std::vector<std::string>{"AeriloPlugin::onLoad", "before", "after", "AeriloPlugin::onUnload"}))
        << "standard output carries only the session";
    // Each error is one line prefixed with the script path and line number. An unknown name gets a
    // suggestion of the nearest known one, and a bad value names the type it expected.
    EXPECT_EQ(Lines(result.err),
              (std::vector<std::string>{
                  kScripts + "bad-line.cfg:2: error: unknown command or setting \"aerilo_enabld\"; did you mean \"aerilo_enabled\"?",
                  kScripts + "bad-line.cfg:3: error: bad value \"lots\" for aerilo_auto_air_roll: expected a number"}));
}

// The cases show the status rules. 0 means success. 1 means a failed console line, a broken piped
// line or a plug-in that cannot be loaded. 2 means a command-line usage error: an unknown option,
// a missing script, a seed that is not a number, or --config together with --no-config.
TEST(Program, ExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    const Case cases[] = {
        {{"--no-config", "-c", "echo fine"}, "", 0},
        {{"--no-config", "-c", "nonsense"}, "", 1},
        {{"--no-config", "--plugin", "NoSuchPlugin"}, "", 1},
        {{"--no-config"}, "echo piped\nwait 0.5\n", 0},
        {{"--no-config"}, "echo a\nbroken line \"\n", 1},
        {{"--no-config", "--bogus-option"}, "", 2},
        {{"--no-config", "missing-script.cfg"}, "", 2},
        {{"--no-config", "--seed", "not-a-number"}, "", 2},
        {{"--config", "x.cfg", "--no-config"}, "", 2},
        {{"--help"}, "", 0},
        {{"--version"}, "", 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The label is the arguments joined with spaces. It is used only in the failure message,
        // to tell the cases apart.
        std::string label;
        for (const auto& arg : c.args) {
            label += arg + " ";
        }
        const auto result = RunVarnex(c.args, c.input, dir);
        EXPECT_EQ(result.status, c.status) << label << "\n" << result.out << result.err;
    }
}

// Piped input is named "stdin", with line numbers counted from 1. The unknown second line is
// therefore reported as stdin:2, and the first line's echo still prints.
TEST(Program, PipedLinesAreNamedByLineNumber) {
    TempDir dir;
    const auto result = RunVarnex({"--no-config", "--seed", "1"}, "echo one\nnot_a_thing\n", dir);
    EXPECT_EQ(Lines(result.out), (std::vector<std::string>{"one"}));
    EXPECT_EQ(Lines(result.err), (std::vector<std::string>{"stdin:2: error: unknown command or setting \"not_a_thing\""}));
}

// With --timestamps, each line starts with the session time in seconds: three decimals,
// right-aligned in an eight-character field. "wait 12.35" puts the echo at [  12.350]. The journal
// line at 0.000 records the plug-in's log call at load.
TEST(Program, TimestampsAndJournalPrefixTheirLines) {
    TempDir dir;
    const auto result = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", "1", "--timestamps", "--journal", "-c",
                                   "wait 12.35; echo hi"},
                                  "", dir);
    const auto lines = Lines(result.out);
    EXPECT_TRUE(Contains(lines, "[   0.000] journal AeriloPlugin: log \"AeriloPlugin::onLoad\"")) << result.out;
    EXPECT_TRUE(Contains(lines, "[  12.350] hi")) << result.out;
}

// Gives each test a fresh folder. configPath is where these tests expect the settings file under
// the folder's config-home.
class Settings : public ::testing::Test {
protected:
    std::string configPath() const { return dir.path() + "/config-home/varnex/config.cfg"; }
    TempDir dir;
};

// Three runs share one folder. The first saves the plug-in's settings on exit. The second reads
// them back and saves them again without changing a byte. The third loads no plug-in and must not
// drop the values it cannot register.
TEST_F(Settings, SavedOnExitAndReadBackByTheNextRun) {
    auto first = RunVarnex({"--plugin", "AeriloPlugin", "-c", "aerilo_auto_air_roll 37; aerilo_randomize_gravity_time \"(5, 9)\""}, "", dir);
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string saved = ReadFile(configPath());
    EXPECT_NE(saved.find("aerilo_auto_air_roll \"37\"\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("aerilo_randomize_gravity_time \"(5, 9)\"\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("sv_soccar_gravity"), std::string::npos) << "the game's own setting is not saved";

    auto second = RunVarnex({"--plugin", "AeriloPlugin", "-c", "aerilo_auto_air_roll"}, "", dir);
    EXPECT_TRUE(Contains(Lines(second.out), "aerilo_auto_air_roll \"37\" (default \"0\", min -100, max 100): Auto air roll amount"))
        << second.out;
    EXPECT_EQ(ReadFile(configPath()), saved) << "saving unchanged settings again gives the same bytes";

    // A run without the plug-in keeps what it saved.
    auto third = RunVarnex({"-c", "echo no plug-in"}, "", dir);
    EXPECT_EQ(ReadFile(configPath()), saved);
}

TEST_F(Settings, BadLinesAreReportedWithFileAndLineAndTheRestIsKept) {
    std::filesystem::create_directories(dir.path() + "/config-home/varnex");
    WriteFile(configPath(), "aerilo_auto_air_roll \"12\"\njust_a_name\n\"unterminated\naerilo_enabled \"1\"\naerilo_enabled_typo 1\n");
    const auto result = RunVarnex({"--plugin", "AeriloPlugin", "-c", "aerilo_auto_air_roll; aerilo_enabled"}, "", dir);
    const auto lines = Lines(result.out);
    const auto errors = Lines(result.err);
    EXPECT_TRUE(Contains(errors, configPath() + ":2: warning: expected a setting and its value, as in some_setting \"1\"; line skipped"))
        << result.err;
    EXPECT_TRUE(Contains(errors, configPath() + ":3: warning: unterminated quote; line skipped")) << result.err;
    EXPECT_TRUE(Contains(lines, "aerilo_auto_air_roll \"12\" (default \"0\", min -100, max 100): Auto air roll amount"));
    EXPECT_TRUE(Contains(lines, "aerilo_enabled \"1\" (default \"0\", min 0, max 1): Enables/disable aerilo mode"));
    EXPECT_EQ(result.status, 0) << "a damaged settings file is reported, not a failed console line";
    EXPECT_EQ(ReadFile(configPath()),
              "aerilo_auto_air_roll \"12\"\njust_a_name\n\"unterminated\naerilo_enabled \"1\"\naerilo_enabled_typo 1\n")
        << "nothing changed, so the file stays as it was, its damaged lines and the unregistered value included";
}

// In the first run, writeconfig saves aerilo_enabled 1 at once. The next -c line sets it to 0, and
// the save on exit overwrites the file, so "0" is what remains. In the second run, --no-config
// leaves nowhere to write, so writeconfig fails with status 1 and is named by its source "-c:1".
TEST_F(Settings, WriteconfigWritesAtOnceAndNoConfigRefusesIt) {
    auto result = RunVarnex({"--plugin", "AeriloPlugin", "-c", "aerilo_enabled 1; writeconfig", "-c", "aerilo_enabled 0"}, "", dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(ReadFile(configPath()).find("aerilo_enabled \"0\""), std::string::npos) << "written again on exit";
    result = RunVarnex({"--no-config", "-c", "writeconfig"}, "", dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("-c:1: error: writeconfig: no settings file in this run (--no-config)\n"), std::string::npos) << result.err;
}

// Frames inside a game: freeplay followed by waits of 0.5, 0.5 and 0.25 seconds is 1.25 seconds,
// and at 120 frames a second that is 150 rows. The "wait 1" before freeplay and the one after
// leave add no frame rows. Only the load and unload events get rows of their own.
TEST(Program, TraceHasOneRowPerGameFrameAndThePlotRendersAsSvg) {
    TempDir dir;
    const auto result = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", "3", "--trace", "t.csv", "--plot", "p.svg", "-c",
                                   "wait 1; aerilo_enabled 1; aerilo_auto_air_roll 50; freeplay; wait 0.5; input roll 1; wait 0.5; "
                                   "aerilo_do_randomize_gravity; wait 0.25; leave; wait 1"},
                                  "", dir);
    ASSERT_EQ(result.status, 0) << result.out;
    const auto rows = Lines(ReadFile(dir.file("t.csv")));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], "host_time,game_time,throttle_held,throttle_got,steer_held,steer_got,pitch_held,pitch_got,yaw_held,yaw_got,"
                       "roll_held,roll_got,gravity,events");
    EXPECT_EQ(rows.size(), 1u + 1u + 150u + 1u) << "the load outside a game, 150 game frames, then a last row for the unload";
    // A row outside a game fills only host_time and events, which leaves the twelve columns in
    // between empty.
    EXPECT_EQ(rows[1], "0.0083,,,,,,,,,,,,,plug-in loaded: AeriloPlugin") << "an event outside a game has a row of its own";
    // The first game frame comes one frame (0.0083 s) after the 1-second wait outside the game.
    // Its events column joins both chat notices with " | ". With nothing held, roll_got is already
    // 0.5 from the auto air roll setting of 50.
    EXPECT_EQ(rows[2], "1.0083,0.0083,0,0,0,0,0,0,0,0,0,0.5,-650,VARNEX: Aerilo Plugin OFF | VARNEX: Aerilo Plugin ON");
    EXPECT_EQ(rows[3], "1.0167,0.0167,0,0,0,0,0,0,0,0,0,0.5,-650,");
    // Row 2 is game frame 1, so row 62 is frame 61, at game time 61/120 = 0.5083 s. This is the
    // first frame with "input roll 1" held, and roll_got equals the held 1.
    EXPECT_EQ(rows[62], "1.5083,0.5083,0,0,0,0,0,0,0,0,1,1,-650,") << "manual roll passes untouched";
    const auto gravityRow = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.find("Randomizing gravity") != std::string::npos; });
    ASSERT_NE(gravityRow, rows.end());
    // The last row is at host time 1 + 1.25 + 1 = 3.25 seconds, after the final wait outside the
    // game.
    EXPECT_EQ(rows.back(), "3.2500,,,,,,,,,,,,,plug-in unloaded: AeriloPlugin");
    // Only the 60 frames of the first half second had their roll changed by the plug-in, before
    // the manual roll took over. The gravity randomization counts as 1 setting write and 1 gravity
    // change.
    EXPECT_EQ(Lines(result.out).back(), "summary: 150 frames simulated, 60 with the input changed by a plug-in (roll 60), 3 chat lines, "
                                        "0 deferred actions run, 1 setting written by plug-ins (1 write), 1 gravity change, 0 marks");

    const std::string svg = ReadFile(dir.file("p.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("what the car got"), std::string::npos) << "the legend names the series";
    // Renders the SVG to PNG with rsvg-convert as a check that the plot parses and draws. The
    // converter's errors go to a file that is shown if it fails, and a PNG under 1000 bytes is
    // taken as an empty drawing.
    const std::string render = "rsvg-convert -o " + dir.file("p.png") + " " + dir.file("p.svg") + " 2>" + dir.file("rsvg.err");
    ASSERT_EQ(std::system(render.c_str()), 0) << ReadFile(dir.file("rsvg.err"));
    EXPECT_GT(std::filesystem::file_size(dir.file("p.png")), 1000u);
}

} // namespace

// Each hostile input of the process (standard input and output, the command line) gets one clear
// error, in bounded time and memory, with the right exit status; nothing worse (a hang, a crash, a
// runaway, a silent success). Hostile scripts and lines are tested in-process (ScriptRunnerTest.cpp).
TEST(Program, HostileInputGetsOneClearErrorInBoundedTimeAndMemory) {
    // setUp prepares the test folder before the run. inChild is handed to RunVarnex to point the
    // program's standard streams elsewhere. A case without one leaves that field empty.
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::function<void(const TempDir&)> setUp;
        std::function<void()> inChild;
        int status;
        std::string error; // the whole of standard error; "{}" stands for the test folder
    };
    const Case cases[] = {
        {"standard input from a device that never ends",
         {},
         {},
         [] {
             // /dev/zero is one endless line with no newline. The reader must stop at its line
             // limit instead of growing its buffer without end.
             const int zero = open("/dev/zero", O_RDONLY);
             dup2(zero, STDIN_FILENO);
         },
         1,
         "stdin:1: error: the line is longer than 65536 bytes; refused, and the rest of standard input is not read\n"},
        {"standard output that is full", {"-c", "echo hi"}, {},
         [] {
             // Every write to /dev/full fails with ENOSPC. The program must report this with
             // status 1 rather than end as if it had succeeded.
             const int full = open("/dev/full", O_WRONLY);
             dup2(full, STDOUT_FILENO);
         },
         1, "varnex: error: cannot write to standard output: No space left on device\n"},
        {"standard output whose reader is gone", {"-c", "echo hi"}, {},
         [] {
             // The read end is closed, so the pipe has no reader and writes to it fail. The
             // expected result is status 1 with a single "Broken pipe" message.
             int ends[2];
             if (pipe(ends) == 0) {
                 dup2(ends[1], STDOUT_FILENO);
                 close(ends[0]);
             }
         },
         1, "varnex: error: cannot write to standard output: Broken pipe\n"},
        {"a negative seed", {"--seed", "-1"}, {}, {}, 2,
         "varnex: error: --seed: -1 is not a whole number from 0 to 18446744073709551615\nTry 'varnex --help' for more information.\n"},
        {"a seed past 2^64-1", {"--seed", "18446744073709551616"}, {}, {}, 2,
         "varnex: error: --seed: 18446744073709551616 is past 18446744073709551615\nTry 'varnex --help' for more information.\n"},
        {"an unknown option", {"--bogus"}, {}, {}, 2,
         "varnex: error: unknown option \"--bogus\"\nTry 'varnex --help' for more information.\n"},
        {"an option without its value", {"--plugin"}, {}, {}, 2,
         "varnex: error: --plugin: 1 required PATH missing\nTry 'varnex --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        if (c.setUp) {
            c.setUp(dir);
        }
        std::vector<std::string> args = {"--no-config"};
        // Cases that expect status 1 get --seed 1, so the seed notice does not appear in their
        // exact standard error. Usage-error cases (status 2) keep only their own arguments, so the
        // usage message is all that is compared.
        if (c.status != 2) {
            args.insert(args.end(), {"--seed", "1"});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto started = std::chrono::steady_clock::now();
        const auto result = RunVarnex(args, "", dir, c.inChild);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "bounded time";
        EXPECT_EQ(result.status, c.status) << result.out;
        EXPECT_EQ(result.err, c.error);
        // Far below the gigabytes a runaway reached, with room for a sanitizer's own memory.
        EXPECT_LT(result.maxRssKiB, 512 * 1024) << "bounded memory";
    }
}

// Options take one value each: what follows that is no option is a script.
TEST(Program, AScriptAfterAPluginOptionIsAScriptNotAPlugin) {
    TempDir dir;
    WriteFile(dir.file("s.cfg"), "echo from the script\n");
    // --plugin takes just "AeriloPlugin", so s.cfg is a script. The expected output shows the
    // script running before the -c lines, and those -c lines running in the order given.
    const auto result = RunVarnex({"--no-config", "--seed", "1", "--plugin", "AeriloPlugin", "s.cfg", "-c", "echo one", "-c", "echo two"}, "", dir);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Lines(result.out),
              (std::vector<std::string>{"AeriloPlugin::onLoad", "from the script", "one", "two", "AeriloPlugin::onUnload"}));
}

TEST(Program, TheManualPageShowsEveryOptionAndTheCompletionIsInstalledBySourcing) {
    TempDir dir;
    const auto help = RunVarnex({"--help"}, "", dir);
    ASSERT_EQ(help.status, 0);
    const std::string page = dir.file("page.txt");
    // man -l formats the page from its source file. A width of 200 keeps option names from being
    // wrapped or hyphenated, so a plain substring search finds them.
    ASSERT_EQ(std::system(("MANWIDTH=200 man -l " VARNEX_TEST_SOURCE_DIR "/../docs/varnex.1 >" + page + " 2>&1").c_str()), 0);
    const std::string manual = ReadFile(page);
    int options = 0;
    for (const std::string& line : Lines(help.out)) {
        // Option lines of the help start with blanks and a dash: "  --plugin PATH ...".
        const auto first = line.find_first_not_of(' ');
        // Skips empty lines, lines with no indent, and lines whose first non-blank character is
        // not a dash.
        if (first == std::string::npos || first == 0 || line[first] != '-') {
            continue;
        }
        // Takes the first word of the line, up to the first space. If the word holds several names
        // separated by commas, the loop below checks each name on its own.
        std::string names = line.substr(first, line.find(' ', first) - first);
        for (std::size_t start = 0; start < names.size();) {
            const std::size_t comma = names.find(',', start);
            const std::string option = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            ++options;
            EXPECT_NE(manual.find(option), std::string::npos) << option << " is missing from the manual page";
            start = comma == std::string::npos ? names.size() : comma + 1;
        }
    }
    // Requiring at least 12 names means a change to the help layout that hid the option lines
    // fails here, instead of passing with nothing checked.
    EXPECT_GE(options, 12);

    const std::string script = dir.file("complete.sh");
    // The script sources the completion and prints how it is registered. It then completes a
    // plug-in name starting "Fixture" (word 4) from the fixture folder, with grep -x requiring the
    // exact name FixtureGoodMinimal. Last, it completes "--no-c".
    WriteFile(script, "source " VARNEX_TEST_SOURCE_DIR "/../docs/varnex.bash-completion\n"
                      "complete -p varnex\n"
                      "COMP_WORDS=(varnex --plugin-dir " VARNEX_FIXTURE_DIR " --plugin Fixture); COMP_CWORD=4; _varnex\n"
                      "printf '%s\\n' \"${COMPREPLY[@]}\" | grep -x FixtureGoodMinimal\n"
                      "COMP_WORDS=(varnex --no-c); COMP_CWORD=1; _varnex; printf '%s\\n' \"${COMPREPLY[@]}\"\n");
    const std::string out = dir.file("complete.out");
    EXPECT_EQ(std::system(("bash " + script + " >" + out + " 2>&1").c_str()), 0) << ReadFile(out);
    // The exact text: the registration line, the single name that grep matched, then "--no-config"
    // as the only completion of "--no-c".
    EXPECT_EQ(ReadFile(out), "complete -o filenames -F _varnex varnex\nFixtureGoodMinimal\n--no-config\n");
}
