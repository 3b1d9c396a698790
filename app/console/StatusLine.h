// SPDX-License-Identifier: MIT
// The live status line of the interactive console: the bottom row of the terminal, kept out of
// the scrolling text by a scroll region, showing the clock, the game, the player's car and the
// watched settings.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "varnex/host/Host.h"

namespace varnex::app {

// What the line shows, gathered from the host.
struct StatusFacts {
    double time = 0.0;
    bool paused = false;
    GameKind game = GameKind::None;
    int cars = 0;
    VehicleInputParams held{};
    VehicleInputParams got{};
    std::vector<std::pair<std::string, std::string>> watched; // setting name, value
};

// A clock as the console shows it: m:ss.mmm.
std::string ClockText(double seconds);

// The facts of `host` now; `watch` holds setting names or globs.
StatusFacts GatherStatus(const Host& host, bool paused, const std::vector<std::string>& watch);

// The line's text in at most `columns` terminal columns: names and values from outside shown as
// TerminalText has them. `arrow` stands between held and got. A text too wide is cut and ends in
// `ellipsis` (one column wide: "…", or an ASCII mark where the terminal has no UTF-8).
std::string StatusText(const StatusFacts& facts, int columns, const char* arrow, const char* ellipsis = "\u2026");

// The longest beginning of `text` (UTF-8) that fits in `columns` terminal columns, by the
// program's width table (CutToWidth), whatever the C library's locale knows.
std::string CutToColumns(const std::string& text, int columns);

class StatusLine {
public:
    // Draws on `terminal` (descriptor `fd`, for the window's size).
    StatusLine(std::FILE* terminal, int fd) : terminal_(terminal), fd_(fd) {}
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;
    ~StatusLine() { stop(); }

    // Reserves the bottom row (again, after a resize or a stop). False, and nothing reserved,
    // when the window has fewer than three rows.
    bool start();
    // Gives the row back, empty.
    void stop();
    bool active() const { return rows_ > 0; }
    // Draws `text` when it differs from what the row shows, or always when `force`.
    void draw(const std::string& text, bool force = false);
    // The escapes that give the row back, for a stop of the process (written by its handler).
    const std::string& leaveText() const { return leave_; }
    int columns() const { return columns_; }

private:
    std::FILE* terminal_;
    int fd_;
    int rows_ = 0;
    int columns_ = 80;
    std::string shown_;
    std::string leave_;
};

} // namespace varnex::app
