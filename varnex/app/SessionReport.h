// The session report: one self-contained HTML page with the plot under a time cursor, the console
// log and chat beside it, and the plug-ins' settings at the end of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varnex/host/Host.h"

namespace varnex::app {

// One traced value over the run, kept as change points: the value `values[i]` holds from frame
// `frames[i]` until the next point. No value (std::nullopt) marks a stretch without a game event.
// Why change points: the page shows the exact value of any frame under its cursor, and a value
// that holds for an hour costs one point instead of 432,000.
struct ChangeSeries {
    std::string name;
    std::vector<std::int64_t> frames;
    std::vector<std::optional<double>> values;

    // Records `value` at `frame` if it differs from the last point.
    void add(std::int64_t frame, std::optional<double> value);
};

// A watched setting's text over the run (range and text settings are shown as their text).
struct TextSeries {
    std::string name;
    std::vector<std::int64_t> frames;
    std::vector<std::string> values;
};

// `word` as a POSIX shell reads it back: unchanged when it holds only safe characters, else in
// single quotes.
std::string ShellQuote(const std::string& word);

struct ReportHeader {
    std::string commandLine;  // the command that made the run, quoted so that a shell can re-run it
    std::uint64_t seed = 0;
    std::vector<PluginInfo> plugins; // every plug-in loaded during the run, in load order
    std::string summary;             // the run's summary line
};

// Listens to a host from construction to write(): frames, console lines and chat lines. Memory
// grows with what changes (change points, log lines), not with the number of frames.
class SessionReport {
public:
    explicit SessionReport(Host& host);
    SessionReport(const SessionReport&) = delete;
    SessionReport& operator=(const SessionReport&) = delete;

    // A console line that matched a mark of the run, at host time `time`.
    void addMark(double time, std::string text);
    // The value a watched setting holds from host time `time` on: a number panel when `number` is
    // set, else its text under the cursor. [once when first seen, then at each change]
    void noteSetting(double time, const std::string& name, const std::string& text, std::optional<double> number);
    // Records a plug-in just loaded and the values its settings start from, so that the settings
    // table can tell which ones the run changed. [after each successful load]
    void notePluginLoaded(const PluginInfo& plugin);

    // Writes the page. `staticPlot` is an SVG picture shown where scripts do not run (may be
    // empty). False, with `error` set to the system's reason, when the file cannot be written;
    // `path` "-" writes to standard output.
    bool write(const std::string& path, const ReportHeader& header, const std::string& staticPlot, std::string& error) const;

    // The page as text (what write() writes).
    std::string render(const ReportHeader& header, const std::string& staticPlot) const;

private:
    struct Line {
        std::int64_t frame;
        int kind; // 0 console, 1 chat, 2 error
        std::string sender;
        std::string text;
    };
    struct Mark {
        std::int64_t frame;
        std::string text;
    };
    void onFrame(const FrameInfo& frame);

    Host& host_;
    // held and got of throttle, steer, pitch, yaw and roll, in that order.
    std::vector<ChangeSeries> inputs_;
    ChangeSeries gravity_;
    std::vector<ChangeSeries> watchedNumbers_;
    std::vector<TextSeries> watchedTexts_;
    std::vector<Line> lines_;
    std::vector<Mark> marks_;
    struct StartValue {
        std::string name;
        std::string value;
        std::int64_t changes;
    };
    std::vector<StartValue> startValues_;
    std::int64_t firstFrame_ = -1;
    std::int64_t lastFrame_ = -1;
    bool inGame_ = false;
};

} // namespace varnex::app
