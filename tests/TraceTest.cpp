// SPDX-License-Identifier: MIT
// The trace, the plot and the summary of the varnex program for any plug-in: columns and values,
// CSV that any reader takes, repeatable runs, PNG pictures, several plug-ins, and a host that
// names no plug-in.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "ProgramRunner.h"

namespace {

using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;
using testing_support::WriteFile;

// Path to the test fixture's shared library, passed to --plugin as a file path; the shipped
// plug-in is passed by its name "AeriloPlugin" instead.
const std::string kPitch = std::string(VARNEX_FIXTURE_DIR) + "/PitchPlugin.so";
const std::string kRepo = std::string(VARNEX_TEST_SOURCE_DIR) + "/..";
// The 13 fixed columns, host_time to gravity. Each watched setting adds one column after them and
// an events column ends every row. One watch therefore gives 13 + 1 + 1 = 15 fields, the width
// that ExpectEqualWidths checks.
const std::string kHeader =
    "host_time,game_time,throttle_held,throttle_got,steer_held,steer_got,pitch_held,pitch_got,yaw_held,yaw_got,roll_held,"
    "roll_got,gravity";

// Reads a CSV file with Python's csv module; prints one line per row: its width, then its last field.
std::string ReadWithPythonCsv(const TempDir& dir, const std::string& csv) {
    // The check uses Python's own csv parser rather than a split on commas, so the quoting of
    // commas and doubled quotes is judged by a reader independent of the program.
    const std::string script = dir.file("read.py");
    WriteFile(script, "import csv, sys\n"
                      "with open(sys.argv[1], newline='') as f:\n"
                      "    for row in csv.reader(f):\n"
                      "        print(len(row), repr(row[-1]))\n");
    const std::string out = dir.file("read.out");
    // Standard error goes into the same file as standard output, so a Python traceback shows in
    // the failure message below.
    const std::string command = "python3 " + script + " " + csv + " >" + out + " 2>&1";
    // This is EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
    // returning void, and this one returns the output.
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(out);
    return ReadFile(out);
}

// Every row read back has the header's width.
void ExpectEqualWidths(const std::string& pythonOut, std::size_t width) {
    std::size_t rows = 0;
    for (const std::string& line : Lines(pythonOut)) {
        ++rows;
        // Each Python line reads "<width> <repr of last field>", so the text before the first
        // space is the row's field count.
        EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(width)) << "row " << rows << ": " << line;
    }
    // The bound must exceed 1, not 0, so a trace holding only its header cannot pass without a
    // single data row.
    EXPECT_GT(rows, 1u);
}

