// SPDX-License-Identifier: MIT
// How the host reads and writes the text of setting values: numbers and ranges "(lo, hi)".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varnex/Export.h"

namespace varnex {

struct NumberRange {
    double lo = 0.0;
    double hi = 0.0;
};

// A whole text that is one finite decimal number, optionally signed and surrounded by blanks
// ("12", "-0.5", " 1e3 "). Anything else gives nothing: "", "0,5", "1e309", "nan", "inf", "0x10".
VARNEX_EXPORT std::optional<double> ParseNumber(std::string_view text);

// A range text: "(" number "," number ")" with blanks allowed around each part. lo may exceed hi;
// the caller decides what a reversed range means.
VARNEX_EXPORT std::optional<NumberRange> ParseRange(std::string_view text);

// The shortest text that reads back as the same value; integers without a point, -0 as "0".
VARNEX_EXPORT std::string FormatNumber(double value);
VARNEX_EXPORT std::string FormatNumber(float value);
VARNEX_EXPORT std::string FormatRange(NumberRange range);

} // namespace varnex
