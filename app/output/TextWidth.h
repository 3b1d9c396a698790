// SPDX-License-Identifier: MIT
// How many terminal columns text takes, from the program's own table of Unicode widths: the same
// count for the status line and the completion listing whatever the C library's locale knows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnex::app {

// The columns one code point takes: 0 for combining marks, variation selectors and characters
// of no width, 2 for the wide and full-width characters of East Asian scripts and for emoji
// (Unicode 15), 1 for the rest. Control characters count 0 (they are escaped before display).
int CharacterColumns(char32_t point);

// The columns UTF-8 text takes; each byte that is no UTF-8 counts as one column.
std::size_t TextColumns(std::string_view text);

// The longest start of `text` that fits in `columns` columns, never cutting a character in two.
std::string CutToWidth(std::string_view text, std::size_t columns);

} // namespace varnex::app