TEST(Trace, PluginThatWritesOnlyPitchShowsInPitchGotItsWatchedSettingsAndTheSummary) {
    TempDir dir;
    const auto result = RunVarnex({"--plugin", kPitch, "--no-config", "--seed", "5", "--watch", "pitcher_*", "--trace", "t.csv",
                                   "--plot", "p.svg", "-c", "freeplay; wait 0.5; pitcher_amount -0.25; wait 0.5; leave"},
                                  "", dir);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const auto rows = Lines(ReadFile(dir.file("t.csv")));
    // freeplay followed by two waits of 0.5 s gives 1 s at 120 frames per second, so 120 rows. The
    // header and the unload row make the other two.
    ASSERT_EQ(rows.size(), 1u + 120u + 1u) << "120 game frames and a last row for the unload";
    EXPECT_EQ(rows[0], kHeader + ",pitcher_amount,pitcher_copy_roll,pitcher_label,pitcher_window,events")
        << "a glob gives the settings in name order";
    // In the first frame, at 1/120 = 0.0083 s, pitch_got equals pitcher_amount's 0.5. The label
    // holds a comma and quotes, so it is wrapped in quotes with each inner quote doubled, and the
    // range text "(1, 2)" is quoted for its comma.
    EXPECT_EQ(rows[1], "0.0083,0.0083,0,0,0,0,0,0.5,0,0,0,0,-650,0.5,0,\"steady, \"\"calm\"\"\",\"(1, 2)\","
                       "plug-in loaded: PitchPlugin")
        << "range settings show their text, quoted where it holds a comma";
    // Row 61 is at 61/120 = 0.5083 s, the first frame after the 0.5 s wait. Pitch and
    // pitcher_amount both read -0.25, and the events field is empty.
    EXPECT_EQ(rows[61], "0.5083,0.5083,0,0,0,0,0,-0.25,0,0,0,0,-650,-0.25,0,\"steady, \"\"calm\"\"\",\"(1, 2)\",");
    // The unload row fills only host_time and events; the 16 fields between them stay empty, so
    // the width still matches the header's 18.
    EXPECT_EQ(rows.back(), "1.0000,,,,,,,,,,,,,,,,,plug-in unloaded: PitchPlugin");
    // pitch 120 means the fixture changed the input in every one of the 120 frames.
    EXPECT_EQ(Lines(result.out).back(),
              "summary: 120 frames simulated, 120 with the input changed by a plug-in (pitch 120), 0 chat lines, "
              "0 deferred actions run, 0 settings written by plug-ins (0 writes), 0 gravity changes, 0 marks");

    const std::string svg = ReadFile(dir.file("p.svg"));
    // The SVG is checked by its label texts: a panel exists exactly when its title text appears.
    EXPECT_NE(svg.find(">pitch (-1 … 1)</text>"), std::string::npos) << "the pitch axis has its panel";
    EXPECT_EQ(svg.find(">roll (-1 … 1)</text>"), std::string::npos) << "an axis nobody used has none";
    EXPECT_NE(svg.find(">pitcher_amount</text>"), std::string::npos) << "a watched setting has its panel";
    EXPECT_EQ(svg.find(">pitcher_label</text>"), std::string::npos) << "a text setting has no number to draw";
    EXPECT_EQ(svg.find(">pitcher_window</text>"), std::string::npos) << "nor has a range setting";
    EXPECT_NE(svg.find(">varnex session: Pitch fixture</text>"), std::string::npos)
        << "the title names the plug-in as it shows itself (its display name), as the report does";
}

// The clock columns are made without printf, for speed: they must still be what printf's "%.4f"
// makes of the host clock and of the game clock's float, which past 2,048 s
// steps by about 2.4 ten-thousandths and so rounds to other decimals than the exact time.
TEST(Trace, ClockColumnsAreFourDecimalsOfTheHostClockAndOfTheGameClocksFloat) {
    TempDir dir;
    // "wait 10" runs 1200 host frames before freeplay starts the game clock. The 2100 s that
    // follow give 252000 rows, well past the 2048 s where a float's step grows.
    const auto result = RunVarnex({"--no-config", "--trace", "t.csv", "-c", "wait 10; freeplay; wait 2100; leave"}, "", dir);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const auto rows = Lines(ReadFile(dir.file("t.csv")));
    ASSERT_EQ(rows.size(), 1u + 252000u);
    std::size_t floatRoundedOff = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // The host clock counts from the program's start, so row i is host frame 1200 + i, while
        // the game clock counts from freeplay.
        const std::int64_t frame = 1200 + static_cast<std::int64_t>(i);
        // Casting through float reproduces the single-precision game clock before "%.4f" formats
        // it as a double.
        const double game = static_cast<float>(static_cast<double>(i) / 120.0);
        char expected[96];
        // The row must start with both clocks exactly as snprintf renders them, commas included,
        // so a longer or shorter number fails too.
        std::snprintf(expected, sizeof expected, "%.4f,%.4f,", static_cast<double>(frame) / 120.0, game);
        ASSERT_EQ(rows[i].substr(0, std::strlen(expected)), expected) << "row " << i;
        char exact[32];
        std::snprintf(exact, sizeof exact, "%.4f", static_cast<double>(i) / 120.0);
        // A row counts when its float-rounded game time prints differently from the exact i/120,
        // which is the case this test exists to cover.
        floatRoundedOff += std::string(expected).find(std::string(",") + exact + ",") == std::string::npos ? 1 : 0;
    }
    EXPECT_GT(floatRoundedOff, 0u) << "no row shows the game clock's float rounding, so the test proves less";
}

