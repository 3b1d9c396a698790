// Recording a session for the trace, the plot and the summary.
#include "SessionTrace.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "varnex/host/ValueText.h"

namespace varnex::app {

namespace {

// Pending events beyond this many bytes get a row of their own at once, so that a long stretch
// of lines between two frames cannot pile up.
constexpr std::size_t kMaxPendingEvents = 64 * 1024;
// Buckets of the plot's series and marks kept for the plot.
constexpr std::size_t kSeriesBuckets = 4096;
// Passed as the capacity of plotMarks_ when the object is built.
constexpr std::size_t kPlotMarks = 2048;
// Output buffer of the trace file.
constexpr std::size_t kTraceBuffer = 1 << 16;

// Joins the events that fall into one row. The joined text then goes through AppendField as one
// field, so it gets quoted only when some event holds a comma, a quote or a line break.
constexpr const char* kEventSeparator = " | ";

// A pattern counts as a glob when it holds any fnmatch wildcard character. A plain name becomes a
// column as it stands, even when no setting of that name exists yet.
bool IsGlob(const std::string& pattern) { return pattern.find_first_of("*?[") != std::string::npos; }

// One CSV field as RFC 4180 has it: quoted when it holds a comma, a quote or a line break, with
// quotes doubled.
void AppendField(std::string& row, const std::string& text) {
    // Text with none of the special characters goes in unchanged: abc stays abc. Text with a quote
    // is wrapped and the quote doubled: a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        row += text;
        return;
    }
    row += '"';
    for (const char c : text) {
        row += c;
        if (c == '"') {
            row += '"';
        }
    }
    row += '"';
}

// Always four decimals, so a host time of 1.5 is written as 1.5000.
void AppendFixed(std::string& row, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    row += buffer;
}

// Plural(1, "mark", "marks") gives "1 mark", and Plural(0, "mark", "marks") gives "0 marks".
std::string Plural(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

// An empty result means the pattern compiles as ECMAScript. The constructor compiles the --mark
// patterns with the same flag, so a pattern accepted here also compiles there.
std::string CheckMarkPattern(const std::string& pattern) {
    try {
        const std::regex check(pattern, std::regex::ECMAScript);
        return {};
    } catch (const std::regex_error& error) {
        return "not a regular expression: " + std::string(error.what());
    }
}

// patternMatched_ holds one flag per --watch entry, indexed like options_.watch. The three host
// callbacks capture this, so the object must outlive the host's calls to them.
SessionTrace::SessionTrace(Host& host, TraceOptions options)
    : host_(host), options_(std::move(options)), patternMatched_(options_.watch.size(), false), plotMarks_(kPlotMarks) {
    for (const std::string& pattern : options_.marks) {
        markPatterns_.emplace_back(pattern, std::regex::ECMAScript);
    }
    host_.onFrame([this](const FrameInfo& frame) { onFrame(frame); });
    host_.onConsoleLine([this](const LogLine& line) { onConsoleLine(line); });
    host_.onChatLine([this](const ChatLine& line) { onChatLine(line); });
}

// Standard output is never closed here, because ownsFile_ is false for "-". finish() sets file_ to
// null after closing, so a finished trace is not closed again.
SessionTrace::~SessionTrace() {
    if (file_ != nullptr && ownsFile_) {
        std::fclose(file_);
    }
}

// With no --trace path, file_ stays null; every writer checks for that, so only the plot and the
// summary are recorded. This returns false only when the file cannot be created.
bool SessionTrace::open() {
    if (options_.tracePath.empty()) {
        return true;
    }
    if (options_.tracePath == "-") {
        file_ = stdout;
        ownsFile_ = false;
        return true;
    }
    file_ = std::fopen(options_.tracePath.c_str(), "wb");
    if (file_ == nullptr) {
        host_.logError("--trace " + options_.tracePath + ": cannot create the file: " + std::strerror(errno));
        return false;
    }
    ownsFile_ = true;
    // A 64 KiB buffer, so rows reach the file in blocks. A write error may therefore show only at
    // the fflush in finish().
    std::setvbuf(file_, nullptr, _IOFBF, kTraceBuffer);
    return true;
}

// The name list keeps each plug-in once, however often it loads, but an event is added on every
// load.
void SessionTrace::pluginLoaded(const std::string& name) {
    if (std::find(pluginNames_.begin(), pluginNames_.end(), name) == pluginNames_.end()) {
        pluginNames_.push_back(name);
    }
    addEvent(host_.now(), "plugin", "plug-in loaded: " + name);
}

void SessionTrace::pluginUnloaded(const std::string& name) { addEvent(host_.now(), "plugin", "plug-in unloaded: " + name); }

// Only the first matching pattern counts, so a line that matches several --mark patterns is
// counted and recorded once.
void SessionTrace::onConsoleLine(const LogLine& line) {
    for (const std::regex& pattern : markPatterns_) {
        if (std::regex_search(line.text, pattern)) {
            ++markCount_;
            addEvent(line.time, "mark", line.text);
            return;
        }
    }
}

// chatLines_ counts every chat line for the summary, even with no trace open.
void SessionTrace::onChatLine(const ChatLine& line) {
    ++chatLines_;
    if (file_ != nullptr) {
        addEvent(line.time, "chat", line.sender + ": " + line.text);
    }
}

void SessionTrace::addEvent(double time, const std::string& kind, const std::string& text) {
    // Events feed two sinks: the plot marks (every kind except chat, and only with --plot) and the
    // pending text of the next trace row.
    if (options_.plot && kind != "chat") {
        plotMarks_.add(time, kind, text);
    }
    if (file_ == nullptr) {
        return;
    }
    if (!pendingEvents_.empty()) {
        pendingEvents_ += kEventSeparator;
    }
    pendingEvents_ += text;
    // Once the pending text passes 64 KiB, it is written at once as an events-only row instead of
    // waiting for the next frame.
    if (pendingEvents_.size() > kMaxPendingEvents) {
        writeRow(nullptr);
    }
}

// Columns are fixed once, at the first row or frame. A setting registered later gets no column,
// even if a glob would match it. A name that several patterns yield keeps the position of its
// first match.
void SessionTrace::startColumns() {
    columnsFixed_ = true;
    const std::vector<SettingInfo> settings = host_.settings();
    for (std::size_t i = 0; i < options_.watch.size(); ++i) {
        const std::string& pattern = options_.watch[i];
        std::vector<std::string> names;
        if (IsGlob(pattern)) {
            for (const SettingInfo& setting : settings) {
                if (fnmatch(pattern.c_str(), setting.name.c_str(), 0) == 0) {
                    names.push_back(setting.name);
                }
            }
        } else {
            names.push_back(pattern);
        }
        for (std::string& name : names) {
            if (std::find(watched_.begin(), watched_.end(), name) == watched_.end()) {
                watched_.push_back(std::move(name));
            }
        }
    }
    // The series names must follow the order onFrame builds each sample in: held and got for each
    // axis, then gravity, then the watched settings.
    if (options_.plot) {
        std::vector<std::string> names;
        for (const char* axis : kAxisNames) {
            names.push_back(std::string(axis) + "_held");
            names.push_back(std::string(axis) + "_got");
        }
        names.emplace_back("gravity");
        names.insert(names.end(), watched_.begin(), watched_.end());
        series_ = std::make_unique<SessionSeries>(std::move(names), kSeriesBuckets, 1.0 / kFramesPerSecond);
    }
    // The header follows writeRow's column order: the two times, held and got for each axis,
    // gravity, the watched names, and events last.
    if (file_ != nullptr) {
        std::string header = "host_time,game_time";
        for (const char* axis : kAxisNames) {
            header += std::string(",") + axis + "_held," + axis + "_got";
        }
        header += ",gravity";
        for (const std::string& name : watched_) {
            header += ',';
            AppendField(header, name);
        }
        header += ",events\n";
        write(header);
    }
}

bool SessionTrace::write(const std::string& text) {
    // After the first short fwrite, every later write is skipped and returns false. finish() then
    // reports the failure.
    if (file_ == nullptr || writeFailed_) {
        return false;
    }
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        writeFailed_ = true;
    }
    return !writeFailed_;
}

// A row for `frame`, or with only host_time and events when `frame` is null.
void SessionTrace::writeRow(const FrameInfo* frame) {
    // An events-only row can come before any frame, for example when pending events pass the size
    // limit, so the columns are fixed here too.
    if (!columnsFixed_) {
        startColumns();
    }
    row_.clear();
    AppendFixed(row_, frame != nullptr ? frame->hostTime : host_.now());
    row_ += ',';
    if (frame != nullptr) {
        AppendFixed(row_, frame->gameTime);
        for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
            row_ += ',';
            row_ += FormatNumber(AxisValue(frame->held, axis));
            row_ += ',';
            row_ += FormatNumber(AxisValue(frame->got, axis));
        }
        row_ += ',';
        row_ += FormatNumber(host_.gravity());
        for (const std::string& name : watched_) {
            row_ += ',';
            // A watched setting that does not exist at this frame leaves its field empty.
            if (const std::string* value = host_.settingValue(name)) {
                AppendField(row_, *value);
            }
        }
    } else {
        // Fills every frame field with commas. With two watched settings this appends
        // 2*kAxisCount+3 commas, which leaves game_time, each axis pair, gravity and both watched
        // fields empty before the events field.
        row_.append(2 * kAxisCount + 1 + watched_.size(), ',');
    }
    row_ += ',';
    AppendField(row_, pendingEvents_);
    row_ += '\n';
    pendingEvents_.clear();
    write(row_);
}

