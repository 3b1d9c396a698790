// SPDX-License-Identifier: MIT
// The labels of a picture's marks: never over each other, never over the tick labels or any other
// text, each beside its own line, and every line accounted for (labelled, or counted as "+N" on
// a label nearby), also when many marks and a gravity change fall in one frame and at 0:00.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProgramRunner.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kPitch = std::string(VARNEX_FIXTURE_DIR) + "/PitchPlugin.so";

std::string Attribute(const std::string& element, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = element.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + key.size();
    return element.substr(from, element.find('"', from) - from);
}

std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The XML escapes the pictures use, undone.
std::string Unescaped(std::string text) {
    for (const auto& [escape, plain] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
        for (std::size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at + 1)) {
            text.replace(at, std::string(escape).size(), plain);
        }
    }
    return text;
}

struct Box {
    double x0, x1, y0, y1;
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// A text element of the picture with the box its glyphs take, reckoned generously: a character
// 0.6 em wide, 0.8 em above the baseline and 0.25 em below it.
struct Text {
    std::string element;
    std::string text;
    Box box;
};

std::vector<Text> TextsOf(const std::string& svg) {
    std::vector<Text> texts;
    for (std::size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
        const std::size_t open = svg.find('>', at);
        Text t;
        t.element = svg.substr(at, open + 1 - at);
        t.text = Unescaped(svg.substr(open + 1, svg.find("</text>", open) - open - 1));
        const std::string size = Attribute(t.element, "font-size");
        const double em = size.empty() ? 12.0 : std::atof(size.c_str());
        const double length = 0.6 * em * static_cast<double>(Characters(t.text));
        const std::string anchor = Attribute(t.element, "text-anchor");
        const double before = anchor == "end" ? length : anchor == "middle" ? length / 2 : 0;
        const std::string transform = Attribute(t.element, "transform");
        if (transform.find("rotate(-90)") != std::string::npos) {
            double x = 0;
            double y = 0;
            EXPECT_EQ(std::sscanf(transform.c_str(), "translate(%lf,%lf)", &x, &y), 2) << t.element;
            // Turned a quarter left: the text runs upwards, the glyphs rise to the left.
            t.box = {x - 0.8 * em, x + 0.25 * em, y - (length - before), y + before};
        } else {
            const double x = std::atof(Attribute(t.element, "x").c_str());
            const double y = std::atof(Attribute(t.element, "y").c_str());
            t.box = {x - before, x + length - before, y - 0.8 * em, y + 0.25 * em};
        }
        texts.push_back(t);
    }
    return texts;
}

// A mark's line: its x and the text of its title.
struct Line {
    double x;
    std::string title;
};

std::vector<Line> MarkLinesOf(const std::string& svg) {
    std::vector<Line> lines;
    for (const char* role : {"<line class=\"mark\"", "<line class=\"plugin\"", "<line class=\"gravity-change\""}) {
        for (std::size_t at = svg.find(role); at != std::string::npos; at = svg.find(role, at + 1)) {
            const std::string element = svg.substr(at, svg.find('>', at) + 1 - at);
            const std::size_t from = svg.find("<title>", at) + 7;
            lines.push_back({std::atof(Attribute(element, "x1").c_str()), Unescaped(svg.substr(from, svg.find("</title>", from) - from))});
        }
    }
    return lines;
}

// Checks the picture's labels; `leftOut`: how many lines were counted on a label rather than labelled.
void ExpectLabelsApartAndAccountedFor(const std::string& svg, double leftEdge, std::size_t& leftOut) {
    leftOut = 0;
    const std::vector<Text> texts = TextsOf(svg);
    const std::vector<Line> lines = MarkLinesOf(svg);
    ASSERT_FALSE(lines.empty());
    std::vector<const Text*> labels;
    for (const Text& t : texts) {
        if (t.element.find("class=\"mark-label\"") != std::string::npos) {
            labels.push_back(&t);
        }
    }
    ASSERT_FALSE(labels.empty());
    std::size_t accounted = 0;
    bool atLeftEdge = false;
    for (const Text* label : labels) {
        for (const Text& other : texts) {
            if (&other != label) {
                EXPECT_FALSE(label->box.overlaps(other.box)) << label->element << label->text << "\n  over  " << other.element << other.text;
            }
        }
        // The label is its line's text, maybe shortened (an ellipsis), maybe followed by " +N".
        std::string text = label->text;
        std::size_t more = 0;
        const std::size_t plus = text.rfind(" +");
        if (plus != std::string::npos && text.find_first_not_of("0123456789", plus + 2) == std::string::npos) {
            more = std::stoul(text.substr(plus + 2));
            text.resize(plus);
        }
        const std::string ellipsis = "\u2026";
        const bool cut = text.size() >= ellipsis.size() && text.compare(text.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0;
        if (cut) {
            text.resize(text.size() - ellipsis.size());
        }
        const double centre = (label->box.x0 + label->box.x1) / 2;
        const auto own = std::find_if(lines.begin(), lines.end(), [&](const Line& line) {
            return std::abs(line.x - centre) <= 30 && line.title.compare(0, text.size(), text) == 0 && (cut || line.title == text);
        });
        EXPECT_NE(own, lines.end()) << "no line of its own beside " << label->text << " at " << centre;
        if (own != lines.end() && own->x <= leftEdge + 0.5) {
            atLeftEdge = true;
        }
        accounted += 1 + more;
        leftOut += more;
    }
    EXPECT_EQ(accounted, lines.size()) << "each line is labelled or counted on a label";
    EXPECT_TRUE(atLeftEdge) << "an event at the start has a label";
}

constexpr double kPanelsLeft = 110; // where the picture's panels start, px: the time 0:00

TEST(PlotLabels, ManyMarksAndAGravityChangeInOneFrameStandApart) {
    TempDir dir;
    // Three marks and a gravity change in the first frame, in one frame later on, and in the
    // last; and a run of marks a frame apart, more than the picture has room for.
    std::string script = "freeplay\n";
    const std::string crowd = "pitcher_say one\npitcher_say two\npitcher_say three\n";
    script += crowd + "sv_soccar_gravity -300\nwait 4\n" + crowd + "sv_soccar_gravity -900\nwait 4\n";
    for (int i = 0; i < 40; ++i) {
        script += "pitcher_say run " + std::to_string(i) + "\nwait 0.01\n";
    }
    script += "wait 2\n" + crowd + "sv_soccar_gravity -200\nwait 0.02\n";
    WriteFile(dir.file("crowd.cfg"), script);
    for (const char* picture : {"p.svg", "p.png"}) {
        const auto result = RunVarnex({"--plugin", kPitch, "--no-config", "--seed", "1", "--mark", "^pitcher says", "--plot",
                                       picture, "crowd.cfg"},
                                      "", dir);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    const std::string svg = ReadFile(dir.file("p.svg"));
    std::size_t leftOut = 0;
    ExpectLabelsApartAndAccountedFor(svg, kPanelsLeft, leftOut);
    EXPECT_GT(leftOut, 0u) << "the run of marks a frame apart has more than the picture has room for";
    // The PNG is drawn from the same picture: it exists and is a PNG.
    EXPECT_EQ(ReadFile(dir.file("p.png")).substr(1, 3), "PNG");
}

TEST(PlotLabels, TheGravityRecipesLabelsStandApart) {
    TempDir dir;
    const auto result = RunVarnex({"--plugin", "AeriloPlugin", "--no-config", "--seed", "1", "--plot", "g.svg",
                                   std::string(VARNEX_SCENARIO_DIR) + "/practice-gravity.cfg"},
                                  "", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string svg = ReadFile(dir.file("g.svg"));
    std::size_t leftOut = 0;
    ExpectLabelsApartAndAccountedFor(svg, kPanelsLeft, leftOut);
    EXPECT_NE(svg.find(">Randomizing gravity"), std::string::npos);
    EXPECT_NE(svg.find(">gravity -"), std::string::npos);
}

} // namespace