// Three cars each hold another roll; the fixture copies each car's roll into its pitch.
TEST(Trace, TheCarOptionShowsThatCarsInput) {
    struct Case {
        const char* car;
        const char* firstRow; // host_time to gravity
    };
    // pitcher_copy_roll 1 makes the fixture write each car's roll into its pitch, so pitch_got
    // equals roll_got. Car 0 holds roll -1, car 2 holds 0.5 and car 1 holds nothing. Car 3 lies
    // outside the three cars of "freeplay 3" and reads all zeros.
    const Case cases[] = {
        {"0", "0.0083,0.0083,0,0,0,0,0,-1,0,0,-1,-1,-650,"},
        {"1", "0.0083,0.0083,0,0,0,0,0,0,0,0,0,0,-650,"},
        {"2", "0.0083,0.0083,0,0,0,0,0,0.5,0,0,0.5,0.5,-650,"},
        {"3", "0.0083,0.0083,0,0,0,0,0,0,0,0,0,0,-650,"}, // no such car in this game event
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto result = RunVarnex({"--plugin", kPitch, "--no-config", "--seed", "5", "--car", c.car, "--trace", "t.csv",
                                       "-c", "pitcher_copy_roll 1; input roll -1; input car 2 roll 0.5; freeplay 3; wait 0.05"},
                                      "", dir);
        ASSERT_EQ(result.status, 0) << c.car << result.out << result.err;
        const auto rows = Lines(ReadFile(dir.file("t.csv")));
        ASSERT_GE(rows.size(), 2u) << c.car;
        // rfind with position 0 tests only whether the row starts with the expected prefix; the
        // columns after gravity are not compared.
        EXPECT_EQ(rows[1].rfind(c.firstRow, 0), 0u) << "car " << c.car << ": " << rows[1];
    }
}

TEST(Trace, EventsWithCommasAndQuotesReadBackWithPythonCsvIntoRowsOfEqualWidth) {
    TempDir dir;
    // The said text "a, \"b\"" c holds a comma and quotes. The --mark regex matches the chat
    // notice, so the events field carries both the mark and the chat line.
    const auto result = RunVarnex({"--plugin", kPitch, "--no-config", "--seed", "5", "--watch", "pitcher_label", "--mark",
                                   "^pitcher says:", "--trace", "t.csv", "-c",
                                   "freeplay; wait 0.1; pitcher_say \"a, \\\"b\\\"\" c; wait 0.1; leave"},
                                  "", dir);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::string read = ReadWithPythonCsv(dir, dir.file("t.csv"));
    // 13 fixed columns, one watch and events make 15.
    ExpectEqualWidths(read, 15);
    // repr shows the last field after CSV decoding. The two events of the same frame are joined by
    // " | ", and the quotes come back undoubled.
    EXPECT_NE(read.find("15 'pitcher says: a, \"b\" c | PITCHER: a, \"b\" c'\n"), std::string::npos) << read;
    EXPECT_NE(Lines(result.out).back().find(", 1 chat line, "), std::string::npos) << result.out;
    EXPECT_NE(Lines(result.out).back().find(", 1 mark"), std::string::npos) << result.out;
}

TEST(Trace, DemoCsvReadsBackWithPythonCsvAndMarksEachRandomization) {
    TempDir dir;
    // The script right after --mark: each --watch and --mark takes one value, never the script.
    const auto result = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", "1", "--trace", "t.csv", "--watch",
                                   "aerilo_auto_air_roll", "--mark", "^Random Auto Air Roll:", kRepo + "/scenarios/practice.cfg"},
                                  "", dir);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::string read = ReadWithPythonCsv(dir, dir.file("t.csv"));
    ExpectEqualWidths(read, 15);
    const std::string summary = Lines(result.out).back();
    std::smatch match;
    // The number of marks is taken from the end of the summary line.
    ASSERT_TRUE(std::regex_search(summary, match, std::regex(", ([0-9]+) marks$"))) << summary;
    std::size_t notices = 0;
    // Randomization notices are counted in the console output as lines starting with the text the
    // --mark regex anchors on.
    for (const std::string& line : Lines(result.out)) {
        notices += line.rfind("Random Auto Air Roll:", 0) == 0 ? 1 : 0;
    }
    EXPECT_GT(notices, 0u);
    EXPECT_EQ(match[1].str(), std::to_string(notices)) << "one mark per randomization notice";
}

