// SPDX-License-Identifier: MIT
// Rendering a session as SVG by hand: one panel per thing shown, polylines, axes and labels.
#include "SessionPlot.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>

#include "output/FileOutput.h"
#include "PlotLabels.h"
#include "PlotRaster.h"
#include "PlotStyle.h"
#include "output/TextOutput.h"

namespace varnex::app {

namespace {

constexpr double kWidth = 1200;
constexpr double kLeft = 110;
constexpr double kRight = 1170;
constexpr double kTop = 80;           // below the title and legend
constexpr double kAxisPanel = 150;    // height of an input axis panel
constexpr double kValuePanel = 110;   // height of a setting or gravity panel
constexpr double kPanelGap = 28;
constexpr double kBottom = 60;        // time labels under the last panel
constexpr int kTimeTicks = 10;        // about this many ticks on the time axis

constexpr std::size_t kMarkLabelLength = 32; // a mark's line, shortened to this many characters

// Numbers as printf's "%.1f" and "%g" write them in the C locale, whatever locale is set.
std::string Num(double value) {
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1).ptr;
    return std::string(buffer, end);
}

std::string Label(double value) {
    char buffer[32];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, std::abs(value) < 1e-9 ? 0.0 : value, std::chars_format::general, 6).ptr;
    return std::string(buffer, end);
}

// A tick step of 1, 2 or 5 times a power of ten that gives about `count` ticks over `span`.
double NiceStep(double span, int count) {
    if (!(span > 0) || !std::isfinite(span)) {
        return 1;
    }
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= factor * power) {
            return factor * power;
        }
    }
    return 10 * power;
}

struct Panel {
    std::string label;
    double lo = -1;
    double hi = 1;
    double top = 0;
    double bottom = 0;
    double step = 0.5;
    double y(double value) const {
        const double v = std::clamp(value, lo, hi);
        return bottom - (v - lo) / (hi - lo) * (bottom - top);
    }
};

struct TimeAxis {
    double t0 = 0;
    double t1 = 1;
    double x(double t) const { return kLeft + (t - t0) / (t1 - t0) * (kRight - kLeft); }
};

// A value panel fitted to a series' least and greatest value.
Panel FitPanel(std::string label, float lo, float hi) {
    Panel panel;
    panel.label = std::move(label);
    const double span = std::max(static_cast<double>(hi) - lo, std::max(std::abs(static_cast<double>(hi)), 1.0) * 0.1);
    panel.step = NiceStep(span, 4);
    panel.lo = std::floor(lo / panel.step) * panel.step;
    panel.hi = std::ceil(hi / panel.step) * panel.step;
    if (panel.hi - panel.lo < panel.step) {
        panel.hi = panel.lo + panel.step;
    }
    return panel;
}

// Polylines of one series, two points per bucket (its least and greatest value), broken where
// no frame had a value.
void DrawSeries(std::ostream& svg, const SessionSeries& series, std::size_t index, const TimeAxis& time,
                const Panel& panel, const Stroke& stroke) {
    std::string points;
    const auto flush = [&] {
        if (!points.empty()) {
            svg << "<polyline fill=\"none\" class=\"" << stroke.role << "\"" << StrokeAttributes(stroke) << " points=\""
                << points << "\"/>\n";
            points.clear();
        }
    };
    for (std::size_t bucket = 0; bucket < series.bucketCount(); ++bucket) {
        const SessionSeries::Extent& e = series.extent(index, bucket);
        if (e.frames == 0) {
            flush();
            continue;
        }
        const double x = time.x(std::min(series.bucketStart(bucket), series.lastTime()));
        points += Num(x) + "," + Num(panel.y(e.lo)) + " ";
        if (e.hi != e.lo) {
            points += Num(x) + "," + Num(panel.y(e.hi)) + " ";
        }
    }
    flush();
}

