// SPDX-License-Identifier: MIT
// How the console shows completions: the word as it goes on the line, the part candidates share,
// and candidates in columns below the line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace varnex::app {

// The text that stands for `word` on the line: quoted when it must be, and with its closing quote
// only when `complete`.
std::wstring Spelled(const std::string& word, bool quoted, bool complete);

// The longest beginning every word shares, never ending inside a multibyte character.
// `words` must not be empty.
std::string CommonBeginning(const std::vector<std::string>& words);

// Prints words in columns, as ls does, on `out` below the line being edited, as terminal text
// (they are names plug-ins chose); "(more not shown)" after them when `more`.
void PrintColumns(std::FILE* out, const std::vector<std::string>& names, bool more);

} // namespace varnex::app
