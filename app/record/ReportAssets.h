// SPDX-License-Identifier: MIT
// The session report's style sheet and page script, built into the program from
// the files in report/, so that a report needs no file beside it.
#pragma once

namespace varnex::app {

extern const char* const kReportStyle;
extern const char* const kReportScript;

} // namespace varnex::app
