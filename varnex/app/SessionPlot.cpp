// Rendering a session as SVG by hand: a handful of polylines, axes and labels.
#include "SessionPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace varnex::app {

namespace {

// Layout in SVG user units: data from x 90 to 1170, the roll panel from y 70 to 420, the gravity
// panel from y 480 to 660.
constexpr double kWidth = 1200;
constexpr double kHeight = 720;
constexpr double kLeft = 90;
constexpr double kRight = 1170;
constexpr double kRollTop = 70;
constexpr double kRollBottom = 420;
constexpr double kGravityTop = 480;
constexpr double kGravityBottom = 660;

// One decimal place keeps the output short: 245.04 becomes "245.0".
std::string Num(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A tick step of 1, 2 or 5 times a power of ten that gives about `count` ticks over `span`.
double NiceStep(double span, int count) {
    // Also catches zero and NaN spans, which would break the logarithm below.
    if (!(span > 0)) {
        return 1;
    }
    // Example: span 37 over 10 ticks gives raw 3.7 and power 1; 3.7 exceeds 1 and 2 but not 5, so
    // the step is 5. Span 430 over 4 ticks gives raw 107.5, power 100, step 200.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= factor * power) {
            return factor * power;
        }
    }
    return 10 * power;
}

struct Axis {
    double lo;
    double hi;
    double top;
    double bottom;
    // Maps lo to the bottom and hi to the top, as SVG y grows downward: on the roll axis y(0) =
    // 420 - 0.5 × 350 = 245. Needs hi != lo.
    double y(double value) const { return bottom - (value - lo) / (hi - lo) * (bottom - top); }
};