// Regression: the plug-in's calendar-time seeding of the C library's generator made --seed runs differ.
TEST(Trace, SameSeedStartedInDifferentCalendarSecondsGivesTheSameBytes) {
    TempDir dir;
    const std::vector<std::string> common = {"--plugin", "AeriloPlugin", "--no-config", "--seed", "7", "--watch",
                                             "aerilo_auto_air_roll", "--mark", "^Random Auto Air Roll:", "-c",
                                             "aerilo_randomize_auto_air_roll_enabled 3; aerilo_randomize_gravity_enabled 1"};
    auto first = common;
    first.insert(first.end(), {"--trace", "a.csv", "--plot", "a.svg", kRepo + "/scenarios/practice.cfg"});
    auto second = common;
    second.insert(second.end(), {"--trace", "b.csv", "--plot", "b.svg", kRepo + "/scenarios/practice.cfg"});
    const auto a = RunVarnex(first, "", dir);
    // The sleep of more than one second puts the second run in a later calendar second, so any
    // seeding from the wall clock would change its draws.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto b = RunVarnex(second, "", dir);
    ASSERT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(a.out, b.out);
    // These checks show that both roll directions and a gravity change actually occurred, so equal
    // output is not just two runs where nothing was randomized.
    EXPECT_NE(a.out.find("[left]"), std::string::npos) << "both directions were drawn";
    EXPECT_NE(a.out.find("[right]"), std::string::npos);
    EXPECT_NE(a.out.find("Randomizing gravity"), std::string::npos);
    EXPECT_EQ(ReadFile(dir.file("a.csv")), ReadFile(dir.file("b.csv")));
    EXPECT_EQ(ReadFile(dir.file("a.svg")), ReadFile(dir.file("b.svg")));
}

TEST(Trace, PlotAsPngIsAPictureThatIsNotBlank) {
    TempDir dir;
    const auto result = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", "1", "--plot", "session.png", "-c",
                                   "aerilo_enabled 1; aerilo_auto_air_roll 60; freeplay; wait 2; input roll -1; wait 1; leave"},
                                  "", dir);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // libpng's simplified API requires a zeroed png_image with its version set before reading.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, dir.file("session.png").c_str()), 0) << image.message;
    // Asking for one gray byte per pixel makes PNG_IMAGE_SIZE equal width × height, and each byte
    // a brightness from 0 to 255.
    image.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 lets libpng use its packed default, and the null background is accepted
    // because the requested format has no alpha channel.
    ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
    EXPECT_EQ(image.width, 1200u);
    std::size_t dark = 0;
    for (const png_byte pixel : pixels) {
        dark += pixel < 128 ? 1 : 0;
    }
    // More than 0.5% of pixels below 128 shows that drawing happened, and fewer than half shows
    // the ground is light.
    EXPECT_GT(dark, pixels.size() / 200) << "lines and text were drawn";
    EXPECT_LT(dark, pixels.size() / 2) << "on a white ground";
}

