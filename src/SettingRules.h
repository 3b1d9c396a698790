// SPDX-License-Identifier: MIT
// How the settings store turns a value into what a setting keeps: one body for a value given as
// text (which NormalizeValue offers to embedders) and for one given as a number (a plug-in's
// setValue), so that the store and NormalizeValue cannot differ.
#pragma once

#include <string_view>

#include "varnex/host/Host.h"
#include "varnex/host/SettingValue.h"

namespace varnex::detail {

// NormalizeValue(setting, text), with the setting's kind known already (the store keeps it):
// `kind` is KindOfDefault(setting.defaultValue).
NormalizedValue Normalize(const SettingInfo& setting, SettingKind kind, std::string_view text);

// Holds `value` (its number, or its range when it holds one) to the setting's limits, sets
// `clamped` when a limit changed it, and formats its text anew when that changed it (or the
// text is "-0"); a number given as a float (`fromFloat`) is formatted as one.
void HoldToLimits(const SettingInfo& setting, NormalizedValue& value, bool fromFloat);

} // namespace varnex::detail
