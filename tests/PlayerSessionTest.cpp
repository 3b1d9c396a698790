// SPDX-License-Identifier: MIT
// What a player meets: the practice recipes run as the guide says, the guide has a row for every
// setting the plug-in registers, and the plot and the report draw with one palette and write
// time one way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "ProgramRunner.h"

namespace {

using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;

const std::string kScenarios = VARNEX_SCENARIO_DIR;

std::vector<std::string> Matching(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (const std::string& line : Lines(text)) {
        std::smatch match;
        if (std::regex_search(line, match, re)) {
            found.push_back(match.size() > 1 ? match[1].str() : match[0].str());
        }
    }
    return found;
}

// The numbers the plug-in announced with `notice` (its text followed directly by the number).
std::vector<int> Announced(const std::string& out, const std::string& notice) {
    std::vector<int> numbers;
    for (const std::string& number : Matching(out, "^" + notice + "(-?[0-9]+)")) {
        numbers.push_back(std::atoi(number.c_str()));
    }
    return numbers;
}

struct Recipe {
    const char* file;
    std::function<void(const std::string& out)> check;
};

// Each recipe keeps the promise its first lines make, whatever the seed.
const std::vector<Recipe>& Recipes() {
    static const std::vector<Recipe> recipes = {
        {"practice-fixed-roll.cfg",
         [](const std::string& out) {
             EXPECT_TRUE(Announced(out, "Random Auto Air Roll:").empty()) << "the roll stays fixed";
             EXPECT_TRUE(Announced(out, "Randomizing gravity").empty());
             EXPECT_NE(out.find("[chat] VARNEX: Aerilo Plugin"), std::string::npos);
             EXPECT_TRUE(std::regex_search(out, std::regex("\\(roll [1-9][0-9]*\\)"))) << "the car was rolled";
         }},
        {"practice-left-only.cfg",
         [](const std::string& out) {
             const std::vector<int> rolls = Announced(out, "Random Auto Air Roll:");
             EXPECT_GE(rolls.size(), 3u);
             for (const int roll : rolls) {
                 EXPECT_TRUE(roll <= -20 && roll >= -70) << roll;
             }
             EXPECT_EQ(Matching(out, "^Random Auto Air Roll:-?[0-9]+ \\[right\\]").size(), 0u);
             EXPECT_TRUE(Announced(out, "Randomizing gravity").empty());
         }},
        {"practice-gravity.cfg",
         [](const std::string& out) {
             const std::vector<int> gravities = Announced(out, "Randomizing gravity");
             EXPECT_GE(gravities.size(), 3u);
             for (const int gravity : gravities) {
                 EXPECT_TRUE(gravity >= -1000 && gravity <= -300) << gravity;
             }
             const std::vector<int> rolls = Announced(out, "Random Auto Air Roll:");
             EXPECT_GE(rolls.size(), 3u);
             for (const int roll : rolls) {
                 EXPECT_TRUE(std::abs(roll) >= 10 && std::abs(roll) <= 60) << roll;
             }
         }},
    };
    return recipes;
}

TEST(PlayerSession, EveryPracticeRecipeRunsCleanlyAndDoesWhatItSays) {
    std::set<std::string> checked;
    for (const Recipe& recipe : Recipes()) {
        checked.insert(recipe.file);
    }
    // A recipe added without a check of its own fails here.
    for (const auto& entry : std::filesystem::directory_iterator(kScenarios)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("practice-", 0) == 0) {
            EXPECT_EQ(checked.count(name), 1u) << name << " has no check in this test";
        }
    }
    for (const Recipe& recipe : Recipes()) {
        for (const char* seed : {"1", "2"}) {
            SCOPED_TRACE(std::string(recipe.file) + " seed " + seed);
            TempDir dir;
            const auto result = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", seed, kScenarios + "/" + recipe.file}, "", dir);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            recipe.check(result.out);
        }
    }
}

TEST(PlayerSession, TheGuideHasARowForEverySettingAndNamesEveryRecipe) {
    TempDir dir;
    const auto result = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "-c", "cvarlist aerilo_"}, "", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> names = Matching(result.out, "^(aerilo_[a-z_]+) \"");
    ASSERT_EQ(names.size(), 11u) << result.out;
    const std::string guide = ReadFile(VARNEX_DOCS_DIR "/players-guide.md");
    for (const std::string& name : names) {
        EXPECT_NE(guide.find("\n| `" + name + "` |"), std::string::npos) << name << " has no row";
    }
    for (const Recipe& recipe : Recipes()) {
        EXPECT_NE(guide.find(std::string("`scenarios/") + recipe.file + "`"), std::string::npos) << recipe.file;
    }
}

