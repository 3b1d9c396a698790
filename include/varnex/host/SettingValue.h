// SPDX-License-Identifier: MIT
// What a setting can hold, and the value it keeps for a text: the rules the host's settings store
// applies whenever a setting is set from text, offered as pure functions so that whoever needs to
// know what a value would become (a settings file's writer, the validator) asks the store's own
// rules instead of keeping a copy of them.
#pragma once

#include <string>
#include <string_view>

#include "varnex/Export.h"
#include "varnex/host/ValueText.h"

namespace varnex {

struct SettingInfo;

// What a setting can hold, fixed by its default text: a number; a number or a range "(low,
// high)"; or any text.
enum class SettingKind { Number, Range, Text };

// The kind of a setting whose default text is `defaultValue`: Number when it is a number
// (ParseNumber), Range when it is a range (ParseRange), else Text. The store decides a setting's
// kind with this whenever it is registered.
VARNEX_EXPORT SettingKind KindOfDefault(std::string_view defaultValue);

// A value text as a setting would keep it.
struct NormalizedValue {
    // Why the setting cannot take the text (as the error line of a refused set gives it, after
    // "NAME: "); empty when it can.
    std::string refusal;
    // The rest holds only when it can. The canonical text: a number or range formatted anew and
    // held to the limits, a text setting's text as given.
    std::string text;
    // The number it reads as: for a text setting the text's number, or 0 when it is none.
    double number = 0.0;
    bool holdsRange = false; // a range setting given a range: `range` holds it, held to the limits
    NumberRange range{};
    bool clamped = false; // a limit changed the number (or an end of the range) asked for
    bool accepted() const { return refusal.empty(); }
};

// What setting `setting` (its kind, KindOfDefault(setting.defaultValue), and its limits) keeps
// when set to `text`, exactly as the host's store does when the setting is set from text:
// - Number: a whole text that is one finite number (ParseNumber: blanks around it allowed; "nan",
//   "inf", "1e309", "" refused), held to the limits, formatted by FormatNumber ("-0" is "0").
// - Range: the same for a number; a range "(low, high)" with low <= high has each end held to the
//   limits and is formatted by FormatRange; a reversed or malformed one is refused.
// - Text: any text, kept byte for byte; no limit applies.
// A limit applies where its has-flag is set and it is finite (the store drops a limit that is not
// finite when the setting is registered). Nothing else of the setting (its value, its handlers)
// plays a part: an unchanged value is "kept" too, and whether a set changes the setting is
// whether `text` differs from its value.
VARNEX_EXPORT NormalizedValue NormalizeValue(const SettingInfo& setting, std::string_view text);

} // namespace varnex
