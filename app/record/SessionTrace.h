// SPDX-License-Identifier: MIT
// What a run did, for the trace file, the plot and the summary line: the host's frames, console
// and chat lines seen as they happen, with nothing kept that grows with the session's length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/FileOutput.h"
#include "SessionMarks.h"
#include "SessionSeries.h"
#include "varnex/host/Host.h"

namespace re2 {
class RE2;
}

namespace varnex::app {

// Empty when `pattern` is a regular expression a mark can use, else why not (RE2's own reason).
// Marks take RE2's syntax, which matches in time linear in the line and without recursion: no
// back-references and no look-around.
std::string CheckMarkPattern(const std::string& pattern);

struct TraceOptions {
    std::string tracePath;           // the CSV file; "-" for standard output; empty: no trace
    bool plot = false;               // collect the series and marks a plot draws
    std::vector<std::string> watch;  // setting names or globs, each a column and a plot panel
    std::vector<std::string> marks;  // regular expressions (RE2 syntax) for console lines
    int car = 0;                     // the car whose held and got input is shown
};

// Listens to a host from construction on. While a game event runs, every frame is one trace row
// (written at once, through a buffer) and one sample of the plot's series. Events (marks, chat
// lines, plug-ins loaded and unloaded) go on the next row; when no game event runs they get a row
// of their own, with only host_time and events.
//
// Columns: host_time,game_time, then held and got for throttle, steer, pitch, yaw and roll,
// gravity, one per watched setting (its value text), events. The watched columns are fixed when
// the first row is written: a glob covers the settings registered by then.
class SessionTrace {
public:
    // Throws std::invalid_argument for a mark that CheckMarkPattern refuses (checked earlier by
    // whoever reads the command line).
    SessionTrace(Host& host, TraceOptions options);
    ~SessionTrace();
    SessionTrace(const SessionTrace&) = delete;
    SessionTrace& operator=(const SessionTrace&) = delete;

    // Opens the trace file (when there is one); false, with an error line naming it, when it
    // cannot be created. Call once, before the session runs.
    bool open();

    // What --watch and --mark add, asked for by a console line (watch NAME, mark REGEX) while the
    // session runs. Each gives why it cannot be done, or empty when done: a setting to watch comes
    // too late once the columns are fixed (at the first game frame); a mark must be a regular
    // expression, and is looked for from the next console line on. `origin` names the line that
    // asked (the script and line, or "console"), so that a watch that matched nothing is told
    // about that line at the end; empty: the command line's --watch.
    std::string addWatch(const std::string& pattern, const std::string& origin = {});
    std::string addMark(const std::string& pattern);
    // Whether a console line of this text matches a mark (the first kMarkScanBytes are searched).
    bool isMark(const std::string& text) const;

    // A plug-in was loaded or unloaded; `name` is its class name. The pictures' title names a
    // loaded plug-in by the name it shows (its record's display name, found on the host).
    void pluginLoaded(const std::string& name);
    void pluginUnloaded(const std::string& name);

    // Ends the session: the last events, the flush and close of the trace, and an error line for
    // every watched name that matched no setting during the run. False when any of that failed.
    bool finish();

    bool hadGame() const { return host_.stats().framesWithGame > 0; }
    // "summary: N frames simulated, N with the input changed by a plug-in (roll N), N chat
    // lines, N deferred actions run, N settings written by plug-ins (N writes), N gravity
    // changes, N marks"
    std::string summary() const;