// A stroke as drawn: colour, dash pattern (empty: solid) and width.
struct Stroke {
    std::string colour, dash, width;
    bool operator==(const Stroke&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Stroke& s) { return out << s.colour << " [" << s.dash << "] " << s.width; }
// role -> stroke, from the strokes that carry a data-role (SVG) or from the report's palette.
using Palette = std::map<std::string, Stroke>;

// The pictures are hundreds of kilobytes with attributes of thousands of bytes: found by plain
// search (std::regex would recurse once per character).
std::string Attribute(const std::string& element, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = element.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + key.size();
    return element.substr(from, element.find('"', from) - from);
}

// Every element that starts with `start` ("<line data-role=", say), up to its '>'.
std::vector<std::string> Elements(const std::string& text, const std::string& start) {
    std::vector<std::string> found;
    for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
        found.push_back(text.substr(at, text.find('>', at) + 1 - at));
    }
    return found;
}

// The text of each element that starts with `start`, up to its closing tag.
std::vector<std::string> Texts(const std::string& text, const std::string& start, const std::string& end) {
    std::vector<std::string> found;
    for (const std::string& element : Elements(text, start)) {
        const std::size_t at = text.find(element);
        const std::size_t from = at + element.size();
        found.push_back(text.substr(from, text.find(end, from) - from));
    }
    return found;
}

Palette SvgLegend(const std::string& svg) {
    Palette palette;
    for (const std::string& element : Elements(svg, "<line data-role=")) {
        palette[Attribute(element, "data-role")] = {Attribute(element, "stroke"), Attribute(element, "stroke-dasharray"),
                                                    Attribute(element, "stroke-width")};
    }
    return palette;
}

Palette ReportPalette(const std::string& page) {
    Palette palette;
    const std::size_t at = page.find("\"palette\":{");
    if (at == std::string::npos) {
        return palette;
    }
    const std::string text = page.substr(at, page.find("}}", at) + 2 - at);
    const std::regex entry("\"([a-z-]+)\":\\{\"colour\":\"([^\"]*)\",\"dash\":\"([^\"]*)\",\"width\":([0-9.]+)\\}");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it) {
        palette[(*it)[1].str()] = {(*it)[2].str(), (*it)[3].str(), (*it)[4].str()};
    }
    return palette;
}

class DemoPictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        out_ = new std::string;
        svg_ = new std::string;
        page_ = new std::string;
        const auto result = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", "1", "--watch", "aerilo_auto_air_roll", "--mark",
                                       "^Random Auto Air Roll:", "--plot", "s.svg", "--report", "r.html", kScenarios + "/practice.cfg"},
                                      "", *dir_);
        ASSERT_EQ(result.status, 0) << result.err;
        *out_ = result.out;
        *svg_ = ReadFile(dir_->file("s.svg"));
        *page_ = ReadFile(dir_->file("r.html"));
    }
    static void TearDownTestSuite() {
        delete svg_;
        delete page_;
        delete out_;
        delete dir_;
    }
    static TempDir* dir_;
    static std::string* out_;
    static std::string* svg_;
    static std::string* page_;
};
TempDir* DemoPictures::dir_ = nullptr;
std::string* DemoPictures::out_ = nullptr;
std::string* DemoPictures::svg_ = nullptr;
std::string* DemoPictures::page_ = nullptr;

TEST_F(DemoPictures, TheSvgAndTheReportHaveOnePaletteWithHeldAndGotApartByDashAndColour) {
    const Palette svg = SvgLegend(*svg_);
    const Palette report = ReportPalette(*page_);
    for (const char* role : {"held", "got", "setting", "gravity", "mark", "gravity-change"}) {
        EXPECT_EQ(svg.count(role), 1u) << role;
    }
    EXPECT_EQ(svg, report);
    ASSERT_EQ(svg.count("held") + svg.count("got"), 2u);
    EXPECT_NE(svg.at("held").colour, svg.at("got").colour);
    EXPECT_NE(svg.at("held").dash, svg.at("got").dash);
    // The lines drawn wear the legend's strokes.
    const std::vector<std::string> drawn = Elements(*svg_, "<polyline ");
    for (const std::string& element : drawn) {
        const std::string role = Attribute(element, "class");
        const Stroke drawnWith{Attribute(element, "stroke"), Attribute(element, "stroke-dasharray"), Attribute(element, "stroke-width")};
        ASSERT_EQ(svg.count(role), 1u) << role;
        EXPECT_EQ(drawnWith, svg.at(role)) << role;
    }
    EXPECT_GE(drawn.size(), 4u);
}

