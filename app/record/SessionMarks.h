// SPDX-License-Identifier: MIT
// Marked moments of a session, kept bounded for drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnex::app {

struct SessionMark {
    double time = 0.0;  // host clock, seconds
    std::string kind;   // "mark" (a console line matched --mark) or "plugin" (loaded, unloaded)
    std::string text;
};

// At most `capacity` marks, spread evenly over the session: when full, every second one kept
// goes and from then on only every second (fourth, ...) new one is kept. count() tells how many
// there were in all.
class SessionMarks {
public:
    explicit SessionMarks(std::size_t capacity) : capacity_(capacity < 2 ? 2 : capacity) {}

    // Texts longer than kMaxText bytes are cut, so that a mark's memory is bounded too.
    static constexpr std::size_t kMaxText = 512;

    void add(double time, std::string kind, std::string text);

    const std::vector<SessionMark>& kept() const { return kept_; }
    std::int64_t count() const { return count_; }

private:
    std::size_t capacity_;
    std::vector<SessionMark> kept_;
    std::int64_t count_ = 0;
    std::int64_t stride_ = 1;
};

} // namespace varnex::app