TEST(Trace, OptionAndWatchErrorsAreReported) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
        const char* expected; // in standard output or standard error
    };
    // Status 2 marks options refused before anything runs, and status 1 marks errors found while
    // running or writing. A "-c:1:" prefix means the error came from a script line rather than
    // from an option.
    const Case cases[] = {
        {"watched name never registered", {"--watch", "nothing_here", "-c", "freeplay; wait 0.1"}, 1,
         "error: --watch nothing_here: no setting of that name was registered in this run"},
        {"glob that matches nothing", {"--watch", "none_*", "-c", "wait 0.1"}, 1,
         "error: --watch none_*: no setting of that name was registered in this run"},
        {"a line's watch names the line, not an option", {"-c", "watch nothing_here", "-c", "freeplay; wait 0.1"}, 1,
         "-c:1: error: watch nothing_here: no setting of that name was registered in this run"},
        {"mark that is no regex", {"--mark", "(", "-c", "wait 0.1"}, 2, "--mark: not a regular expression"},
        {"plot format unknown", {"--plot", "p.gif", "-c", "wait 0.1"}, 2, "the file must end in .svg or .png"},
        {"car past the last", {"--car", "64", "-c", "wait 0.1"}, 2, "--car: Value 64 not in range"},
        {"car that is no number", {"--car", "all", "-c", "wait 0.1"}, 2, "--car"},
        {"trace file cannot be created", {"--trace", "no/such/dir/t.csv", "-c", "wait 0.1"}, 1,
         "error: --trace no/such/dir/t.csv: cannot create the file: No such file or directory"},
        {"trace over the plot", {"--trace", "same.svg", "--plot", "./same.svg", "-c", "wait 0.1"}, 2,
         "error: --plot ./same.svg: is also the file of --trace in this run; refused, nothing was run"},
        {"report cannot be created", {"--report", "no/such/dir/r.html", "-c", "wait 0.1"}, 1,
         "varnex: error: --report no/such/dir/r.html: cannot create the file: No such file or directory"},
        {"report cannot be written", {"--report", "/dev/full", "-c", "freeplay; wait 0.1"}, 1,
         "varnex: error: --report /dev/full: cannot write the file: No space left on device"},
        {"report over the trace", {"--trace", "same.out", "--report", "./same.out", "-c", "wait 0.1"}, 2,
         "error: --report ./same.out: is also the file of --trace in this run; refused, nothing was run"},
        {"trace and report both on standard output", {"--trace", "-", "--report", "-", "-c", "wait 0.1"}, 2,
         "--trace - and --report -: only one output can go to standard output; refused, nothing was run"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Every case runs with no settings file and a fixed seed, so only its own options vary.
        std::vector<std::string> args = {"--no-config", "--seed", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = RunVarnex(args, "", dir);
        EXPECT_EQ(result.status, c.status) << c.label;
        // The expected text may appear on either stream, so the two are searched together.
        EXPECT_NE((result.out + result.err).find(c.expected), std::string::npos) << c.label << "\n" << result.out << result.err;
    }
}

// Regression: a trace written over the settings file emptied it before it was read.
TEST(Trace, TraceOverTheSettingsFileIsRefusedAndTheFileKept) {
    TempDir dir;
    WriteFile(dir.file("settings.cfg"), "sv_soccar_gravity \"-300\"\n");
    // --config names the file relative to the run folder and --trace names it by its full path.
    // The refusal must still see that both are one file.
    const auto result = RunVarnex({"--config", "settings.cfg", "--trace", dir.file("settings.cfg"), "-c", "freeplay; wait 0.1"}, "", dir);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "varnex: error: --trace " + dir.file("settings.cfg") + ": is also the settings file of this run; refused, nothing was run\n");
    // The file keeps its contents, so the refusal happened before the trace was opened.
    EXPECT_EQ(ReadFile(dir.file("settings.cfg")), "sv_soccar_gravity \"-300\"\n");
}

