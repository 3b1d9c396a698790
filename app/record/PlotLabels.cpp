// SPDX-License-Identifier: MIT
// Placing mark labels on a picture's time axis.
#include "PlotLabels.h"

#include <algorithm>

namespace varnex::app {

std::vector<PlacedLabel> PlaceLabels(std::vector<WantedLabel> wanted, double lo, double hi, double band) {
    std::stable_sort(wanted.begin(), wanted.end(), [](const WantedLabel& a, const WantedLabel& b) { return a.x < b.x; });
    std::vector<PlacedLabel> placed;
    for (WantedLabel& label : wanted) {
        // Just left of its line, the band's edge a pixel or two off it; within the bounds.
        const double desired = std::clamp(label.x - band / 2 - 1, lo, hi);
        double at = desired;
        if (!placed.empty()) {
            at = std::max(at, placed.back().at + band);
            if (at > hi || at - desired > band) {
                ++placed.back().leftOut;
                continue;
            }
        }
        placed.push_back(PlacedLabel{at, std::move(label.text), label.tag, 0});
    }
    return placed;
}

std::string ShortLabel(const std::string& text, std::size_t characters) {
    if (characters == 0) {
        return {};
    }
    std::size_t counted = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && counted++ == characters - 1) {
            // The character at i is the last that fits: it stays when it ends the text.
            std::size_t next = i + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
                ++next;
            }
            return next >= text.size() ? text : text.substr(0, i) + "\u2026";
        }
    }
    return text;
}

} // namespace varnex::app