    // For the plot: the series ("throttle_held", "throttle_got", ..., "roll_got", "gravity", then
    // one per watched setting), null before the first game frame; the marks; whether anyone
    // held or changed each input axis; the plug-ins loaded during the run, in order.
    const SessionSeries* series() const { return series_.get(); }
    // The watched settings' names, fixed when the first game frame is seen (empty before).
    const std::vector<std::string>& watched() const { return watched_; }
    // A watched setting in the game frame last seen: its value text (null while no setting of
    // that name exists) and the number it reads as, if any.
    struct WatchedValue {
        const std::string* text = nullptr;
        std::optional<double> number;
    };
    // One per watched() name, in its order; read once per game frame, before the frame listeners
    // that come after the trace (the report) see the frame, and valid until the next frame.
    // A value is parsed only when its text changes.
    const std::vector<WatchedValue>& watchedValues() const { return watchedValues_; }
    // Changes whenever a watched value of the frame last seen differs from the frame before (a
    // text changed, a setting appeared or went, or a value that reads as NaN, which equals
    // nothing): whoever keeps the values as change points reads them only when it moved.
    std::uint64_t watchedVersion() const { return watchedVersion_; }
    // Sees every console line that matched a mark, as it comes (the plot keeps a bounded share of
    // them; whoever needs every one listens).
    void onMark(std::function<void(const LogLine&)> listener) { markListeners_.push_back(std::move(listener)); }
    // Sees each plug-in load and unload with its host time and its line ("plug-in loaded: NAME").
    void onPluginEvent(std::function<void(double, const std::string&)> listener) {
        pluginListeners_.push_back(std::move(listener));
    }
    // Only this much of a console line is matched against the marks, so that a line's matching
    // costs a bounded time whatever its length (RE2 takes time linear in what it scans).
    static constexpr std::size_t kMarkScanBytes = 4096;
    const SessionMarks& marks() const { return plotMarks_; }
    bool axisUsed(std::size_t axis) const { return axisUsed_[axis]; }
    // The held and got input of the car shown (TraceOptions::car) on a frame; all zero when the
    // game event has no such car.
    CarFrame shownCar(const FrameInfo& frame) const {
        const auto car = static_cast<std::size_t>(options_.car);
        return car < frame.cars.size() ? frame.cars[car] : CarFrame{};
    }
    std::size_t watchedCount() const { return watched_.size(); }
    const std::vector<std::string>& pluginNames() const { return pluginNames_; }
    // The display names of the plug-ins loaded during the run, in order, for the pictures' title.
    const std::vector<std::string>& pluginTitles() const { return pluginTitles_; }

    // The number of series before the watched settings' (ten axis series and the gravity).
    static constexpr std::size_t kFixedSeries = 2 * kAxisCount + 1;
    // The shown car's held and got input per axis (throttle_held, throttle_got, ..., roll_got)
    // and the gravity, on the game frame last seen; valid until the next frame.
    const float* fixedValues() const { return fixedValues_; }
    // Whether fixedValues() may differ from the game frame before: false only when every value
    // is the same float, bit for bit, and none is NaN. True on the first game frame.
    bool fixedChanged() const { return fixedChanged_; }

private:
    void onFrame(const FrameInfo& frame);
    void onConsoleLine(const LogLine& line);
    void onChatLine(const ChatLine& line);
    void pluginEvent(const std::string& text);
    void addEvent(double time, const std::string& kind, const std::string& text);
    void startColumns();
    void readWatched();
    void readFixed(const FrameInfo& frame);
    void writeRow(const FrameInfo* frame);
    bool write(const std::string& text);
    void flushChunk();

    Host& host_;
    TraceOptions options_;
    std::vector<std::unique_ptr<re2::RE2>> markPatterns_;
    std::vector<std::function<void(const LogLine&)>> markListeners_;
    std::vector<std::function<void(double, const std::string&)>> pluginListeners_;
    OutputFile output_;         // the trace's file, when it is one
    std::FILE* file_ = nullptr; // output_'s stream, or standard output
    bool ownsFile_ = false;
    bool writeFailed_ = false;
    int writeError_ = 0; // the failed write's errno
    bool columnsFixed_ = false;
    std::vector<std::string> watched_;    // the watched columns, fixed with the first row
    std::vector<WatchedValue> watchedValues_; // this frame's, see watchedValues()
    std::vector<std::string> parsedTexts_;    // per watched setting: the text its number was read from
    std::vector<bool> patternMatched_;    // per --watch pattern: it matched a setting
    std::vector<std::string> patternOrigin_; // per pattern: the line that asked; empty for --watch
    std::string pendingEvents_;           // events for the next row (only while tracing)
    std::string chunk_;                   // rows not yet written, up to 64 KiB
    // The row's columns from throttle_held to the last watched setting, with the values they
    // were made from: made again only when one changes, since formatting is most of a row's cost
    // and most frames repeat the row before.
    std::string middle_;
    std::uint32_t middleBits_[kFixedSeries] = {};
    bool middleValid_ = false;
    std::uint64_t middleWatched_ = 0; // watchedVersion_ when middle_ was made
    std::uint64_t watchedVersion_ = 1;
    float fixedValues_[kFixedSeries] = {};
    bool fixedChanged_ = true;
    bool fixedSeen_ = false;
    std::vector<float> sample_;           // reused for every frame
    std::unique_ptr<SessionSeries> series_;
    SessionMarks plotMarks_;
    bool axisUsed_[kAxisCount] = {};
    std::vector<std::string> pluginNames_;
    std::vector<std::string> pluginTitles_;
    std::int64_t chatLines_ = 0;
    std::int64_t markCount_ = 0;
    // Last: the listeners go before anything they use.
    std::vector<Subscription> listening_;
};

} // namespace varnex::app
