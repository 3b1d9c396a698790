// SPDX-License-Identifier: MIT
// `help NAME` for a setting, as the program prints it: what the host knows (kind, limits,
// default, saved or not, who registered it) and what each value means, from the values file
// beside the plug-in's library; and the bounds that file is held to when it is broken or hostile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ProgramRunner.h"

namespace {

using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kMode = "aerilo_randomize_auto_air_roll_enabled";

// The lines `help NAME` prints after the setting's own line (those that start with two blanks).
std::vector<std::string> Details(const std::string& out) {
    std::vector<std::string> details;
    for (const std::string& line : Lines(out)) {
        if (line.rfind("  ", 0) == 0) {
            details.push_back(line.substr(2));
        }
    }
    return details;
}

// With the plug-in as built: its values file is beside it, and help and the guide agree.
TEST(SettingHelp, ShowsTheKindTheLimitsAndWhatEachValueMeans) {
    struct Case {
        const char* label;
        std::string name;
        std::string first; // the setting's own line begins so
        std::vector<std::string> details;
    };
    const Case cases[] = {
        {"a mode: every value with its meaning",
         kMode,
         kMode + " \"0\" (default \"0\", min 0, max 3): ",
         {"a number from 0 to 3, saved in the settings file, registered by AeriloPlugin",
          "0: off: no timer and no draw after your roll (the command still draws)", "1: left only: each drawn amount is negated",
          "2: right only: each drawn amount is kept", "3: left and right: a coin toss each time"}},
        {"a switch",
         "aerilo_enabled",
         "aerilo_enabled \"0\" (default \"0\", min 0, max 1): ",
         {"a number from 0 to 1, saved in the settings file, registered by AeriloPlugin", "0: off",
          "1: on: the trainer acts in freeplay (switched on outside freeplay, it starts at the next freeplay)"}},
        {"a range: its kind and the limits of each end, no values to name",
         "aerilo_randomize_gravity_amount",
         "aerilo_randomize_gravity_amount \"(-650, 650)\" (default \"(-650, 650)\", min -1000, max 1000): ",
         {"a range \"(LOW, HIGH)\" or one number, each from -1000 to 1000, saved in the settings file, registered by AeriloPlugin"}},
        {"the host's own setting", "sv_soccar_gravity", "sv_soccar_gravity \"-650\" (default \"-650\", min -5000, max 5000)",
         {"a number from -5000 to 5000, not saved between runs, the host's own"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto result = RunVarnex({"--plugin", AERILO_PLUGIN_PATH, "--no-config", "--seed", "1", "-c", "help " + c.name}, "", dir);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::vector<std::string> lines = Lines(result.out);
        const auto own = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(c.first, 0) == 0; });
        ASSERT_NE(own, lines.end()) << result.out;
        EXPECT_EQ(Details(result.out), c.details) << result.out;
    }
    // The guide's table of the modes gives each value the meaning help gives it.
    const std::string guide = ReadFile(VARNEX_DOCS_DIR "/players-guide.md");
    for (const char* row : {"| 1 | \"Random Auto Air Roll ON - Left Only\" | left: the drawn amount is negated |",
                            "| 2 | \"Random Auto Air Roll ON - Right Only\" | right: the drawn amount is kept |",
                            "| 3 | \"Random Auto Air Roll ON - Left & Right\" | left or right, by a coin toss each time |"}) {
        EXPECT_NE(guide.find(row), std::string::npos) << row;
    }
}

// A values file of the author's own, beside a copy of the plug-in: each fault in it leaves its
// line (or the whole file) out with a warning that names the file and the line, and never stops
// the run, prints a control byte, or hangs on a FIFO.
TEST(SettingHelp, ABrokenOrHostileValuesFileIsHeldToItsBounds) {
    const std::string longLine = kMode + " 1 " + std::string(300, 'x');
    // Seventeen values the mode keeps as written (its limits are 0 and 3): the sixteen first are shown.
    std::string seventeen;
    std::vector<std::string> sixteen;
    for (int i = 0; i <= 16; ++i) {
        const char* const fractions[] = {"", ".125", ".25", ".375", ".5", ".625", ".75", ".875"};
        const std::string value = std::to_string(i / 8) + fractions[i % 8];
        seventeen += kMode + " " + value + " value " + std::to_string(i) + "\n";
        if (i < 16) {
            sixteen.push_back(value + ": value " + std::to_string(i));
        }
    }
    struct Case {
        const char* label;
        std::string text;                  // the file's text; "FIFO", "DEVICE" and "BIG" make other files
        std::vector<std::string> details;  // what help prints below the setting's line, after its kind
        std::vector<std::string> warnings; // in the warnings, in order
    };
    const Case cases[] = {
        {"good lines, comments, blanks, CRLF and another setting's lines",
         "# comment\n\n" + kMode + " 0 none\r\n" + kMode + "\t1\t  left  \naerilo_enabled 1 not this one\n" + kMode + "x 2 nor this\n",
         {"0: none", "1: left"},
         {}},
        {"a value outside the limits, one written another way, and one refused",
         kMode + " 4 four\n" + kMode + " 1.0 one\n" + kMode + " (1, 2) range\n" + kMode + " 2 two\n",
         {"2: two"},
         {"line 1: \"4\" is not a value " + kMode + " keeps as written (it keeps \"3\")", "line 2: \"1.0\" is not a value",
          "line 3: \"(1,\" is not a value"}},
        {"a value twice, no value, no meaning", kMode + " 1 one\n" + kMode + " 1 again\n" + kMode + "\n" + kMode + " 2   \n", {"1: one"},
         {"line 2: the value 1 a second time", "line 3: no value", "line 4: no meaning after the value"}},
        {"an escape, a bidi override, a C1 control and a byte that is no UTF-8",
         kMode + " 0 \x1b]0;owned\x07\n" + kMode + " 1 \u202etfel\n" + kMode + " 2 \xc2\x9b" "2J\n" + kMode + " 3 \xff\n",
         {},
         {"line 1: its meaning holds a control character", "line 2: its meaning holds", "line 3: its meaning holds", "line 4: its meaning holds"}},
        {"a line too long", longLine + "\n" + kMode + " 2 two\n", {"2: two"}, {"line 1: longer than 300 bytes"}},
        {"more values than one setting may have", seventeen, sixteen, {"line 17: more than 16 values of " + kMode}},
        {"a FIFO", "FIFO", {}, {"AeriloPlugin.values: it is a FIFO, not a regular file; not read"}},
        {"a link to a device", "DEVICE", {}, {"AeriloPlugin.values: it is a character device, not a regular file; not read"}},
        {"a file over 64 KiB", "BIG", {}, {"AeriloPlugin.values: larger than 64 KiB; not read"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string plugin = dir.file("AeriloPlugin.so");
        std::filesystem::copy_file(AERILO_PLUGIN_PATH, plugin);
        const std::string values = dir.file("AeriloPlugin.values");
        if (c.text == "FIFO") {
            ASSERT_EQ(mkfifo(values.c_str(), 0644), 0);
        } else if (c.text == "DEVICE") {
            std::filesystem::create_symlink("/dev/zero", values);
        } else if (c.text == "BIG") {
            WriteFile(values, kMode + " 1 one\n" + std::string(64 * 1024, '#'));
        } else {
            WriteFile(values, c.text);
        }
        const auto result = RunVarnex({"--plugin", plugin, "--no-config", "--seed", "1", "-c", "help " + kMode, "-c", "echo after"}, "", dir);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("\nafter\n"), std::string::npos) << "the run goes on";
        std::vector<std::string> details = Details(result.out);
        ASSERT_FALSE(details.empty()) << result.out;
        EXPECT_EQ(details.front().rfind("a number from 0 to 3", 0), 0u) << details.front();
        details.erase(details.begin());
        EXPECT_EQ(details, c.details) << result.out;
        const std::vector<std::string> warnings = Lines(result.err);
        ASSERT_EQ(warnings.size(), c.warnings.size()) << result.err;
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(warnings[i].rfind("-c:1: warning: help: ", 0), 0u) << "names the line: " << warnings[i];
            EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << warnings[i] << "\nwants: " << c.warnings[i];
            EXPECT_NE(warnings[i].find(values.substr(0, values.rfind('/'))), std::string::npos) << "names the file: " << warnings[i];
        }
        for (const char byte : result.out + result.err) {
            EXPECT_TRUE(static_cast<unsigned char>(byte) >= 0x20 || byte == '\n') << "a control byte printed";
        }
    }
}

} // namespace