TEST_F(DemoPictures, MarksAreLabelledWithTheirLinesShortenedAndNothingAsksForAHover) {
    EXPECT_EQ(svg_->find("hover"), std::string::npos);
    const std::vector<std::string> labels = Texts(*svg_, "<text class=\"mark-label\"", "</text>");
    ASSERT_FALSE(labels.empty());
    const std::vector<std::string> randomizations = Matching(*out_, "^(Random Auto Air Roll:.*)$");
    ASSERT_FALSE(randomizations.empty());
    std::size_t ofMarks = 0;
    for (const std::string& text : labels) {
        const std::string ellipsis = "\u2026";
        const bool cut = text.size() >= ellipsis.size() && text.compare(text.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0;
        const std::string kept = cut ? text.substr(0, text.size() - ellipsis.size()) : text;
        EXPECT_LE(kept.size(), 32u) << text;
        for (const std::string& line : randomizations) {
            if (line.compare(0, kept.size(), kept) == 0 && (cut || kept == line)) {
                ++ofMarks;
                break;
            }
        }
    }
    EXPECT_GE(ofMarks, randomizations.size() / 2) << "most marks carry their line";
}

// The report and the pictures speak one language: the same title, the same legend words for
// each role, the plug-in's load and unload lines in both, and one axis rule for a watched
// setting (the values of the run, not the setting's limits).
TEST_F(DemoPictures, TheReportAndThePicturesShareTitleLegendLoadLinesAndAxisRule) {
    const std::vector<std::string> titles = Texts(*svg_, "<text x=\"600\" y=\"28\"", "</text>");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0], "varnex session: Aerilo Plugin");
    EXPECT_NE(page_->find("<h1>" + titles[0] + "</h1>"), std::string::npos) << "the report's title is the picture's";
    // The SVG's legend words per role, and the report's.
    std::map<std::string, std::string> svgWords;
    for (const std::string& element : Elements(*svg_, "<line data-role=")) {
        const std::size_t at = svg_->find(element);
        const std::size_t from = svg_->find('>', svg_->find("<text", at)) + 1;
        svgWords[Attribute(element, "data-role")] = svg_->substr(from, svg_->find("</text>", from) - from);
    }
    ASSERT_EQ(svgWords.count("held"), 1u);
    EXPECT_EQ(svgWords.at("held"), "held by the player");
    for (const auto& [role, word] : svgWords) {
        EXPECT_NE(page_->find("\"" + role + "\":\"" + word + "\""), std::string::npos) << role << ": " << word;
    }
    // The load and the unload line: in the SVG as lines, in the report's data as marks of their kind.
    EXPECT_EQ(Elements(*svg_, "<line class=\"plugin\"").size(), 2u);
    EXPECT_NE(page_->find("\"kind\":\"plugin\",\"text\":\"plug-in loaded: AeriloPlugin\""), std::string::npos);
    EXPECT_NE(page_->find("\"kind\":\"plugin\",\"text\":\"plug-in unloaded: AeriloPlugin\""), std::string::npos);
    // The watched setting's panel: the report sends no limits (the page fits the run's values to
    // round ticks, as the SVG does); only the input axes keep theirs, -1 to 1.
    const std::size_t panel = page_->find("{\"title\":\"aerilo_auto_air_roll\"");
    ASSERT_NE(panel, std::string::npos);
    EXPECT_EQ(page_->substr(panel, 80).find("\"min\""), std::string::npos) << page_->substr(panel, 80);
}

TEST_F(DemoPictures, EachGravityChangeHasAMarkOfItsOwn) {
    std::smatch summary;
    ASSERT_TRUE(std::regex_search(*out_, summary, std::regex(", ([0-9]+) gravity changes?,")));
    const std::size_t changes = std::stoul(summary[1].str());
    ASSERT_GT(changes, 0u);
    EXPECT_EQ(Elements(*svg_, "<line class=\"gravity-change\"").size(), changes);
}