void SessionTrace::onFrame(const FrameInfo& frame) {
    // Frames where the car input did not run make no row. They only push out waiting events, so
    // those events are not held until the next game frame.
    if (!frame.carInputRan) {
        if (!pendingEvents_.empty()) {
            writeRow(nullptr);
        }
        return;
    }
    for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
        // axisUsed_ latches: once an axis is non-zero in held or got, it stays marked for the rest
        // of the run, even without a trace or a plot.
        axisUsed_[axis] = axisUsed_[axis] || AxisValue(frame.held, axis) != 0.0f || AxisValue(frame.got, axis) != 0.0f;
    }
    // Without a trace and a plot, only axisUsed_ is kept, and the columns are never fixed here.
    if (file_ == nullptr && !options_.plot) {
        return;
    }
    if (!columnsFixed_) {
        startColumns();
    }
    if (file_ != nullptr) {
        writeRow(&frame);
    }
    if (series_) {
        sample_.clear();
        for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
            sample_.push_back(AxisValue(frame.held, axis));
            sample_.push_back(AxisValue(frame.got, axis));
        }
        sample_.push_back(host_.gravity());
        for (const std::string& name : watched_) {
            const std::string* value = host_.settingValue(name);
            // A watched value that is missing or not a number is plotted as NaN. This keeps each
            // sample the same length as the series names.
            const auto number = value != nullptr ? ParseNumber(*value) : std::nullopt;
            sample_.push_back(number ? static_cast<float>(*number) : std::nanf(""));
        }
        series_->add(frame.hostTime, sample_);
    }
    // A plain watched name counts as found as soon as any frame sees it. Globs are settled in
    // finish().
    for (std::size_t i = 0; i < options_.watch.size(); ++i) {
        if (!patternMatched_[i] && !IsGlob(options_.watch[i]) && host_.settingValue(options_.watch[i]) != nullptr) {
            patternMatched_[i] = true;
        }
    }
}

