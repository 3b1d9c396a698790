// SPDX-License-Identifier: MIT
// The session report: one self-contained HTML page with the plot under a time cursor, the console
// log and chat beside it, and the plug-ins' settings at the end of the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "SessionTrace.h"
#include "varnex/host/Host.h"

namespace varnex::app {

// One traced value over the run, kept as change points: the value `values[i]` holds from frame
// `frames[i]` until the next point. No value (std::nullopt) marks a stretch without a game event.
// Why change points: the page shows the exact value of any frame under its cursor, and a value
// that holds for an hour costs one point instead of 432,000.
// Deques, so that a long run's series grow without a copy of what they hold.
struct ChangeSeries {
    std::string name;
    std::deque<std::int64_t> frames;
    std::deque<std::optional<double>> values;

    // Records `value` at `frame` if it differs from the last point.
    void add(std::int64_t frame, std::optional<double> value);
};

// A watched setting's text over the run (range and text settings are shown as their text).
struct TextSeries {
    std::string name;
    std::deque<std::int64_t> frames;
    std::deque<std::string> values;
};

struct ReportHeader {
    std::string commandLine;  // the command that made the run, quoted so that a shell can re-run it
    std::uint64_t seed = 0;
    std::vector<PluginInfo> plugins; // every plug-in loaded during the run, in load order
    std::string summary;             // the run's summary line
};

// Listens to a host from construction to write(): frames, console lines, chat lines, and the
// trace's marks and watched settings. Memory grows with what changes (change points, log lines,
// marks), not with the number of frames. The trace must be made first and outlive the report.
class SessionReport {
public:
    SessionReport(Host& host, SessionTrace& trace);
    SessionReport(const SessionReport&) = delete;
    SessionReport& operator=(const SessionReport&) = delete;

    // Records a plug-in just loaded and the values its settings start from, so that the settings
    // table can tell which ones the run changed. [after each successful load]
    void notePluginLoaded(const PluginInfo& plugin);

    SessionReport(SessionReport&&) = delete;
    ~SessionReport();

    // Opens (creates or empties) the page's file before the run, so that a path that cannot be
    // written is known before anything runs; "-" is standard output. False, with `error` set to
    // the system's reason, when it cannot be opened.
    bool open(const std::string& path, std::string& error);
    // Draws an SVG picture (without the XML declaration) into the stream it is given: the one
    // shown where scripts do not run. An empty one draws none.
    using PictureWriter = std::function<void(std::ostream&)>;

    // Writes the page into the file open() opened, `staticPlot` drawn into it as it goes. False,
    // with `error` set, when it cannot be written.
    bool write(const ReportHeader& header, const PictureWriter& staticPlot, std::string& error);

    // What the page will hold so far: change points over every series (watched texts included),
    // log and chat lines, marks.
    std::size_t changePoints() const;
    std::size_t lineCount() const { return lines_.size(); }
    std::size_t markCount() const { return marks_.size(); }
    // The memory that all of that takes: the page's data as the report keeps it.
    std::size_t heldBytes() const;

private:
    // The texts of log lines and marks, back to back in blocks that never move: a line costs its
    // bytes and a view, not a string of its own, and the store grows without copying.
    class TextStore {
    public:
        std::string_view add(std::string_view text);
        std::size_t bytes() const { return bytes_; }

    private:
        static constexpr std::size_t kBlock = 1 << 16;
        std::deque<std::string> blocks_;
        std::size_t bytes_ = 0;
    };
    struct Line {
        std::int64_t frame;
        int kind; // 0 console, 1 chat, 2 error
        std::string_view sender;
        std::string_view text;
    };
    struct Mark {
        std::int64_t frame;
        std::string_view text;
        bool plugin = false; // a plug-in's load or unload, else a console line that matched --mark
    };
    void onFrame(const FrameInfo& frame);
    // Appends the page to `out`, calling `spill(out)` now and then, where `out` may be written
    // out and emptied.
    void renderTo(const ReportHeader& header, const PictureWriter& staticPlot, std::string& out,
                  const std::function<void(std::string&)>& spill) const;
    // The steps of renderTo: the settings table, and the JSON block with the plot's panels, the
    // watched texts, the marks and the log.
    void renderSettings(std::string& page) const;
    void renderData(std::string& data, const std::function<void(std::string&)>& spill) const;
    void renderPanels(std::string& data, const std::function<void(std::string&)>& spill) const;
    void renderLog(std::string& data, const std::function<void(std::string&)>& spill) const;
    void noteSetting(std::int64_t frame, std::size_t index, const SessionTrace::WatchedValue& value);

    Host& host_;
    SessionTrace& trace_;
    std::FILE* file_ = nullptr; // standard output, or the page's file while write() runs
    bool ownsFile_ = false;
    std::string path_; // the page's file; empty for standard output
    // held and got of throttle, steer, pitch, yaw and roll, in that order.
    std::vector<ChangeSeries> inputs_;
    ChangeSeries gravity_;
    // A watched setting is drawn as a number panel when its value reads as a number whenever it
    // exists, else its texts are shown under the cursor.
    struct Watched {
        ChangeSeries numbers;
        TextSeries texts;
        bool allNumbers = true;
    };
    std::vector<Watched> watched_;
    TextStore texts_;
    std::deque<Line> lines_;
    std::deque<Mark> marks_;
    struct StartValue {
        std::string name;
        std::string value;
        std::int64_t changes;
    };
    std::vector<StartValue> startValues_;
    std::int64_t firstFrame_ = -1;
    std::int64_t lastFrame_ = -1;
    bool inGame_ = false;
    std::uint64_t watchedSeen_ = 0; // the trace's watchedVersion() last read
    // Last: the listeners go before anything they use.
    std::vector<Subscription> listening_;
};

} // namespace varnex::app