TEST(Trace, TraceToStandardOutputMovesConsoleLinesToStandardError) {
    TempDir dir;
    const auto result =
        RunVarnex({"--plugin", kPitch, "--no-config", "--seed", "1", "--trace", "-", "-c", "freeplay; wait 0.05; leave"}, "", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto rows = Lines(result.out);
    // A wait of 0.05 s at 120 frames per second gives 6 rows, plus the header and the unload row.
    // No console line falls among them on standard output.
    ASSERT_EQ(rows.size(), 1u + 6u + 1u) << result.out;
    EXPECT_EQ(rows[0], kHeader + ",events");
    EXPECT_NE(result.err.find("summary: 6 frames simulated"), std::string::npos) << result.err;
}

TEST(Trace, SeveralPluginsRunInLoadOrderOnTheSameInputBlock) {
    // Runs with the given plug-ins in that --plugin order and returns the trace's third frame, or
    // an empty string when the trace is shorter.
    const auto pitchOf = [](const std::vector<std::string>& plugins) {
        TempDir dir;
        std::vector<std::string> args = {"--no-config", "--seed", "1", "--trace", "t.csv"};
        for (const std::string& plugin : plugins) {
            args.insert(args.end(), {"--plugin", plugin});
        }
        // The fixture copies roll into pitch, and Aerilo with auto air roll 40 holds a roll of
        // 0.4.
        args.insert(args.end(), {"-c", "pitcher_copy_roll 1; aerilo_enabled 1; aerilo_auto_air_roll 40; freeplay; wait 0.05"});
        const auto result = RunVarnex(args, "", dir);
        EXPECT_EQ(result.status, 0) << result.out;
        const auto rows = Lines(ReadFile(dir.file("t.csv")));
        // Row 3 is frame 3, at 3/120 = 0.0250 s.
        return rows.size() > 3 ? rows[3] : std::string();
    };
    // The fixture subscribes in onLoad, Aerilo only when freeplay starts: the order is still load order.
    EXPECT_EQ(pitchOf({"AeriloPlugin", kPitch}), "0.0250,0.0250,0,0,0,0,0,0.4,0,0,0,0.4,-650,")
        << "loaded second, the fixture sees Aerilo's roll";
    EXPECT_EQ(pitchOf({kPitch, "AeriloPlugin"}), "0.0250,0.0250,0,0,0,0,0,0,0,0,0,0.4,-650,")
        << "loaded first, it sees the roll the player held";
}

// Every string literal of the shipped plug-in long enough to be its own (its names, settings,
// log and chat texts), except the game's event names and the SDK's header names.
std::vector<std::string> PluginTexts() {
    // The plug-in's own names are seeded by hand because they are shorter than the 10-character
    // floor below.
    std::vector<std::string> texts = {"Aerilo", "aerilo"};
    // Escaped characters are consumed as pairs, so an inner \" does not end the literal.
    const std::regex literal("\"((?:[^\"\\\\]|\\\\.)*)\""); // each literal whole, left to right
    for (const auto& entry : std::filesystem::directory_iterator(kRepo + "/plugins/aerilo")) {
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") {
            continue; // its build rules hold the kit's texts, not its own
        }
        const std::string source = ReadFile(entry.path().string());
        for (auto it = std::sregex_iterator(source.begin(), source.end(), literal); it != std::sregex_iterator(); ++it) {
            const std::string text = (*it)[1].str();
            // Short literals would match common words in host files. The excluded prefixes are
            // texts the host shares on purpose: game event names, SDK header paths and the gravity
            // setting.
            if (text.size() >= 10 && text.rfind("Function TAGame.", 0) != 0 && text.rfind("varnex/", 0) != 0 && text.rfind("sv_soccar_gravity", 0) != 0) {
                texts.push_back(text);
            }
        }
    }
    return texts;
}

TEST(Trace, NoFileOfTheHostNamesAPluginItsSettingsOrItsTexts) {
    const std::vector<std::string> texts = PluginTexts();
    // A floor on the count keeps a wrong folder or a broken regex from passing with nothing to
    // look for.
    ASSERT_GT(texts.size(), 20u) << "the plug-in's texts were found";
    std::size_t files = 0;
    // The host's code: the program, libvarnex and the SDK headers.
    for (const char* folder : {"/app", "/src", "/include"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kRepo + folder)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            ++files;
            const std::string content = ReadFile(entry.path().string());
            for (const std::string& text : texts) {
                EXPECT_EQ(content.find(text), std::string::npos) << entry.path() << " contains \"" << text << "\"";
            }
        }
    }
    // At least 11 files must have been scanned, so an empty or misplaced tree does not pass the
    // test.
    EXPECT_GT(files, 10u);
}

} // namespace
