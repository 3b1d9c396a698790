// SPDX-License-Identifier: MIT
// Attacks the number and range texts of setting values: parsing never misbehaves, what parses is
// finite, and the shortest form of a parsed value reads back as the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "varnex/host/ValueText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto number = varnex::ParseNumber(text)) {
        if (!std::isfinite(*number)) {
            std::abort();
        }
        const auto again = varnex::ParseNumber(varnex::FormatNumber(*number));
        if (!again || *again != *number + 0.0) {
            std::abort();
        }
    }
    if (const auto range = varnex::ParseRange(text)) {
        if (!std::isfinite(range->lo) || !std::isfinite(range->hi)) {
            std::abort();
        }
        const auto again = varnex::ParseRange(varnex::FormatRange(*range));
        if (!again || again->lo != range->lo + 0.0 || again->hi != range->hi + 0.0) {
            std::abort();
        }
    }
    return 0;
}
