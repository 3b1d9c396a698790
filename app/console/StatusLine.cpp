// SPDX-License-Identifier: MIT
// The status line: a scroll region that leaves out the last row, and that row redrawn in place
// with the cursor saved and restored around it, so that the line editor never notices it.
#include "StatusLine.h"

#include <fnmatch.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "output/TextOutput.h"
#include "output/TextWidth.h"

namespace varnex::app {

namespace {

} // namespace

std::string ClockText(double seconds) {
    const auto millis = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000.0));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", millis / 60000, millis / 1000 % 60, millis % 1000);
    return text;
}

namespace {

std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

const char* GameName(GameKind game) {
    switch (game) {
    case GameKind::Freeplay:
        return "freeplay";
    case GameKind::Match:
        return "match";
    case GameKind::None:
        break;
    }
    return "no game";
}

} // namespace

StatusFacts GatherStatus(const Host& host, bool paused, const std::vector<std::string>& watch) {
    StatusFacts facts;
    facts.time = host.now();
    facts.paused = paused;
    facts.game = host.gameKind();
    facts.cars = facts.game == GameKind::None ? 0 : host.carCount();
    facts.held = host.playerInput();
    facts.got = facts.game == GameKind::None ? facts.held : host.carInput(0);
    if (!watch.empty()) {
        for (const SettingInfo& setting : host.settings()) {
            for (const std::string& pattern : watch) {
                if (fnmatch(pattern.c_str(), setting.name.c_str(), 0) == 0) {
                    facts.watched.emplace_back(setting.name, setting.value);
                    break;
                }
            }
        }
    }
    return facts;
}

std::string StatusText(const StatusFacts& facts, int columns, const char* arrow, const char* ellipsis) {
    std::string text = ClockText(facts.time) + (facts.paused ? " paused" : "");
    text += " | ";
    text += GameName(facts.game);
    if (facts.game != GameKind::None) {
        text += ", " + std::to_string(facts.cars) + (facts.cars == 1 ? " car" : " cars");
    }
    std::string axes;
    for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
        const float held = AxisValue(facts.held, axis);
        const float got = AxisValue(facts.got, axis);
        if (held != 0.0f || got != 0.0f) {
            axes += (axes.empty() ? "" : ", ") + std::string(kAxisNames[axis]) + " " + Number(held) + " " + arrow + " " +
                    Number(got);
        }
    }
    if (!axes.empty()) {
        text += " | " + axes;
    }
    for (const auto& [name, value] : facts.watched) {
        text += " | " + TerminalText(name) + " " + TerminalText(value);
    }
    if (static_cast<int>(TextColumns(text)) <= columns) {
        return text;
    }
    const int room = columns - static_cast<int>(TextColumns(ellipsis));
    return room < 0 ? CutToColumns(text, columns) : CutToColumns(text, room) + ellipsis;
}

std::string CutToColumns(const std::string& text, int columns) {
    return CutToWidth(text, static_cast<std::size_t>(std::max(0, columns)));
}

bool StatusLine::start() {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_row < 3 || size.ws_col < 2) {
        stop();
        return false;
    }
    rows_ = size.ws_row;
    columns_ = size.ws_col;
    // A new row below (scrolling the screen when the cursor is on the last one) and back up, so
    // that the cursor is inside the region; then the region, which homes the cursor, between a
    // save and a restore of it.
    std::fprintf(terminal_, "\n\033[A\0337\033[1;%dr\0338", rows_ - 1);
    std::fflush(terminal_);
    leave_ = "\0337\033[r\033[" + std::to_string(rows_) + ";1H\033[2K\0338";
    shown_.clear();
    return true;
}

void StatusLine::stop() {
    if (rows_ == 0) {
        return;
    }
    std::fputs(leave_.c_str(), terminal_);
    std::fflush(terminal_);
    rows_ = 0;
    shown_.clear();
}

void StatusLine::draw(const std::string& text, bool force) {
    if (rows_ == 0 || (!force && text == shown_)) {
        return;
    }
    // Reverse video, to set the row apart from the text above it.
    std::fprintf(terminal_, "\0337\033[%d;1H\033[2K\033[7m%s\033[0m\0338", rows_, text.c_str());
    std::fflush(terminal_);
    shown_ = text;
}

} // namespace varnex::app