TEST_F(DemoPictures, TheTimeAxisStartsAtZeroWithRoundTicksWrittenAsMinutesSecondsAndMilliseconds) {
    std::vector<double> seconds;
    for (const std::string& text : Texts(*svg_, "<text class=\"tick\"", "</text>")) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(text, parts, std::regex("([0-9]+):([0-5][0-9])\\.([0-9]{3})"))) << text;
        seconds.push_back(std::stoi(parts[1].str()) * 60 + std::stoi(parts[2].str()) + std::stoi(parts[3].str()) / 1000.0);
    }
    ASSERT_GE(seconds.size(), 3u);
    EXPECT_EQ(seconds.front(), 0.0);
    const double step = seconds[1] - seconds[0];
    const std::set<double> round = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    EXPECT_EQ(round.count(step), 1u) << step;
    for (std::size_t i = 1; i < seconds.size(); ++i) {
        EXPECT_NEAR(seconds[i] - seconds[i - 1], step, 1e-9);
    }
}

// One shell command the docs print, as printed; for a "$ " line of a code block, the lines
// printed under it too (its output, up to the next "$ " line or the block's end).
struct PrintedCommand {
    std::string line;
    bool showsOutput = false;
    std::vector<std::string> output;
};

bool IsRunCommand(const std::string& line) { return line.starts_with("scripts/varnex ") || line.starts_with("echo "); }

// The shell commands of the player's guide and of the README, each as printed: a line of a code
// block (without its "$ " and its "# ..." note), or an inline `...` (a span that goes on over a
// line break read as one, as Markdown reads it), that starts with scripts/varnex or writes a file a
// later command reads. A placeholder (FILE, NAME, REGEX) is no command. `bare` gets each printed
// `varnex ...` of more than two words: a command that would not run the varnex the demo built.
std::vector<PrintedCommand> PrintedCommands(const std::string& text, std::vector<std::string>& bare) {
    std::vector<PrintedCommand> commands;
    bool inBlock = false;
    bool outputOpen = false;
    std::string paragraph;
    const auto spans = [&] {
        for (std::size_t at = paragraph.find('`'); at != std::string::npos; at = paragraph.find('`', at + 1)) {
            const std::size_t end = paragraph.find('`', at + 1);
            if (end == std::string::npos) {
                break;
            }
            const std::string span = paragraph.substr(at + 1, end - at - 1);
            if (span.starts_with("scripts/varnex ")) {
                commands.push_back({span, false, {}});
            } else if (span.starts_with("varnex ") && std::count(span.begin(), span.end(), ' ') >= 2) {
                bare.push_back(span);
            }
            at = end;
        }
        paragraph.clear();
    };
    for (std::string line : Lines(text)) {
        if (line.starts_with("```")) {
            spans();
            inBlock = !inBlock;
            outputOpen = false;
            continue;
        }
        if (!inBlock) {
            // A blank line, a list item and a table row each start a paragraph of their own.
            if (line.empty() || line.starts_with("- ") || line.starts_with("|")) {
                spans();
            }
            paragraph += (paragraph.empty() ? "" : " ") + line;
            continue;
        }
        const bool prompt = line.starts_with("$ ");
        if (!prompt && outputOpen) {
            commands.back().output.push_back(line);
            continue;
        }
        line = prompt ? line.substr(2) : line;
        line = line.substr(0, std::min(line.find("  #"), line.size()));
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        outputOpen = false;
        if (IsRunCommand(line)) {
            commands.push_back({line, prompt, {}});
            outputOpen = prompt;
        } else if (line.starts_with("varnex ")) {
            bare.push_back(line);
        }
    }
    spans();
    std::erase_if(commands, [](const PrintedCommand& command) {
        return std::regex_search(command.line, std::regex("\\b(FILE|NAME|REGEX)\\b"));
    });
    return commands;
}

