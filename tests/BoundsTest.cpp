// SPDX-License-Identifier: MIT
// The program against patterns and lines made to make it hang or crash, and against paths that
// a plug-in's change of folder would move or that name the run's own inputs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "ProgramRunner.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// Fixture plug-ins: FloodPlugin provides the flood_log and flood_setting commands used below, and
// PitchPlugin is the second plug-in in the folder test.
const std::string kFlood = std::string(VARNEX_FIXTURE_DIR) + "/FloodPlugin.so";
const std::string kPitch = std::string(VARNEX_FIXTURE_DIR) + "/PitchPlugin.so";

// The number of marks the summary line gives; -1 without one.
int MarksOf(const std::string& out) {
    // std::regex here is the standard library's engine, searching for the run summary's count. It
    // accepts both ", 1 mark" and ", N marks", and a run refused before it starts has no summary,
    // so the result is -1.
    std::smatch match;
    if (!std::regex_search(out, match, std::regex(", ([0-9]+) marks?\n"))) {
        return -1;
    }
    return std::stoi(match[1]);
}

// Each case runs freeplay, the case's lines and leave under one --mark pattern. Status 0 with a
// mark count means the run finished; status 2 with -1 means the pattern was refused before
// anything ran.
TEST(Bounds, MarksMatchInLinearTimeAndAPatternRE2CannotTakeIsRefusedWithItsReason) {
    struct Case {
        const char* label;
        std::string pattern;
        std::string lines; // console lines run inside a game event
        int status;
        int marks;            // -1: no summary (refused before the run)
        std::string expected; // in standard error; empty: nothing there
    };
    // 4,095 a's and then a b make a 4,096-byte line. "(a+)+$" cannot match it, because the line
    // ends in b, and a backtracking engine would try a vast number of splits first; "(a+)+b$"
    // matches it once.
    const std::string aThenB = std::string(4095, 'a') + "b";
    const Case cases[] = {
        {"nested groups against a 5,000-byte line", "((((((.))))))*z", "flood_log 1 5000 a; flood_log 1 5000 aaaaaaaaaz", 0, 1, ""},
        {"nested groups against a plug-in's 4,096-byte line", "((((((.))))))*z", "flood_log 1 4096 a", 0, 0, ""},
        {"a nested quantifier against 4,095 a's and a b", "(a+)+$", "flood_log 1 4096 " + aThenB, 0, 0, ""},
        {"a nested quantifier that matches", "(a+)+b$", "flood_log 1 4096 " + aThenB, 0, 1, ""},
        {"a back-reference", "(a)\\1", "", 2, -1, "--mark: not a regular expression RE2 takes: invalid escape sequence: \\1"},
        {"a look-ahead", "a(?=b)", "", 2, -1, "--mark: not a regular expression RE2 takes: invalid perl operator: (?="},
        {"a repeat past RE2's bound", "a{1001}", "", 2, -1, "--mark: not a regular expression RE2 takes: invalid repetition size: {1001}"},
        {"bytes that are no UTF-8", "\xff", "", 2, -1, "--mark: not a regular expression RE2 takes: invalid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // With no case lines, "wait 0.01" still gives the freeplay a step, so the run reaches
        // leave and prints its summary.
        const auto result = RunVarnex({"--no-config", "--seed", "1", "--plugin", kFlood, "--mark", c.pattern, "-c",
                                       "freeplay; " + (c.lines.empty() ? std::string("wait 0.01") : c.lines) + "; wait 0.01; leave"},
                                      "", dir);
        EXPECT_EQ(result.status, c.status) << result.err.substr(0, 500);
        // On a mismatch, only the last 300 bytes of standard output are shown, where the summary
        // line sits.
        EXPECT_EQ(MarksOf(result.out), c.marks) << result.out.substr(result.out.size() > 300 ? result.out.size() - 300 : 0);
        // An empty expectation skips the search of standard error.
        if (!c.expected.empty()) {
            EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        }
    }
}

// The validate subcommand's --only and --skip patterns are refused with status 2 and the same RE2
// reason text that --mark gives.
TEST(Bounds, TheValidatorsPatternsTakeTheSameSyntaxAndRefuseWithRE2sReason) {
    struct Case {
        const char* option;
        std::string pattern;
        std::string expected;
    };
    const Case cases[] = {
        {"--only", "(a)\\1", "varnex validate: bad --only or --skip pattern: invalid escape sequence: \\1\n"},
        {"--skip", "(?=x)", "varnex validate: bad --only or --skip pattern: invalid perl operator: (?=\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        TempDir dir;
        const auto result = RunVarnex({"validate", AERILO_PLUGIN_PATH, c.option, c.pattern}, "", dir);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    }
}

// A 100,000-byte plug-in line is cut to 65,536 bytes, followed by a three-byte marker and " [cut:
// 34464 bytes]".
TEST(Bounds, ALongPluginLineIsCutAndTheTraceAndTheReportSaySo) {
    TempDir dir;
    const auto result = RunVarnex({"--no-config", "--seed", "1", "--plugin", kFlood, "--mark", "^x", "--trace", "t.csv",
                                   "--report", "r.html", "-c", "freeplay; flood_log 1 100000; wait 0.01; leave"},
                                  "", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    // 100,000 − 65,536 = 34,464 bytes dropped.
    const std::string cut = " [cut: " + std::to_string(100000 - 64 * 1024) + " bytes]";
    EXPECT_NE(result.out.find(std::string(64 * 1024, 'x') + "\xE2\x80\xA6" + cut + "\n"), std::string::npos)
        << "the terminal shows the line as kept";
    // The trace's cell holds at most 32 KiB of the line as it was kept, and says how much of that
    // it cut in turn.
    const std::string trace = ReadFile(dir.file("t.csv"));
    // A run of 1,024 x's finds the start of the line's cell in the trace file.
    const std::size_t from = trace.find(std::string(1024, 'x'));
    ASSERT_NE(from, std::string::npos) << "the line is in the trace";
    // The length of the run of x's is how much of the line the cell kept.
    const std::size_t kept = trace.find_first_not_of('x', from) - from;
    // The line as the terminal kept it is 65,536 + 3 + 19 = 65,558 bytes, so a cell keeping 32,768
    // x's has to report 32,790 bytes cut.
    const std::size_t lineKept = 64 * 1024 + std::string("\xE2\x80\xA6").size() + cut.size();
    EXPECT_LE(kept, 32u * 1024u);
    const std::string mark = "\xE2\x80\xA6 [cut: " + std::to_string(lineKept - kept) + " bytes]";
    EXPECT_TRUE(trace.substr(from + kept).starts_with(mark)) << "the trace says so: " << trace.substr(from + kept, 40);
    EXPECT_NE(ReadFile(dir.file("r.html")).find(cut), std::string::npos) << "the report says so";
    // No run of 65,537 x's anywhere in the trace, so no cell holds more of the line than the
    // terminal kept.
    EXPECT_EQ(ReadFile(dir.file("t.csv")).find(std::string(64 * 1024 + 1, 'x')), std::string::npos);
}

// A plug-in that changes the working folder in onLoad, before the second plug-in, the scripts,
// the settings file and the plot are used: each is still the one named from the start folder.
TEST(Paths, RelativePathsHoldWhenAPluginChangesTheWorkingFolder) {
    // The hook sets FLOOD_CHDIR in the child's environment; the description above has
    // FloodPlugin's onLoad move into that folder. Every later path, relative to dir, must still
    // resolve from dir.
    TempDir dir;
    TempDir elsewhere;
    fs::copy_file(kFlood, dir.file("FloodPlugin.so"));
    fs::copy_file(kPitch, dir.file("PitchPlugin.so"));
    fs::create_directory(dir.file("sub"));
    fs::create_directory(dir.file("scripts"));
    // The nested exec also names its script by a relative path, so it too must resolve from the
    // start folder.
    WriteFile(dir.file("scripts/first.cfg"), "exec scripts/second.cfg\n");
    // flood_setting 5 gives the settings file a value to save.
    WriteFile(dir.file("scripts/second.cfg"), "flood_setting 5\nplugin list\nfreeplay\nwait 0.01\nleave\n");
    const std::string away = elsewhere.path();
    const auto result = RunVarnex({"--seed", "1", "--config", "sub/config.cfg", "--plugin", "./FloodPlugin.so", "--plugin",
                                   "./PitchPlugin.so", "--plot", "p.svg", "scripts/first.cfg"},
                                  "", dir, [away] { ::setenv("FLOOD_CHDIR", away.c_str(), 1); });
    // The host puts the folder back after the plug-in's call and says so: a fault of the plug-in.
    EXPECT_EQ(result.status, 1) << result.err;
    // The host names the plug-in and the folder it moved to, and the run ends with status 1.
    EXPECT_NE(result.err.find("FloodPlugin: onLoad changed the working folder to "), std::string::npos) << result.err;
    // The settings file was written at sub/config.cfg under dir, with the value quoted.
    EXPECT_NE(ReadFile(dir.file("sub/config.cfg")).find("flood_setting \"5\"\n"), std::string::npos);
    EXPECT_NE(ReadFile(dir.file("p.svg")).find("<svg"), std::string::npos);
    EXPECT_NE(result.out.find("PitchPlugin (Pitch fixture 1) "), std::string::npos)
        << "the second plug-in was found from the start folder\n" << result.out << result.err;
    // If elsewhere is empty, no output went to the folder the plug-in moved into.
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "nothing landed in the plug-in's folder";
}

// An output that names one of the run's inputs is refused with status 2 before anything is
// written, and the input keeps its bytes.
TEST(Paths, NoOutputMayBeAPluginAScriptOrTheSettingsFile) {
    struct Case {
        const char* label;
        std::vector<std::string> args; // after --seed 1; "{}" stands for the test's folder
        std::string guarded;            // the file that must keep its bytes
        std::string expected;           // in standard error
    };
    const Case cases[] = {
        {"--trace over a plug-in given by path", {"--no-config", "--plugin", "./FloodPlugin.so", "--trace", "./FloodPlugin.so"},
         "FloodPlugin.so", "error: --trace ./FloodPlugin.so: is also the plug-in {}/FloodPlugin.so, which this run loads; refused"},
        {"--report over a plug-in found by its bare name",
         {"--no-config", "--plugin-dir", "{}", "--plugin", "FloodPlugin", "--report", "FloodPlugin.so"}, "FloodPlugin.so",
         "error: --report FloodPlugin.so: is also the plug-in {}/FloodPlugin.so, which this run loads; refused"},
        {"--plot over a script", {"--no-config", "--plot", "script.svg", "script.svg"}, "script.svg",
         "error: --plot script.svg: is also a script of this run; refused"},
        {"--trace through a link to the settings file", {"--config", "config.cfg", "--trace", "link.csv"}, "config.cfg",
         "error: --trace link.csv: is also the settings file of this run; refused"},
        {"--report by another spelling of the settings file", {"--config", "sub/../config.cfg", "--report", "./config.cfg"},
         "config.cfg", "error: --report ./config.cfg: is also the settings file of this run; refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::copy_file(kFlood, dir.file("FloodPlugin.so"));
        fs::create_directory(dir.file("sub"));
        WriteFile(dir.file("script.svg"), "echo a script\n");
        WriteFile(dir.file("config.cfg"), "flood_setting \"3\"\n");
        // A relative symlink target resolves against the link's own folder, so link.csv names
        // dir/config.cfg.
        fs::create_symlink("config.cfg", dir.file("link.csv"));
        // Bytes taken before the run, compared after it, so any write, even of identical length,
        // would show.
        const std::string before = ReadFile(dir.file(c.guarded));
        std::vector<std::string> args = {"--seed", "1"};
        for (std::string arg : c.args) {
            if (arg == "{}") {
                arg = dir.path();
            }
            args.push_back(arg);
        }
        const auto result = RunVarnex(args, "", dir);
        EXPECT_EQ(result.status, 2);
        std::string expected = c.expected;
        // Only the first "{}" in the message is replaced with the folder's path; each expected
        // text holds at most one.
        if (const std::size_t at = expected.find("{}"); at != std::string::npos) {
            expected.replace(at, 2, dir.path());
        }
        EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
        EXPECT_TRUE(ReadFile(dir.file(c.guarded)) == before) << "the file keeps its bytes";
    }
}

// Setting names in the file that no loaded plug-in registers get a warning with their line number;
// the run still ends with status 0, and the file keeps every line.
TEST(SettingsFileNames, AnUnknownNameGetsAWarningWithTheClosestSettingAndItsLineStays) {
    struct Case {
        const char* label;
        std::string file;
        bool withPlugin;
        std::vector<std::string> expected; // lines of standard error
        std::vector<std::string> absent;   // parts that must not be there
    };
    std::string many;
    for (int i = 0; i < 25; ++i) {
        many += "unknown_" + std::to_string(100 + i) + " \"1\"\n";
    }
    const std::string longName = std::string(60000, 'q');
    const Case cases[] = {
        {"a slip of a plug-in's setting", "// mine\naerilo_enabld \"1\"\nsomething_else \"2\"\n", true,
         {"config.cfg:2: warning: no setting is named aerilo_enabld (the plug-ins loaded at start register none of that "
          "name); the line stays in the file; did you mean \"aerilo_enabled\"?",
          "config.cfg:3: warning: no setting is named something_else (the plug-ins loaded at start register none of that "
          "name); the line stays in the file"},
         {"something_else (the plug-ins loaded at start register none of that name); the line stays in the file; did you mean"}},
        {"no plug-in loaded at start: every plug-in's setting is unknown, and nothing is said", "aerilo_enabld \"1\"\n", false,
         {}, {"warning"}},
        {"a name of 60,000 bytes is shown short and gets no suggestion", longName + " \"1\"\n", true,
         {"config.cfg:1: warning: no setting is named \"" + std::string(60, 'q') + "\"... (a name of 60000 bytes) (the plug-ins "
          "loaded at start register none of that name); the line stays in the file"},
         {"did you mean"}},
        {"past twenty names, one line says how many more", many, true,
         {"config.cfg:20: warning: no setting is named unknown_119 (the plug-ins loaded at start register none of that name); "
          "the line stays in the file",
          "config.cfg: warning: 5 more names that no setting has; their lines stay in the file too"},
         {"unknown_120 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteFile(dir.file("config.cfg"), c.file);
        // With no plug-in loaded, aerilo_enabled would be an unknown command, so the command is
        // swapped for an echo.
        std::vector<std::string> args = {"--seed", "1", "--config", "config.cfg", "-c", "aerilo_enabled 1"};
        if (c.withPlugin) {
            args.insert(args.end(), {"--plugin", AERILO_PLUGIN_PATH});
        } else {
            args.back() = "echo nothing loaded";
        }
        const auto result = RunVarnex(args, "", dir);
        EXPECT_EQ(result.status, 0) << result.err.substr(0, 1000);
        for (const std::string& line : c.expected) {
            EXPECT_NE(result.err.find(line + "\n"), std::string::npos) << line << "\nin\n" << result.err.substr(0, 2000);
        }
        for (const std::string& part : c.absent) {
            EXPECT_EQ(result.err.find(part), std::string::npos) << part;
        }
        // Only the first c.file.size() bytes are compared, so the file must still begin with every
        // original line unchanged; anything written after them is not checked.
        EXPECT_EQ(ReadFile(dir.file("config.cfg")).substr(0, c.file.size()), c.file) << "every line stays";
    }
}

} // namespace
