// SPDX-License-Identifier: MIT
// What the session's pictures share: one palette, one way of writing time, and the round steps of
// a time axis. The SVG and PNG plot and the report's page draw each kind of line with the same
// colour, dash and width. Held and got differ by dash as well as by
// colour, so that they stay apart in grey print and for readers who do not tell the colours apart
// (the colours are from the Okabe-Ito set).
#pragma once

#include <string>
#include <vector>

namespace varnex::app {

struct Stroke {
    const char* role;   // the key the report's data uses
    const char* colour;
    const char* dash;   // SVG stroke-dasharray; empty: solid
    double width;
    const char* label;  // the legend's words
};

inline constexpr Stroke kHeldStroke{"held", "#0072b2", "", 3.0, "held by the player"};
inline constexpr Stroke kGotStroke{"got", "#d55e00", "6 3", 1.6, "what the car got"};
inline constexpr Stroke kSettingStroke{"setting", "#009e73", "", 2.0, "watched setting"};
inline constexpr Stroke kGravityStroke{"gravity", "#7a4e9c", "", 2.0, "gravity"};
inline constexpr Stroke kMarkStroke{"mark", "#4d4d4d", "4 3", 1.0, "mark"};
inline constexpr Stroke kGravityChangeStroke{"gravity-change", "#7a4e9c", "1 3", 1.4, "gravity change"};
inline constexpr Stroke kPluginStroke{"plugin", "#e69f00", "8 3 2 3", 1.2, "plug-in loaded / unloaded"};

inline constexpr const Stroke* kPalette[] = {&kHeldStroke,    &kGotStroke,           &kSettingStroke, &kGravityStroke,
                                             &kMarkStroke,    &kGravityChangeStroke, &kPluginStroke};

// The title of every picture of a session, the SVG and PNG plot and the report alike: "varnex
// session: " and the names the loaded plug-ins show, each once, in the order they were loaded;
// "varnex session (no plug-in loaded)" when none was.
std::string SessionTitle(const std::vector<std::string>& pluginNames);

// The legend's words per role, as the report's data holds them: {"held":"held by the player",...}.
std::string LegendJson();

// The palette as the report's data holds it: {"held":{"colour":"#...","dash":"6 3","width":1.6},...}.
std::string PaletteJson();

// The SVG attributes of a stroke: ` stroke="#..." stroke-width="..."` and the dash when it has one.
std::string StrokeAttributes(const Stroke& stroke);

// Host time as m:ss.mmm (minutes not carried into hours, so that every time reads alike):
// 0:05.008, 12:00.000, 75:30.250; a negative time gets a leading minus.
std::string FormatClock(double seconds);

// A round step for a time axis with about `count` ticks over `span` seconds: 1, 2 or 5 times a
// power of ten below a second; 1, 2, 5, 10, 15 or 30 seconds; 1, 2, 5, 10, 15 or 30 minutes;
// then whole hours (1, 2, 3, 6, 12, 24, then 1, 2 or 5 times a power of ten of days).
double TimeStep(double span, int count);

} // namespace varnex::app