// Each command the guide and the README print runs as printed, and exits 0, in a folder laid out
// as a fresh clone after `bash scripts/demo`: scripts/ and scenarios/ of the repository, and the
// demo's build folder build/kit, which here is this suite's build (the same program and plug-in
// files in the same places; building the kit again would take CI minutes). A command printed with
// its output prints that output. The console's input is at its end.
TEST(PlayerSession, EveryCommandTheGuideAndTheReadmePrintRunsAsPrinted) {
    const std::string root = std::filesystem::path(kScenarios).parent_path().string();
    // What the demo builds, and where: the folder this test stands in for.
    const std::string demo = ReadFile(root + "/scripts/demo");
    EXPECT_NE(demo.find("cmake --preset kit"), std::string::npos);
    EXPECT_NE(demo.find("build/kit/bin/varnex --plugin AeriloPlugin"), std::string::npos);
    EXPECT_NE(ReadFile(root + "/CMakePresets.json").find("\"binaryDir\": \"${sourceDir}/build/${presetName}\""), std::string::npos);
    EXPECT_NE(ReadFile(root + "/scripts/varnex").find("$root/build/kit"), std::string::npos);
    std::vector<std::string> bare;
    std::vector<PrintedCommand> commands = PrintedCommands(ReadFile(VARNEX_DOCS_DIR "/players-guide.md"), bare);
    const std::vector<PrintedCommand> readme = PrintedCommands(ReadFile(root + "/README.md"), bare);
    ASSERT_GE(commands.size(), 6u);
    ASSERT_GE(readme.size(), 3u);
    EXPECT_TRUE(bare.empty()) << "a bare varnex runs another program than the demo's: " << bare.front();
    commands.insert(commands.end(), readme.begin(), readme.end());
    TempDir dir;
    for (const char* folder : {"scripts", "scenarios"}) {
        std::filesystem::create_directory_symlink(root + "/" + folder, dir.file(folder));
    }
    std::filesystem::create_directory(dir.file("build"));
    std::filesystem::create_directory_symlink(std::filesystem::path(VARNEX_PROGRAM_PATH).parent_path().parent_path(), dir.file("build/kit"));
    std::size_t withOutput = 0;
    for (const PrintedCommand& command : commands) {
        SCOPED_TRACE(command.line);
        const std::string run = "cd '" + dir.path() + "' && env -u VARNEX_BUILD_DIR XDG_CONFIG_HOME='" + dir.file("config") +
                                "' XDG_STATE_HOME='" + dir.file("state") + "' bash -c '" + command.line + "' </dev/null >'" +
                                dir.file("out") + "' 2>'" + dir.file("err") + "'";
        const int status = std::system(run.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir.file("err"));
        if (command.showsOutput) {
            ++withOutput;
            EXPECT_EQ(Lines(ReadFile(dir.file("out"))), command.output) << "the output printed under it";
        }
    }
    EXPECT_GE(withOutput, 1u) << "the README's tour shows a session's output";
    EXPECT_TRUE(std::filesystem::exists(dir.file("gravity.png"))) << "the guide's --plot example";
    EXPECT_TRUE(std::filesystem::exists(dir.file("gravity.html"))) << "the guide's --report example";
}

// Tab in the shell: after --watch, the settings of the installed plug-ins named on the line (a
// library given by path is not run); after validate, plug-in files.
TEST(PlayerSession, ShellCompletionOffersTheNamedPluginsSettingsAfterWatchAndPluginFilesAfterValidate) {
    TempDir dir;
    testing_support::WriteFile(dir.file("Local.so"), "");
    // A real plug-in at the path typed: it would list its settings if Tab ran it.
    std::filesystem::copy_file(AERILO_PLUGIN_PATH, dir.file("AeriloPlugin.so"));
    testing_support::WriteFile(dir.file("notes.txt"), "");
    const std::string script = dir.file("complete.sh");
    testing_support::WriteFile(script, "source " VARNEX_DOCS_DIR "/varnex.bash-completion\n"
                                       "cd " + dir.path() + "\n"
                                       "show() { ((${#COMPREPLY[@]})) && printf '%s\\n' \"${COMPREPLY[@]}\" | sort; echo --; }\n"
                                       "COMP_WORDS=(" VARNEX_PROGRAM_PATH " --plugin AeriloPlugin --watch aerilo_randomize_g); COMP_CWORD=4; _varnex; show\n"
                                       "COMP_WORDS=(" VARNEX_PROGRAM_PATH " --plugin ./AeriloPlugin.so --watch aerilo_); COMP_CWORD=4; _varnex; show\n"
                                       "COMP_WORDS=(" VARNEX_PROGRAM_PATH " validate ''); COMP_CWORD=2; _varnex; show\n");
    const std::string out = dir.file("complete.out");
    ASSERT_EQ(std::system(("bash " + script + " >" + out + " 2>&1").c_str()), 0) << ReadFile(out);
    const std::vector<std::string> lines = Lines(ReadFile(out));
    const auto dash = std::find(lines.begin(), lines.end(), "--");
    ASSERT_NE(dash, lines.end()) << ReadFile(out);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), dash),
              (std::vector<std::string>{"aerilo_randomize_gravity_amount", "aerilo_randomize_gravity_enabled", "aerilo_randomize_gravity_time"}));
    const auto second = std::find(dash + 1, lines.end(), "--");
    ASSERT_NE(second, lines.end());
    EXPECT_EQ(second, dash + 1) << "a plug-in given by path is not run for Tab";
    const std::vector<std::string> files(second + 1, lines.end() - 1);
    EXPECT_NE(std::find(files.begin(), files.end(), "Local.so"), files.end()) << ReadFile(out);
    EXPECT_EQ(std::find(files.begin(), files.end(), "notes.txt"), files.end()) << ReadFile(out);
    const std::string installed = std::filesystem::path(VARNEX_PROGRAM_PATH).parent_path().string() + "/AeriloPlugin.so";
    EXPECT_NE(std::find(files.begin(), files.end(), installed), files.end()) << ReadFile(out);
}

