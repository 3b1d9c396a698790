// SPDX-License-Identifier: MIT
// Drawing an SVG picture into a PNG file, in this process.
#pragma once

#include <string>

namespace varnex::app {

// Renders `svg` at its own size and writes it as a PNG file to `path`. Returns an empty string on
// success, else the reason it failed (the SVG could not be read, the file not written).
// The fonts the drawing loads, pango's default font map of the calling thread and fontconfig's
// configuration and caches, are released before it returns, so nothing of the drawing outlives
// the call and the next call loads them again. Calls from several threads run one at a time; the
// process must not use pango or fontconfig elsewhere meanwhile, since fontconfig is shut down.
std::string WritePng(const std::string& svg, const std::string& path);

} // namespace varnex::app
