// What a run did, frame by frame while a game event runs: for the trace file, the plot and the
// summary line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "varnex/host/Host.h"

namespace varnex::app {

struct TraceRow {
    double hostTime = 0.0;
    double gameTime = 0.0;
    float playerRoll = 0.0f;
    float carRoll = 0.0f;
    float autoAirRoll = 0.0f; // the value of "aerilo_auto_air_roll" (0 while it does not exist)
    float gravity = 0.0f;
    std::string event;        // what happened since the row before, "; "-separated
};

struct TraceMark {
    double hostTime = 0.0;
    std::string kind; // "randomization", "gravity", "plugin"
    std::string text;
};

// Listens to a host and keeps one row per frame while a game event runs. Events that happen
// between frames go on the next row.
class SessionTrace {
public:
    // `keepRows`: whether rows are kept in memory (for --trace and --plot); the counts for the
    // summary are kept either way.
    SessionTrace(Host& host, bool keepRows);

    // An event from outside the host's own signals (a plug-in loaded or unloaded).
    void addEvent(std::string kind, std::string text);

    const std::vector<TraceRow>& rows() const { return rows_; }
    const std::vector<TraceMark>& marks() const { return marks_; }
    bool hadGame() const { return host_.stats().framesWithGame > 0; }

    // "summary: N frames simulated, N with the roll injected, N auto air roll randomizations,
    // N gravity changes"
    std::string summary() const;

    // Writes the rows as CSV; false (with an error line) when the file cannot be written.
    bool writeCsv(const std::string& path) const;

private:
    void onFrame(const FrameInfo& frame);
    void onLine(const std::string& text);

    Host& host_;
    bool keepRows_;
    std::vector<TraceRow> rows_;
    std::vector<TraceMark> marks_;
    std::string pendingEvent_;
    float lastGravity_ = 0.0f;
    std::int64_t randomizations_ = 0;
};

} // namespace varnex::app
