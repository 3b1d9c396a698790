// SPDX-License-Identifier: MIT
// What a setting is and what its values mean, for `help NAME` and Tab: what the host knows of it
// (kind, limits, default, who registered it), and the meanings its plug-in gives in a values file
// of its own beside its library (NAME.so -> NAME.values), read generically and held to bounds so
// that a broken or hostile file can neither hang the console nor flood or garble the screen.
// The values file's format is in docs/program.md ("What a setting's values mean").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "varnex/host/Host.h"

namespace varnex::app {

// What one value of a setting means.
struct ValueMeaning {
    std::string value;   // as the setting keeps it: NormalizeValue gives it back unchanged
    std::string meaning; // one line of printable UTF-8, nothing that moves the cursor or reorders
};

// What a values file says of one setting.
struct SettingMeanings {
    std::vector<ValueMeaning> values; // in the file's order, each value once
    // Why lines, or the whole file, were left out, each as "FILE line N: why" or "FILE: why".
    // Only lines about this setting (or the file as a whole) are counted.
    std::vector<std::string> problems;
};

// The bounds a values file is held to. A bigger file, or one that is no regular file, is not read
// at all; a longer line, or one more value of a setting, is left out.
inline constexpr std::size_t kMaxValuesFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxValuesLineBytes = 300;
inline constexpr std::size_t kMaxValuesPerSetting = 16;

// The values file of the plug-in library at `libraryPath`: the same path with ".values" in place
// of its ".so". Empty for a path whose file name does not end in ".so" (nothing is looked for).
std::string ValuesFilePath(const std::string& libraryPath);

// The meanings values-file text `text` (named `file` in problems) gives for `setting`. Lines:
//   # a comment          (also a blank line: skipped)
//   NAME VALUE MEANING   (blanks between; VALUE one word; MEANING the rest of the line)
// A line is left out, with a problem, when its VALUE is not a value `setting` keeps as it is
// (refused, held to a limit, or written another way), when it repeats a value, when MEANING is
// empty, is no valid UTF-8 or holds a control or deceptive character (TerminalText would change
// it), when it is longer than kMaxValuesLineBytes, or when the setting has kMaxValuesPerSetting
// values already. Lines of other settings are skipped without a word.
SettingMeanings ParseSettingMeanings(std::string_view text, const SettingInfo& setting, const std::string& file);

// The meanings for `setting` from the values file of the plug-in that registered it (none for a
// setting of the host's, or a plug-in without the file). The file is opened without following it
// into a FIFO or a device (it must be a regular file, checked on the open file) and is read only
// when it holds at most kMaxValuesFileBytes.
SettingMeanings ReadSettingMeanings(const Host& host, const SettingInfo& setting);

// What the host knows of `setting`, in words: its kind with its limits ("a number from 0 to 3",
// "a range (LOW, HIGH) or one number, each from 0 to 600", "a text"), whether it is saved in the
// settings file, and the plug-in that registered it (by its name in `host`, when it is loaded).
std::string SettingKindText(const Host& host, const SettingInfo& setting);

} // namespace varnex::app
