// SPDX-License-Identifier: MIT
// A picture of a recorded session, as SVG or as PNG.
#pragma once

#include <ostream>
#include <string>

#include "SessionTrace.h"

namespace varnex::app {

// The SVG text: over host time, a panel per input axis that was held or changed (what the
// player held and what the car got, -1..1), a panel per watched setting, the gravity; a dashed
// line at each mark and plug-in load or unload, its text shown on hover; the loaded plug-ins in
// the title.
std::string RenderPlot(const SessionTrace& trace);
// The same SVG written to `out`; `declaration`: whether it starts with the XML declaration (a
// picture inside an HTML page takes none).
void RenderPlot(const SessionTrace& trace, std::ostream& out, bool declaration);

// Whether a plot path names a format this program draws: ".svg" or ".png", in any case.
bool IsPlotPath(const std::string& path);

// Writes the plot to `path`, SVG or PNG by its extension; false (and an error line on the host,
// naming the file as `shown`, the path as the user gave it) when it cannot.
bool WritePlot(Host& host, const SessionTrace& trace, const std::string& path, const std::string& shown);

} // namespace varnex::app