// --show keeps the kinds of line it names and drops the others, --quiet keeps what a player reads;
// without either, everything shows.
TEST(PlayerSession, ShowKeepsOnlyTheKindsOfOutputLineItNames) {
    struct Case {
        const char* label;
        std::vector<std::string> show;
        std::vector<std::string> kept; // the line beginnings allowed on standard output
        bool errors;                   // the bad line's error on standard error
    };
    const Case cases[] = {
        {"chat, marks and the summary", {"--show", "chat,marks,summary"}, {"[chat] ", "Random Auto Air Roll:", "summary: "}, false},
        {"console lines only", {"--show", "console"}, {"AeriloPlugin::", "from:", "transition", "randomization", "newRandomEnabled:", "Random Auto Air Roll ON"}, false},
        {"errors only", {"--show", "errors"}, {}, true},
        {"--quiet: what a player reads", {"--quiet"}, {"[chat] ", "Random Auto Air Roll:", "summary: "}, true},
        {"everything", {}, {"[chat] ", "Random Auto Air Roll:", "summary: ", "AeriloPlugin::", "from:", "transition",
                            "randomization", "newRandomEnabled:", "Random Auto Air Roll ON"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::vector<std::string> args = {"--plugin", "AeriloPlugin", "--no-config", "--seed", "3"};
        args.insert(args.end(), c.show.begin(), c.show.end());
        args.insert(args.end(), {kScenarios + "/practice-left-only.cfg", "-c", "no_such_thing"});
        const auto result = RunVarnex(args, "", dir);
        EXPECT_EQ(result.status, 1) << "the bad line fails the run whatever is shown";
        EXPECT_EQ(result.err.find("unknown command or setting \"no_such_thing\"") != std::string::npos, c.errors) << result.err;
        std::set<std::string> seen;
        for (const std::string& line : Lines(result.out)) {
            const auto kind = std::find_if(c.kept.begin(), c.kept.end(), [&](const std::string& start) { return line.rfind(start, 0) == 0; });
            EXPECT_NE(kind, c.kept.end()) << line;
            if (kind != c.kept.end()) {
                seen.insert(*kind);
            }
        }
        EXPECT_EQ(seen.size(), c.kept.size()) << "each kind kept shows up";
    }
    TempDir dir;
    // --quiet shows a notice once: the marked line, not the chat line after it that repeats it.
    const auto quiet = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", "3", "--quiet", kScenarios + "/practice-left-only.cfg"}, "", dir);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    const std::vector<std::string> lines = Lines(quiet.out);
    std::size_t marks = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("Random Auto Air Roll:", 0) == 0) {
            ++marks;
            EXPECT_FALSE(i + 1 < lines.size() && lines[i + 1].ends_with(": " + lines[i]) && lines[i + 1].rfind("[chat] ", 0) == 0)
                << lines[i + 1];
        }
    }
    EXPECT_GE(marks, 3u);
    const auto all = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", "3", kScenarios + "/practice-left-only.cfg"}, "", dir);
    EXPECT_EQ(Matching(all.out, "^\\[chat\\] [^:]*: Random Auto Air Roll:").size(), marks) << "without it, each notice is in the chat too";
    const auto both = RunVarnex({"--no-config", "--quiet", "--show", "chat", "-c", "echo"}, "", dir);
    EXPECT_EQ(both.status, 2) << "--quiet is a --show of its own: " << both.err;
    EXPECT_NE(both.err.find("--quiet"), std::string::npos) << both.err;
}

} // namespace