void DrawPanelFrame(std::ostream& svg, const Panel& panel) {
    svg << "<rect x=\"" << kLeft << "\" y=\"" << panel.top << "\" width=\"" << kRight - kLeft << "\" height=\""
        << panel.bottom - panel.top << "\" fill=\"none\" stroke=\"#444\"/>\n";
    for (double v = panel.lo; v <= panel.hi + panel.step / 2; v += panel.step) {
        svg << "<line x1=\"" << kLeft << "\" x2=\"" << kRight << "\" y1=\"" << Num(panel.y(v)) << "\" y2=\""
            << Num(panel.y(v)) << "\" stroke=\"#ddd\"/>\n<text x=\"" << kLeft - 6 << "\" y=\"" << Num(panel.y(v) + 4)
            << "\" text-anchor=\"end\">" << Label(v) << "</text>\n";
    }
    svg << "<text transform=\"translate(24," << Num((panel.top + panel.bottom) / 2)
        << ") rotate(-90)\" text-anchor=\"middle\">" << XmlText(panel.label) << "</text>\n";
}

} // namespace

std::string RenderPlot(const SessionTrace& trace) {
    std::ostringstream svg;
    RenderPlot(trace, svg, true);
    return std::move(svg).str();
}

namespace {

// The series that get a value panel: each watched setting that had a number value on some frame
// (a range or a text setting has none, and would only give an empty panel), then the gravity.
std::vector<std::size_t> ValueSeries(const SessionSeries& series, std::size_t watched) {
    std::vector<std::size_t> values;
    for (std::size_t i = 0; i < watched; ++i) {
        float lo = 0;
        float hi = 0;
        if (series.range(SessionTrace::kFixedSeries + i, lo, hi)) {
            values.push_back(SessionTrace::kFixedSeries + i);
        }
    }
    values.push_back(2 * kAxisCount);
    return values;
}

bool IsGravity(std::size_t index) { return index == 2 * kAxisCount; }

// Panels from the top: input axes, then the value series.
std::vector<Panel> LayoutPanels(const SessionSeries& series, const std::vector<std::size_t>& axes,
                                const std::vector<std::size_t>& values) {
    std::vector<Panel> panels;
    double y = kTop;
    for (const std::size_t axis : axes) {
        Panel panel;
        panel.label = std::string(kAxisNames[axis]) + " (-1 … 1)";
        panel.top = y;
        panel.bottom = y + kAxisPanel;
        panels.push_back(panel);
        y = panel.bottom + kPanelGap;
    }
    for (const std::size_t index : values) {
        float lo = 0;
        float hi = 0;
        const bool any = series.range(index, lo, hi);
        Panel panel = FitPanel(IsGravity(index) ? "gravity" : series.names()[index], any ? lo : 0.0f, any ? hi : 1.0f);
        panel.top = y;
        panel.bottom = y + kValuePanel;
        panels.push_back(panel);
        y = panel.bottom + kPanelGap;
    }
    return panels;
}

void DrawTimeAxis(std::ostream& svg, const TimeAxis& time, double lastBottom) {
    const double tStep = TimeStep(time.t1 - time.t0, kTimeTicks);
    for (double k = std::ceil(time.t0 / tStep - 1e-9); k * tStep <= time.t1 + 1e-9; k += 1) {
        const double t = k * tStep;
        svg << "<line x1=\"" << Num(time.x(t)) << "\" x2=\"" << Num(time.x(t)) << "\" y1=\"" << lastBottom << "\" y2=\""
            << lastBottom + 5 << "\" stroke=\"#444\"/>\n<text class=\"tick\" x=\"" << Num(time.x(t)) << "\" y=\""
            << lastBottom + 20 << "\" text-anchor=\"middle\">" << FormatClock(t) << "</text>\n";
    }
    svg << "<text x=\"" << (kLeft + kRight) / 2 << "\" y=\"" << lastBottom + 42
        << "\" text-anchor=\"middle\">host time (m:ss.mmm)</text>\n";
}

// Labels stand along their lines from just under the top of the first panel, in bands
// kMarkLabelBand px wide that never overlap (PlaceLabels); a label is no longer than the panels
// are high, so that it never reaches the time axis' tick labels, and never left of the panels,
// where the value tick labels are.
constexpr double kMarkLabelBand = 14;
constexpr double kMarkLabelFont = 10;
constexpr double kMarkLabelCharacter = 6; // the width of a character of the label's font, px, at most

void DrawMarkLine(std::ostream& svg, double x, double lastBottom, const Stroke& stroke, const std::string& text) {
    svg << "<line class=\"" << stroke.role << "\" x1=\"" << Num(x) << "\" x2=\"" << Num(x) << "\" y1=\"" << kTop
        << "\" y2=\"" << lastBottom << "\"" << StrokeAttributes(stroke) << "><title>" << XmlText(text) << "</title></line>\n";
}

// A line, its stroke and its text, for each mark and plug-in load or unload in the view, then
// each gravity change: at each span whose value differs from the span before it or changed within
// it, with the value it changed to.
struct MarkLine {
    double x;
    const Stroke* stroke;
    std::string text;
};

std::vector<MarkLine> MarkLines(const SessionTrace& trace, const SessionSeries& series, const TimeAxis& time) {
    std::vector<MarkLine> lines;
    for (const SessionMark& mark : trace.marks().kept()) {
        if (mark.time >= time.t0 && mark.time <= time.t1) {
            lines.push_back({time.x(mark.time), mark.kind == "plugin" ? &kPluginStroke : &kMarkStroke, mark.text});
        }
    }
    const std::size_t index = 2 * kAxisCount;
    bool known = false;
    float before = 0.0f;
    for (std::size_t bucket = 0; bucket < series.bucketCount(); ++bucket) {
        const SessionSeries::Extent& e = series.extent(index, bucket);
        if (e.frames == 0) {
            continue;
        }
        if (known && (e.lo != before || e.hi != before)) {
            lines.push_back({time.x(std::min(series.bucketStart(bucket), series.lastTime())), &kGravityChangeStroke,
                             "gravity " + Label(e.last)});
        }
        known = true;
        before = e.last;
    }
    return lines;
}

// Marks across every panel, under the data, then their labels.
void DrawMarks(std::ostream& svg, const SessionTrace& trace, const SessionSeries& series, const TimeAxis& time,
               double lastBottom) {
    const std::vector<MarkLine> lines = MarkLines(trace, series, time);
    std::vector<WantedLabel> wanted;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        DrawMarkLine(svg, lines[i].x, lastBottom, *lines[i].stroke, lines[i].text);
        wanted.push_back({lines[i].x, lines[i].text, i});
    }
    const auto room = static_cast<std::size_t>(std::max(0.0, (lastBottom - kTop - 12) / kMarkLabelCharacter));
    const std::vector<PlacedLabel> placed =
        PlaceLabels(std::move(wanted), kLeft + kMarkLabelBand / 2 - 1, kRight - kMarkLabelBand / 2 + 1, kMarkLabelBand);
    for (const PlacedLabel& label : placed) {
        const std::string more = label.leftOut > 0 ? " +" + std::to_string(label.leftOut) : "";
        const std::size_t characters = std::min(kMarkLabelLength, room);
        const std::string text = ShortLabel(label.text, characters > more.size() ? characters - more.size() : 0) + more;
        // Turned a quarter left, the glyphs rise to the left of the baseline: the baseline stands
        // a little right of the band's centre.
        svg << "<text class=\"mark-label\" transform=\"translate(" << Num(label.at + 2.5) << "," << kTop + 4
            << ") rotate(-90)\" text-anchor=\"end\" font-size=\"" << kMarkLabelFont << "\" fill=\""
            << lines[label.tag].stroke->colour << "\">" << XmlText(text) << "</text>\n";
    }
}

