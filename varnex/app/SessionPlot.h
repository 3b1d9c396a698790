// A picture of a recorded session as SVG.
#pragma once

#include <string>

#include "SessionTrace.h"

namespace varnex::app {

// The SVG text: over host time, the player's roll, the car's roll and the auto air roll setting
// (/ 100) on a -1..1 axis; the gravity on its own axis below; randomizations and plug-in loads
// marked; axes labelled; a legend.
std::string RenderPlot(const SessionTrace& trace);

// Writes RenderPlot to a file; false (and an error line on the host) when it cannot.
bool WritePlot(Host& host, const SessionTrace& trace, const std::string& path);

} // namespace varnex::app
