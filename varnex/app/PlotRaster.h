// Drawing an SVG picture into a PNG file, in this process.
#pragma once

#include <string>

namespace varnex::app {

// Renders `svg` at its own size and writes it as a PNG file to `path`. Returns an empty string on
// success, else the reason it failed (the SVG could not be read, the file not written).
std::string WritePng(const std::string& svg, const std::string& path);

} // namespace varnex::app