// Meant to run at the end. It writes pending events, writes the header even when no frame ran,
// flushes, closes, then checks each --watch entry. Returns false when the trace could not be
// written or when any entry matched nothing.
bool SessionTrace::finish() {
    bool ok = true;
    if (file_ != nullptr) {
        if (!pendingEvents_.empty() || !columnsFixed_) {
            if (!columnsFixed_) {
                startColumns();
            }
            if (!pendingEvents_.empty()) {
                writeRow(nullptr);
            }
        }
        // fflush and ferror catch errors held in the stdio buffer that no fwrite reported.
        const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
        if (writeFailed_ || !flushed) {
            host_.logError("--trace " + options_.tracePath + ": cannot write the trace: " + std::strerror(errno));
            ok = false;
        }
        // A close error is logged only when nothing failed before, so one run logs at most one
        // write error for the trace.
        if (ownsFile_ && std::fclose(file_) != 0 && ok) {
            host_.logError("--trace " + options_.tracePath + ": cannot write the trace: " + std::strerror(errno));
            ok = false;
        }
        file_ = nullptr;
    }
    // A watched name counts as found when it named a setting at any time the host looked.
    const std::vector<SettingInfo> settings = host_.settings();
    // For each entry, the settings registered now are tried first, then the columns fixed earlier.
    // Only globs can match in the second loop, which catches settings that are gone by now. Plain
    // names also rely on the flags set in onFrame.
    for (std::size_t i = 0; i < options_.watch.size(); ++i) {
        const std::string& pattern = options_.watch[i];
        for (const SettingInfo& setting : settings) {
            if (patternMatched_[i]) {
                break;
            }
            patternMatched_[i] = IsGlob(pattern) ? fnmatch(pattern.c_str(), setting.name.c_str(), 0) == 0
                                                 : setting.name == pattern;
        }
        for (const std::string& column : watched_) {
            if (patternMatched_[i]) {
                break;
            }
            patternMatched_[i] = IsGlob(pattern) && fnmatch(pattern.c_str(), column.c_str(), 0) == 0;
        }
        if (!patternMatched_[i]) {
            host_.logError("--watch " + pattern + ": no setting of that name was registered in this run");
            ok = false;
        }
    }
    return ok;
}