void DrawAllSeries(std::ostream& svg, const SessionSeries& series, const std::vector<std::size_t>& axes,
                   const std::vector<std::size_t>& values, const TimeAxis& time, const std::vector<Panel>& panels) {
    for (std::size_t i = 0; i < axes.size(); ++i) {
        DrawSeries(svg, series, 2 * axes[i], time, panels[i], kHeldStroke);
        DrawSeries(svg, series, 2 * axes[i] + 1, time, panels[i], kGotStroke);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        DrawSeries(svg, series, values[i], time, panels[axes.size() + i], IsGravity(values[i]) ? kGravityStroke : kSettingStroke);
    }
}

void DrawLegend(std::ostream& svg, const SessionTrace& trace) {
    // Every stroke of the palette, each with the role it stands for, so that a reader (or a
    // test) can take the palette from the picture.
    double lx = kLeft;
    const double ly = 56;
    svg << "<g class=\"legend\">\n";
    for (const Stroke* stroke : kPalette) {
        svg << "<line data-role=\"" << stroke->role << "\" x1=\"" << lx << "\" x2=\"" << lx + 24 << "\" y1=\"" << ly - 4
            << "\" y2=\"" << ly - 4 << "\"" << StrokeAttributes(*stroke) << "/>\n<text x=\"" << lx + 30 << "\" y=\"" << ly
            << "\">" << stroke->label << "</text>\n";
        lx += 30 + 6.2 * static_cast<double>(std::string(stroke->label).size()) + 18;
    }
    svg << "</g>\n";
    if (trace.marks().count() > static_cast<std::int64_t>(trace.marks().kept().size())) {
        svg << "<text x=\"" << kRight << "\" y=\"" << ly + 16 << "\" text-anchor=\"end\" fill=\"#666\">"
            << trace.marks().kept().size() << " of " << trace.marks().count() << " marks drawn</text>\n";
    }
}

} // namespace

