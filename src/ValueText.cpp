// SPDX-License-Identifier: MIT
// Number and range texts of setting values.
#include "varnex/host/ValueText.h"

#include <array>
#include <charconv>
#include <cmath>

namespace varnex {

namespace {

// Only space, tab, CR and LF are stripped. Any other blank stays, so the parse fails.
std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

// from_chars does not take a leading '+', so one is removed here; "+-1" is refused. After an
// optional '-', the first character must be a digit or '.'. The whole trimmed text must be read,
// so "1x" fails. The result must be finite, and "1e999" fails because it is out of range. Example:
// " +2.5 " gives 2.5, while "-" and "" give nothing.
std::optional<double> ParseNumber(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // from_chars also reads "inf" and "nan", which are no setting value.
    const char first = text.front() == '-' && text.size() > 1 ? text[1] : text.front();
    if (!(first >= '0' && first <= '9') && first != '.') {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The text is split at the first comma, so "(1, 2, 3)" fails: "2, 3" is not a number. Each half is
// trimmed inside ParseNumber, and the order of the two ends is not checked here.
std::optional<NumberRange> ParseRange(std::string_view text) {
    text = Trim(text);
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
        return std::nullopt;
    }
    text = text.substr(1, text.size() - 2);
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const auto lo = ParseNumber(text.substr(0, comma));
    const auto hi = ParseNumber(text.substr(comma + 1));
    if (!lo || !hi) {
        return std::nullopt;
    }
    return NumberRange{*lo, *hi};
}

// Zero of either sign gives "0". Any other value gets the shortest text that reads back exactly,
// for example 0.5 as "0.5" and 1e21 as "1e+21". 64 bytes is more than any such text needs.
std::string FormatNumber(double value) {
    if (value == 0.0) {
        return "0";
    }
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Same as the double overload, but shortest for a float's precision.
std::string FormatNumber(float value) {
    if (value == 0.0f) {
        return "0";
    }
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Writes the form ParseRange reads: {1, 2.5} becomes "(1, 2.5)".
std::string FormatRange(NumberRange range) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on the chained operator+.
    std::string text = "(";
    text += FormatNumber(range.lo);
    text += ", ";
    text += FormatNumber(range.hi);
    text += ')';
    return text;
}

} // namespace varnex