// The frame counts come from the host's GameStats. Only the chat line and mark counts are kept by
// this object.
std::string SessionTrace::summary() const {
    const GameStats& stats = host_.stats();
    std::string text = "summary: " + std::to_string(stats.framesWithGame) + " frames simulated, " +
                       std::to_string(stats.framesInputChanged) + " with the input changed by a plug-in";
    std::string axes;
    for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
        // Only axes that a plug-in changed in some frame are listed, each as its name and frame
        // count. When there are none, the parentheses are left out.
        if (stats.framesAxisChanged[axis] > 0) {
            axes += (axes.empty() ? "" : ", ") + std::string(kAxisNames[axis]) + " " +
                    std::to_string(stats.framesAxisChanged[axis]);
        }
    }
    if (!axes.empty()) {
        text += " (" + axes + ")";
    }
    std::int64_t written = 0;
    std::int64_t writes = 0;
    // written counts settings with at least one plug-in write, and writes sums those writes. Two
    // settings with 3 and 0 writes give "1 setting written by plug-ins (3 writes)".
    for (const SettingInfo& setting : host_.settings()) {
        written += setting.pluginChanges > 0 ? 1 : 0;
        writes += setting.pluginChanges;
    }
    text += ", " + Plural(chatLines_, "chat line", "chat lines") + ", " +
            Plural(stats.actionsRun, "deferred action run", "deferred actions run") + ", " +
            Plural(written, "setting written by plug-ins", "settings written by plug-ins") + " (" +
            Plural(writes, "write", "writes") + "), " + Plural(stats.gravityChanges, "gravity change", "gravity changes") +
            ", " + Plural(markCount_, "mark", "marks");
    return text;
}

} // namespace varnex::app
