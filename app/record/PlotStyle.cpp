// SPDX-License-Identifier: MIT
// The session pictures' palette, time texts and time-axis steps.
#include "PlotStyle.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace varnex::app {

namespace {

// A stroke's width as printf's "%g" writes it in the C locale, whatever locale is set.
std::string Width(double width) {
    char text[32];
    // General format with six significant digits matches "%g" without reading the locale: 3.0
    // gives "3", 1.6 gives "1.6".
    const auto end = std::to_chars(text, text + sizeof text, width, std::chars_format::general, 6).ptr;
    return std::string(text, end);
}

} // namespace

std::string PaletteJson() {
    std::string json = "{";
    // A comma goes before every entry but the first, told apart by the text still being just "{".
    // The palette's strings are constants and are written unescaped.
    for (const Stroke* stroke : kPalette) {
        const std::string width = Width(stroke->width);
        json += std::string(json.size() > 1 ? "," : "") + "\"" + stroke->role + "\":{\"colour\":\"" + stroke->colour +
                "\",\"dash\":\"" + stroke->dash + "\",\"width\":" + width + "}";
    }
    return json + "}";
}

std::string SessionTitle(const std::vector<std::string>& pluginNames) {
    // Repeated names keep only their first place: {"a","b","a"} gives "varnex session: a, b".
    std::vector<std::string> names;
    for (const std::string& name : pluginNames) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    if (names.empty()) {
        return "varnex session (no plug-in loaded)";
    }
    std::string title = "varnex session: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        title += (i > 0 ? ", " : "") + names[i];
    }
    return title;
}

std::string LegendJson() {
    std::string json = "{";
    for (const Stroke* stroke : kPalette) {
        // The labels are plain words of this file: nothing in them needs escaping.
        json += std::string(json.size() > 1 ? "," : "") + "\"" + stroke->role + "\":\"" + stroke->label + "\"";
    }
    return json + "}";
}

std::string StrokeAttributes(const Stroke& stroke) {
    const std::string width = Width(stroke.width);
    std::string attributes = std::string(" stroke=\"") + stroke.colour + "\" stroke-width=\"" + width + "\"";
    // An empty dash means a solid line, so no stroke-dasharray is written.
    if (stroke.dash[0] != '\0') {
        attributes += std::string(" stroke-dasharray=\"") + stroke.dash + "\"";
    }
    return attributes;
}

std::string FormatClock(double seconds) {
    if (!std::isfinite(seconds)) {
        return "-:--.---";
    }
    // Whole milliseconds first, so that no rounding ever shows 60 seconds.
    const long long units = std::llround(std::fabs(seconds) * 1000.0);
    const long long minutes = units / 60000;
    const long long millis = units % 60000;
    char text[64];
    // The minus is written only when something is left after rounding, so -0.0004 prints
    // "0:00.000" and not "-0:00.000". For example, 4530.25 s gives 4530250 units, 75 minutes and
    // 30250 ms, which prints 75:30.250.
    std::snprintf(text, sizeof text, "%s%lld:%02lld.%03lld", seconds < 0 && units > 0 ? "-" : "", minutes, millis / 1000,
                  millis % 1000);
    return text;
}

double TimeStep(double span, int count) {
    // A span that is zero, negative, NaN or infinite, or a count below 1, falls back to one-second
    // steps.
    if (!(span > 0) || !std::isfinite(span) || count < 1) {
        return 1;
    }
    const double raw = span / count;
    static constexpr double kSteps[] = {1,   2,   5,   10,   15,   30,    60,    120,   300,   600,
                                        900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    // Below a second, a step is 1, 2 or 5 times a power of ten, never under a millisecond. A span
    // of 3 s over 10 ticks gives a raw step of 0.3, a power of 0.1, and a step of 0.5.
    if (raw < 1) {
        const double power = std::pow(10.0, std::floor(std::log10(raw)));
        for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
            if (raw <= factor * power) {
                return std::max(factor * power, 0.001);
            }
        }
    }
    for (const double step : kSteps) {
        if (raw <= step) {
            return step;
        }
    }
    // Past a day, the same 1-2-5 rule works in days. A raw step of 200000 s is about 2.31 days,
    // which gives 5 days, or 432000 s.
    const double days = raw / 86400;
    const double power = std::pow(10.0, std::floor(std::log10(days)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (days <= factor * power) {
            return factor * power * 86400;
        }
    }
    return 10 * power * 86400;
}

} // namespace varnex::app
