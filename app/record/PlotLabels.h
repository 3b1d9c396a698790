// SPDX-License-Identifier: MIT
// Where the labels of a picture's marks stand: one band per label along the time axis, so that no
// two print over each other; a label that finds no room is left out and counted on the one before.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace varnex::app {

// A label that a line at `x` (px) asks for.
struct WantedLabel {
    double x = 0;
    std::string text;
    std::size_t tag = 0; // the caller's own: which line asked
};

// A label given a place: its band's centre `at` (px), and how many labels nearby were left out
// for want of room (shown after it as "+N").
struct PlacedLabel {
    double at = 0;
    std::string text;
    std::size_t tag = 0;
    std::size_t leftOut = 0;
};

// Bands `band` px wide, each between `lo` and `hi` (px, the band's centre), at least `band` apart.
// Labels are taken in order of x (the order given among equal x): each stands just left of its
// line when there is room, else as close to its right as the band before it allows, but at most
// `band` px from where it wanted to be; one that cannot is left out and counted on the label
// placed before it. The first label always has a place.
std::vector<PlacedLabel> PlaceLabels(std::vector<WantedLabel> wanted, double lo, double hi, double band);

// `text` cut to at most `characters` characters (not bytes: a UTF-8 sequence stays whole), the
// last of them an ellipsis when it was longer.
std::string ShortLabel(const std::string& text, std::size_t characters);

} // namespace varnex::app