// Polylines of one series: at most two points per pixel column (its least and greatest value),
// broken where the session has a gap.
void Series(std::ostringstream& svg, const std::vector<TraceRow>& rows, double t0, double t1, const Axis& axis,
            const std::function<double(const TraceRow&)>& value, const char* colour, double widthPx, const char* dash) {
    const auto x = [&](double t) { return kLeft + (t - t0) / (t1 - t0) * (kRight - kLeft); };
    std::string points;
    const auto flush = [&] {
        if (!points.empty()) {
            svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"" << widthPx << "\"" << dash
                << " points=\"" << points << "\"/>\n";
            points.clear();
        }
    };
    // column is the pixel column being gathered, -1 when none; lo and hi are its least and
    // greatest value so far.
    long column = -1;
    double lo = 0;
    double hi = 0;
    double previousTime = -1;
    const auto emit = [&] {
        if (column >= 0) {
            points += Num(static_cast<double>(column)) + "," + Num(axis.y(lo)) + " ";
            // A second point only when the column's values differ, drawn straight above or below
            // the first.
            if (hi != lo) {
                points += Num(static_cast<double>(column)) + "," + Num(axis.y(hi)) + " ";
            }
        }
    };
    for (const TraceRow& row : rows) {
        // A step over one and a half frame periods means a frame without a row: the pending column
        // is emitted before the reset, then the polyline ends.
        if (previousTime >= 0 && row.hostTime - previousTime > 1.5 / kFramesPerSecond) {
            emit();
            column = -1;
            flush();
        }
        previousTime = row.hostTime;
        // Clamped so that values past the axis run along the panel edge instead of leaving it.
        const double v = std::clamp(value(row), axis.lo, axis.hi);
        // Rounded to a whole column, so rows that fall in the same pixel column merge into one
        // min/max pair.
        const long c = std::lround(x(row.hostTime));
        if (c != column) {
            emit();
            column = c;
            lo = hi = v;
        } else {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    emit();
    flush();
}

} // namespace

std::string RenderPlot(const SessionTrace& trace) {
    const std::vector<TraceRow>& rows = trace.rows();
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
        << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << kWidth / 2 << "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">Aerilo session: roll input and gravity over time</text>\n";
    // Without rows t0 has no value, so only a message is drawn.
    if (rows.empty()) {
        svg << "<text x=\"" << kWidth / 2 << "\" y=\"" << kHeight / 2
            << "\" text-anchor=\"middle\">No game event ran in this session.</text>\n</svg>\n";
        return svg.str();
    }
    const double t0 = rows.front().hostTime;
    // At least one frame period after t0, so a single row still gives t1 - t0 > 0 for the division
    // in x.
    const double t1 = std::max(rows.back().hostTime, t0 + 1.0 / kFramesPerSecond);
    const auto x = [&](double t) { return kLeft + (t - t0) / (t1 - t0) * (kRight - kLeft); };

    double gLo = rows.front().gravity;
    double gHi = gLo;
    for (const TraceRow& row : rows) {
        gLo = std::min(gLo, static_cast<double>(row.gravity));
        gHi = std::max(gHi, static_cast<double>(row.gravity));
    }
    // At least 100 so a constant gravity still gets a scale: all rows at -650 give a step of 50
    // and gLo = gHi = -650, widened below to -650..-600.
    const double gStep = NiceStep(std::max(gHi - gLo, 100.0), 4);
    gLo = std::floor(gLo / gStep) * gStep;
    gHi = std::ceil(gHi / gStep) * gStep;
    if (gHi - gLo < gStep) {
        gHi = gLo + gStep;
    }
    const Axis roll{-1.0, 1.0, kRollTop, kRollBottom};
    const Axis gravity{gLo, gHi, kGravityTop, kGravityBottom};

    // Frames and grid.
    for (const Axis* axis : {&roll, &gravity}) {
        svg << "<rect x=\"" << kLeft << "\" y=\"" << axis->top << "\" width=\"" << kRight - kLeft << "\" height=\""
            << axis->bottom - axis->top << "\" fill=\"none\" stroke=\"#444\"/>\n";
    }
    for (const double v : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        svg << "<line x1=\"" << kLeft << "\" x2=\"" << kRight << "\" y1=\"" << Num(roll.y(v)) << "\" y2=\"" << Num(roll.y(v))
            << "\" stroke=\"#ddd\"/>\n<text x=\"" << kLeft - 8 << "\" y=\"" << Num(roll.y(v) + 4)
            << "\" text-anchor=\"end\">" << v << "</text>\n";
    }
    // Half a step of slack keeps rounding in the repeated additions from dropping the last tick.
    for (double v = gLo; v <= gHi + gStep / 2; v += gStep) {
        svg << "<line x1=\"" << kLeft << "\" x2=\"" << kRight << "\" y1=\"" << Num(gravity.y(v)) << "\" y2=\""
            << Num(gravity.y(v)) << "\" stroke=\"#ddd\"/>\n<text x=\"" << kLeft - 8 << "\" y=\"" << Num(gravity.y(v) + 4)
            << "\" text-anchor=\"end\">" << v << "</text>\n";
    }
    const double tStep = NiceStep(t1 - t0, 10);
    // First tick at the first multiple of tStep not before t0; the tiny slack keeps a tick that
    // falls exactly on t1.
    for (double t = std::ceil(t0 / tStep) * tStep; t <= t1 + 1e-9; t += tStep) {
        svg << "<line x1=\"" << Num(x(t)) << "\" x2=\"" << Num(x(t)) << "\" y1=\"" << kGravityBottom << "\" y2=\""
            << kGravityBottom + 5 << "\" stroke=\"#444\"/>\n<text x=\"" << Num(x(t)) << "\" y=\"" << kGravityBottom + 20
            << "\" text-anchor=\"middle\">" << t << "</text>\n";
    }
    svg << "<text x=\"" << (kLeft + kRight) / 2 << "\" y=\"" << kGravityBottom + 45
        << "\" text-anchor=\"middle\">host time (s)</text>\n"
        << "<text transform=\"translate(30," << (kRollTop + kRollBottom) / 2
        << ") rotate(-90)\" text-anchor=\"middle\">roll axis (-1 left … 1 right)</text>\n"
        << "<text transform=\"translate(30," << (kGravityTop + kGravityBottom) / 2
        << ") rotate(-90)\" text-anchor=\"middle\">gravity (sv_soccar_gravity)</text>\n";

    // Marks: randomizations and plug-in loads across the roll panel.
    for (const TraceMark& mark : trace.marks()) {
        // Marks outside the traced span and gravity marks are not drawn; any kind other than
        // randomization gets the plug-in colour.
        if (mark.hostTime < t0 || mark.hostTime > t1 || mark.kind == "gravity") {
            continue;
        }
        const char* colour = mark.kind == "randomization" ? "#c0392b" : "#8e44ad";
        svg << "<line x1=\"" << Num(x(mark.hostTime)) << "\" x2=\"" << Num(x(mark.hostTime)) << "\" y1=\"" << kRollTop
            << "\" y2=\"" << kRollBottom << "\" stroke=\"" << colour << "\" stroke-dasharray=\"4 3\" stroke-width=\"1\">"
            << "<title>" << Escape(mark.text) << "</title></line>\n";
    }

    Series(svg, rows, t0, t1, roll, [](const TraceRow& r) { return r.playerRoll; }, "#9e9e9e", 3, "");
    Series(svg, rows, t0, t1, roll, [](const TraceRow& r) { return r.carRoll; }, "#1f77b4", 1.5, "");
    // Divided by 100 to fit the -1..1 axis: a setting of 50 is drawn at 0.5, and anything beyond
    // ±100 is clamped to the edge.
    Series(svg, rows, t0, t1, roll, [](const TraceRow& r) { return r.autoAirRoll / 100.0; }, "#ff7f0e", 1.5,
           " stroke-dasharray=\"6 3\"");
    Series(svg, rows, t0, t1, gravity, [](const TraceRow& r) { return r.gravity; }, "#2ca02c", 2, "");

    // Legend.
    struct Entry {
        const char* colour;
        const char* label;
        const char* dash;
    };
    // Colours and dashes here repeat those of the series and marks above; a change to one needs
    // the other.
    const Entry entries[] = {
        {"#9e9e9e", "player's roll (held input)", ""},
        {"#1f77b4", "roll the car got", ""},
        {"#ff7f0e", "aerilo_auto_air_roll / 100", "6 3"},
        {"#2ca02c", "gravity", ""},
        {"#c0392b", "auto air roll randomized", "4 3"},
        {"#8e44ad", "plug-in loaded / unloaded", "4 3"},
    };
    // One row under the title, clear of the data.
    double lx = kLeft;
    const double ly = 52;
    for (const Entry& entry : entries) {
        svg << "<line x1=\"" << lx << "\" x2=\"" << lx + 24 << "\" y1=\"" << ly - 4 << "\" y2=\"" << ly - 4 << "\" stroke=\""
            << entry.colour << "\" stroke-width=\"2\""
            << (entry.dash[0] != '\0' ? std::string(" stroke-dasharray=\"") + entry.dash + "\"" : "") << "/>\n<text x=\""
            << lx + 30 << "\" y=\"" << ly << "\">" << entry.label << "</text>\n";
        // Advance estimated from 6.2 units per character at font size 12: "gravity" (7 characters)
        // moves the next entry 30 + 43.4 + 22 = 95.4 units right.
        lx += 30 + 6.2 * static_cast<double>(std::string(entry.label).size()) + 22;
    }
    svg << "</svg>\n";
    return svg.str();
}

bool WritePlot(Host& host, const SessionTrace& trace, const std::string& path) {
    // A failed open also leaves the stream failed, so the one check after flush covers opening,
    // writing and flushing; the error line carries no system reason.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << RenderPlot(trace);
    out.flush();
    if (!out) {
        host.logError(path + ": cannot write the plot");
        return false;
    }
    return true;
}

} // namespace varnex::app