void RenderPlot(const SessionTrace& trace, std::ostream& svg, bool declaration) {
    // Whatever the stream's locale (a stream takes the C++ global one when it is made): numbers
    // the picture streams are written in the classic one, and the stream gets its own back.
    struct ClassicLocale {
        std::ostream& stream;
        std::locale before = stream.imbue(std::locale::classic());
        ~ClassicLocale() { stream.imbue(before); }
    } classic{svg};
    const SessionSeries* series = trace.series();
    std::vector<std::size_t> axes;
    for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
        if (trace.axisUsed(axis)) {
            axes.push_back(axis);
        }
    }
    const std::vector<std::size_t> values =
        series != nullptr ? ValueSeries(*series, trace.watchedCount()) : std::vector<std::size_t>{};
    const std::size_t valuePanels = values.size();
    const double height = series == nullptr || series->empty()
                              ? 200
                              : kTop + static_cast<double>(axes.size()) * (kAxisPanel + kPanelGap) +
                                    static_cast<double>(valuePanels) * (kValuePanel + kPanelGap) + kBottom;
    if (declaration) {
        svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    }
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << height << "\" viewBox=\"0 0 "
        << kWidth << ' ' << height << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << kWidth / 2 << "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" << XmlText(SessionTitle(trace.pluginTitles()))
        << "</text>\n";
    if (series == nullptr || series->empty()) {
        svg << "<text x=\"" << kWidth / 2 << "\" y=\"110\" text-anchor=\"middle\">No game event ran in this session.</text>\n"
            << "</svg>\n";
        return;
    }
    TimeAxis time;
    time.t1 = std::max(series->lastTime(), series->firstTime() + 1.0 / kFramesPerSecond);
    // The axis starts at a tick: at 0 for a game that started with the run.
    const double firstStep = TimeStep(time.t1 - series->firstTime(), kTimeTicks);
    time.t0 = std::floor(series->firstTime() / firstStep + 1e-9) * firstStep;
    const std::vector<Panel> panels = LayoutPanels(*series, axes, values);
    for (const Panel& panel : panels) {
        DrawPanelFrame(svg, panel);
    }
    const double lastBottom = panels.back().bottom;
    DrawTimeAxis(svg, time, lastBottom);
    DrawMarks(svg, trace, *series, time, lastBottom);
    DrawAllSeries(svg, *series, axes, values, time, panels);
    DrawLegend(svg, trace);
    svg << "</svg>\n";
}

namespace {

std::string Extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string extension = path.substr(dot);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

} // namespace

bool IsPlotPath(const std::string& path) {
    const std::string extension = Extension(path);
    return extension == ".svg" || extension == ".png";
}

bool WritePlot(Host& host, const SessionTrace& trace, const std::string& path, const std::string& shown) {
    if (Extension(path) == ".png") {
        const std::string failure = WritePng(RenderPlot(trace), path);
        if (!failure.empty()) {
            host.logError("--plot " + shown + ": " + failure);
            return false;
        }
        return true;
    }
    // Drawn straight into the file: the picture of a long session is hundreds of kilobytes that
    // need not be held at once.
    OutputFile file;
    if (file.open(path)) {
        StdioBuffer buffer(file.stream());
        std::ostream out(&buffer);
        RenderPlot(trace, out, true);
        out.flush();
        if (file.commit()) {
            return true;
        }
    }
    host.logError("--plot " + shown + ": cannot write the file: " + file.reason());
    return false;
}

} // namespace varnex::app
