// SPDX-License-Identifier: MIT
// The kinds of settings and the values they keep for a text (see SettingValue.h and SettingRules.h).
#include <cmath>

#include "SettingRules.h"

namespace varnex {

// A default that parses as a number is a Number even if it could also be read otherwise. Only a
// default that fails as a number is tried as a range. Anything else, the empty text included,
// makes the setting Text. Example: "0.5" gives Number, "(0, 1)" gives Range, "abc" gives Text.
SettingKind KindOfDefault(std::string_view defaultValue) {
    if (ParseNumber(defaultValue)) {
        return SettingKind::Number;
    }
    if (ParseRange(defaultValue)) {
        return SettingKind::Range;
    }
    return SettingKind::Text;
}

// The kind is worked out again from the default on every call, so a caller without the store's
// kept kind gets the same result as the store.
NormalizedValue NormalizeValue(const SettingInfo& setting, std::string_view text) {
    return detail::Normalize(setting, KindOfDefault(setting.defaultValue), text);
}

namespace detail {

namespace {

// Only `refusal` is set; every other field keeps its default.
NormalizedValue Refused(const char* why) {
    NormalizedValue value;
    value.refusal = why;
    return value;
}

// A number text, formatted anew and held to the limits.
NormalizedValue NumberValue(const SettingInfo& setting, double number) {
    // The text is built from the parsed number, so input such as " +2.50 " is kept as "2.5".
    // Because -0.0 == 0.0, FormatNumber already writes "0" for minus zero. Passing false formats
    // any clamped result as a double.
    NormalizedValue value;
    value.number = number;
    value.text = FormatNumber(number);
    HoldToLimits(setting, value, false);
    return value;
}

} // namespace

// A Text setting keeps the text exactly as given, untrimmed, and its number is whatever parses, or
// 0. A Range setting also takes a lone number and keeps it as a number, with `holdsRange` left
// false. A range's order is checked before the limits are applied. Example: "(5, 2)" is refused,
// while " (1 , 2) " becomes the range 1..2 with the text "(1, 2)".
NormalizedValue Normalize(const SettingInfo& setting, SettingKind kind, std::string_view text) {
    switch (kind) {
    case SettingKind::Text: {
        NormalizedValue value;
        value.text = std::string(text);
        value.number = ParseNumber(text).value_or(0.0);
        return value;
    }
    case SettingKind::Number:
        if (const auto number = ParseNumber(text)) {
            return NumberValue(setting, *number);
        }
        return Refused("expected a number");
    case SettingKind::Range:
        if (const auto number = ParseNumber(text)) {
            return NumberValue(setting, *number);
        }
        if (const auto range = ParseRange(text)) {
            if (range->lo > range->hi) {
                return Refused("the range is reversed (low end above high end)");
            }
            NormalizedValue value;
            value.holdsRange = true;
            value.range = *range;
            HoldToLimits(setting, value, false);
            return value;
        }
        return Refused("expected a number or a range \"(low, high)\"");
    }
    // Reached only when `kind` is outside the three handled cases.
    return Refused("unknown kind of setting");
}

// A limit counts only when its flag is set and its value is finite. An infinite or NaN min or max
// is therefore ignored. The minimum is tested first, so when min > max a low value gets min.
// `clamped` is only ever set here, never cleared. Example: with limits 0..10, the number 12
// becomes 10, `clamped` is set and the text becomes "10".
void HoldToLimits(const SettingInfo& setting, NormalizedValue& value, bool fromFloat) {
    const bool hasMin = setting.hasMin && std::isfinite(setting.min);
    const bool hasMax = setting.hasMax && std::isfinite(setting.max);
    const auto limit = [&](double x) {
        if (hasMin && x < setting.min) {
            return static_cast<double>(setting.min);
        }
        if (hasMax && x > setting.max) {
            return static_cast<double>(setting.max);
        }
        // Adding 0.0 turns -0 into +0. Since -0.0 == 0.0, this does not count as clamping.
        return x + 0.0; // -0 becomes 0
    };
    const auto limited = [&](double x) {
        const double kept = limit(x);
        value.clamped = value.clamped || kept != x;
        return kept;
    };
    // A range's ends are clamped one at a time, so (20, 30) under a max of 10 becomes (10, 10).
    // Its text is always rebuilt, even when nothing changed.
    if (value.holdsRange) {
        value.range = NumberRange{limited(value.range.lo), limited(value.range.hi)};
        value.text = FormatRange(value.range);
        return;
    }
    const double clamped = limited(value.number);
    // A text of "-0" is rewritten to "0" even though the number compares equal.
    if (clamped != value.number || value.text == "-0") {
        value.number = clamped;
        // The float overload gives the shortest text that reads back as the float. For 0.1f that
        // is "0.1", where the double overload would write "0.10000000149011612".
        value.text = fromFloat ? FormatNumber(static_cast<float>(clamped)) : FormatNumber(clamped);
    }
}

} // namespace detail

} // namespace varnex
