// SPDX-License-Identifier: MIT
// Recording a session for the trace, the plot and the summary.
#include "SessionTrace.h"

#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <re2/re2.h>

#include "output/TextOutput.h"
#include "varnex/host/ValueText.h"

namespace varnex::app {

namespace {

// Pending events beyond this many bytes get a row of their own at once, so that a long stretch
// of lines between two frames cannot pile up.
constexpr std::size_t kMaxPendingEvents = 64 * 1024;
// Buckets of the plot's series and marks kept for the plot.
constexpr std::size_t kSeriesBuckets = 4096;
constexpr std::size_t kPlotMarks = 2048;
// Output buffer of the trace file.
constexpr std::size_t kTraceBuffer = 1 << 16;

constexpr const char* kEventSeparator = " | ";

bool IsGlob(const std::string& pattern) { return pattern.find_first_of("*?[") != std::string::npos; }

// "00" to "99", two digits at a time.
constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// `units` ten-thousandths as "[-]I.FFFF".
void AppendTenThousandths(std::string& row, bool negative, std::uint64_t units) {
    char buffer[32];
    char* end = buffer + sizeof buffer;
    char* at = end;
    std::uint64_t whole = units / 10000;
    const auto fraction = static_cast<unsigned>(units % 10000);
    at -= 4;
    std::memcpy(at, kDigitPairs + 2 * (fraction / 100), 2);
    std::memcpy(at + 2, kDigitPairs + 2 * (fraction % 100), 2);
    *--at = '.';
    while (whole >= 100) {
        at -= 2;
        std::memcpy(at, kDigitPairs + 2 * (whole % 100), 2);
        whole /= 100;
    }
    if (whole >= 10) {
        at -= 2;
        std::memcpy(at, kDigitPairs + 2 * whole, 2);
    } else {
        *--at = static_cast<char>('0' + whole);
    }
    if (negative) {
        *--at = '-';
    }
    row.append(at, end);
}

// Four decimals, as printf's "%.4f" writes them, for any value: the general conversion is slow,
// and the trace writes two such columns on every frame.
void AppendFixed(std::string& row, double value) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    row.append(buffer, result.ptr);
}

// The same for a value that came from a float (the game clock): times 10,000 it is exact in a
// double (24 bits of the float and 14 of the factor), so rounding that to an integer, ties to
// even, rounds the value itself as printf does.
void AppendFixedFromFloat(std::string& row, double value) {
    const double scaled = value * 10000.0;
    if (!(std::fabs(scaled) < 1e18) || static_cast<double>(static_cast<float>(value)) != value) {
        AppendFixed(row, value);
        return;
    }
    const double rounded = std::nearbyint(scaled);
    AppendTenThousandths(row, std::signbit(value), static_cast<std::uint64_t>(std::fabs(rounded)));
}

// The host clock of frame `frame`, frame / 120 seconds, to four decimals from the frame number
// itself. The fraction is k / 120 for a whole k, which is never halfway between two
// ten-thousandths, so this gives what printf gives for the clock's double.
void AppendFrameTime(std::string& row, std::int64_t frame) {
    if (frame < 0) {
        AppendFixed(row, static_cast<double>(frame) / kFramesPerSecond);
        return;
    }
    const auto frames = static_cast<std::uint64_t>(frame);
    const std::uint64_t perSecond = kFramesPerSecond;
    const std::uint64_t rest = frames % perSecond;
    // rest / 120 in ten-thousandths, rounded to nearest: (rest * 10000 + 60) / 120.
    const std::uint64_t fraction = (rest * 10000 + perSecond / 2) / perSecond;
    AppendTenThousandths(row, false, frames / perSecond * 10000 + fraction);
}

std::string Plural(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

namespace {

// A mark's compiled pattern: RE2 on bytes taken as UTF-8, errors returned rather than logged.
std::unique_ptr<re2::RE2> CompileMark(const std::string& pattern) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    return std::make_unique<re2::RE2>(pattern, options);
}

} // namespace

std::string CheckMarkPattern(const std::string& pattern) {
    const auto compiled = CompileMark(pattern);
    return compiled->ok() ? std::string() : "not a regular expression RE2 takes: " + compiled->error();
}

SessionTrace::SessionTrace(Host& host, TraceOptions options)
    : host_(host), options_(std::move(options)), patternMatched_(options_.watch.size(), false), plotMarks_(kPlotMarks) {
    for (const std::string& pattern : options_.marks) {
        auto compiled = CompileMark(pattern);
        if (!compiled->ok()) {
            throw std::invalid_argument("--mark " + pattern + ": " + CheckMarkPattern(pattern));
        }
        markPatterns_.push_back(std::move(compiled));
    }
    listening_.push_back(host_.onFrame([this](const FrameInfo& frame) { onFrame(frame); }));
    listening_.push_back(host_.onConsoleLine([this](const LogLine& line) { onConsoleLine(line); }));
    listening_.push_back(host_.onChatLine([this](const ChatLine& line) { onChatLine(line); }));
}

// A trace that was not finished is dropped with output_: no cut-off file is left.
SessionTrace::~SessionTrace() = default;

bool SessionTrace::open() {
    if (options_.tracePath.empty()) {
        return true;
    }
    if (options_.tracePath == "-") {
        file_ = stdout;
        ownsFile_ = false;
        return true;
    }
    if (!output_.open(options_.tracePath)) {
        host_.logError("--trace " + options_.tracePath + ": cannot create the file: " + output_.reason());
        return false;
    }
    file_ = output_.stream();
    ownsFile_ = true;
    std::setvbuf(file_, nullptr, _IOFBF, kTraceBuffer);
    return true;
}

std::string SessionTrace::addWatch(const std::string& pattern, const std::string& origin) {
    // Asking again (a script run twice) is no change, and a run that records nothing has
    // nothing to show it in.
    if (std::find(options_.watch.begin(), options_.watch.end(), pattern) != options_.watch.end() ||
        (columnsFixed_ && file_ == nullptr && !options_.plot)) {
        return {};
    }
    if (columnsFixed_) {
        return "the watched settings are fixed at the first game frame; watch " + pattern + " before the game starts";
    }
    options_.watch.push_back(pattern);
    patternMatched_.push_back(false);
    patternOrigin_.resize(options_.watch.size() - 1);
    patternOrigin_.push_back(origin);
    return {};
}

std::string SessionTrace::addMark(const std::string& pattern) {
    if (std::string problem = CheckMarkPattern(pattern); !problem.empty()) {
        return problem;
    }
    if (std::find(options_.marks.begin(), options_.marks.end(), pattern) == options_.marks.end()) {
        options_.marks.push_back(pattern);
        markPatterns_.push_back(CompileMark(pattern));
    }
    return {};
}

bool SessionTrace::isMark(const std::string& text) const {
    const std::size_t scanned = std::min(text.size(), kMarkScanBytes);
    const re2::StringPiece scannedText(text.data(), scanned);
    return std::any_of(markPatterns_.begin(), markPatterns_.end(),
                       [&](const std::unique_ptr<re2::RE2>& pattern) { return re2::RE2::PartialMatch(scannedText, *pattern); });
}

void SessionTrace::pluginLoaded(const std::string& name) {
    if (std::find(pluginNames_.begin(), pluginNames_.end(), name) == pluginNames_.end()) {
        pluginNames_.push_back(name);
        std::string title = name;
        for (const PluginInfo& plugin : host_.plugins()) {
            if (plugin.name == name && !plugin.displayName.empty()) {
                title = plugin.displayName;
            }
        }
        pluginTitles_.push_back(title);
    }
    pluginEvent("plug-in loaded: " + name);
}

void SessionTrace::pluginUnloaded(const std::string& name) { pluginEvent("plug-in unloaded: " + name); }

void SessionTrace::pluginEvent(const std::string& text) {
    const double now = host_.now();
    addEvent(now, "plugin", text);
    for (const auto& listener : pluginListeners_) {
        listener(now, text);
    }
}

void SessionTrace::onConsoleLine(const LogLine& line) {
    if (markPatterns_.empty()) {
        return;
    }
    const std::size_t scanned = std::min(line.text.size(), kMarkScanBytes);
    const re2::StringPiece text(line.text.data(), scanned);
    for (const auto& pattern : markPatterns_) {
        if (re2::RE2::PartialMatch(text, *pattern)) {
            ++markCount_;
            addEvent(line.time, "mark", line.text);
            for (const auto& listener : markListeners_) {
                listener(line);
            }
            return;
        }
    }
}

void SessionTrace::onChatLine(const ChatLine& line) {
    ++chatLines_;
    if (file_ != nullptr) {
        addEvent(line.time, "chat", line.sender + ": " + line.text);
    }
}

void SessionTrace::addEvent(double time, const std::string& kind, const std::string& text) {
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
    if (pendingEvents_.size() > kMaxPendingEvents) {
        writeRow(nullptr);
    }
}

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
    if (file_ != nullptr) {
        std::string header = "host_time,game_time";
        for (const char* axis : kAxisNames) {
            header += std::string(",") + axis + "_held," + axis + "_got";
        }
        header += ",gravity";
        for (const std::string& name : watched_) {
            header += ',';
            AppendCsvField(header, name);
        }
        header += ",events\n";
        write(header);
    }
}

bool SessionTrace::write(const std::string& text) {
    if (file_ == nullptr || writeFailed_) {
        return false;
    }
    chunk_ += text;
    if (chunk_.size() >= kTraceBuffer) {
        flushChunk();
    }
    return !writeFailed_;
}

void SessionTrace::flushChunk() {
    if (file_ != nullptr && !writeFailed_ && !chunk_.empty() &&
        std::fwrite(chunk_.data(), 1, chunk_.size(), file_) != chunk_.size()) {
        writeFailed_ = true;
        writeError_ = errno;
    }
    chunk_.clear();
}

// A row for `frame`, or with only host_time and events when `frame` is null.
void SessionTrace::writeRow(const FrameInfo* frame) {
    if (!columnsFixed_) {
        startColumns();
    }
    // Rows go straight into the chunk that is written out every 64 KiB: one copy, no call per row.
    if (file_ == nullptr || writeFailed_) {
        pendingEvents_.clear();
        return;
    }
    std::string& row = chunk_;
    AppendFrameTime(row, frame != nullptr ? frame->frame : host_.frame());
    row += ',';
    if (frame != nullptr) {
        AppendFixedFromFloat(row, frame->gameTime);
        // The columns from throttle_held to the last watched setting are made again only when
        // one of their values changed: most frames repeat the row before.
        std::uint32_t bits[kFixedSeries];
        std::memcpy(bits, fixedValues_, sizeof bits);
        if (!middleValid_ || middleWatched_ != watchedVersion_ || std::memcmp(bits, middleBits_, sizeof bits) != 0) {
            middle_.clear();
            for (const float value : fixedValues_) {
                middle_ += ',';
                middle_ += FormatNumber(value);
            }
            for (const WatchedValue& value : watchedValues_) {
                middle_ += ',';
                if (value.text != nullptr) {
                    AppendCsvField(middle_, *value.text);
                }
            }
            std::memcpy(middleBits_, bits, sizeof bits);
            middleValid_ = true;
            middleWatched_ = watchedVersion_;
        }
        row += middle_;
    } else {
        row.append(2 * kAxisCount + 1 + watched_.size(), ',');
    }
    row += ',';
    if (!pendingEvents_.empty()) {
        AppendCsvField(row, pendingEvents_);
        pendingEvents_.clear();
    }
    row += '\n';
    if (chunk_.size() >= kTraceBuffer) {
        flushChunk();
    }
}

void SessionTrace::readWatched() {
    bool changed = false;
    if (watchedValues_.size() != watched_.size()) {
        watchedValues_.resize(watched_.size());
        parsedTexts_.resize(watched_.size());
        changed = true;
    }
    for (std::size_t i = 0; i < watched_.size(); ++i) {
        WatchedValue& value = watchedValues_[i];
        const std::string* text = host_.settingValue(watched_[i]);
        if (text == nullptr) {
            changed = changed || value.text != nullptr;
            value = WatchedValue{};
            continue;
        }
        // Parsed again only when the text changed (or the setting appeared).
        if (value.text == nullptr || *text != parsedTexts_[i]) {
            parsedTexts_[i] = *text;
            value.number = ParseNumber(*text);
            changed = true;
        }
        // NaN equals nothing, not even itself: a value that reads as NaN counts as new each frame.
        changed = changed || (value.number && std::isnan(*value.number));
        value.text = text;
    }
    if (changed) {
        ++watchedVersion_;
    }
}

// The shown car's input and the gravity of this frame, and whether any differs from the frame
// before.
void SessionTrace::readFixed(const FrameInfo& frame) {
    static const CarFrame kNoCar{};
    const auto index = static_cast<std::size_t>(options_.car);
    const CarFrame& car = index < frame.cars.size() ? frame.cars[index] : kNoCar;
    const float values[kFixedSeries] = {car.held.throttle, car.got.throttle, car.held.steer, car.got.steer,
                                        car.held.pitch,    car.got.pitch,    car.held.yaw,   car.got.yaw,
                                        car.held.roll,     car.got.roll,     host_.gravity()};
    bool nan = false;
    for (const float value : values) {
        nan = nan || std::isnan(value);
    }
    fixedChanged_ = !fixedSeen_ || nan || std::memcmp(values, fixedValues_, sizeof values) != 0;
    if (!fixedChanged_) {
        return;
    }
    fixedSeen_ = true;
    std::memcpy(fixedValues_, values, sizeof values);
    for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
        axisUsed_[axis] = axisUsed_[axis] || values[2 * axis] != 0.0f || values[2 * axis + 1] != 0.0f;
    }
}

void SessionTrace::onFrame(const FrameInfo& frame) {
    if (!frame.carInputRan) {
        if (!pendingEvents_.empty()) {
            writeRow(nullptr);
        }
        return;
    }
    readFixed(frame);
    if (file_ == nullptr && !options_.plot) {
        return;
    }
    if (!columnsFixed_) {
        startColumns();
    }
    readWatched();
    if (file_ != nullptr) {
        writeRow(&frame);
    }
    if (series_) {
        sample_.assign(std::begin(fixedValues_), std::end(fixedValues_));
        for (const WatchedValue& value : watchedValues_) {
            sample_.push_back(value.number ? static_cast<float>(*value.number) : std::nanf(""));
        }
        series_->add(frame.hostTime, sample_);
    }
    for (std::size_t i = 0; i < options_.watch.size(); ++i) {
        if (!patternMatched_[i] && !IsGlob(options_.watch[i]) && host_.settingValue(options_.watch[i]) != nullptr) {
            patternMatched_[i] = true;
        }
    }
}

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
        flushChunk();
        if (ownsFile_) {
            // The file is put in place whole, or not at all.
            if (writeFailed_ || !output_.commit()) {
                host_.logError("--trace " + options_.tracePath + ": cannot write the trace: " +
                               (writeFailed_ ? std::string(std::strerror(writeError_ != 0 ? writeError_ : EIO))
                                             : output_.reason()));
                output_.abandon();
                ok = false;
            }
        } else if (writeFailed_ || std::fflush(file_) != 0 || std::ferror(file_) != 0) {
            host_.logError("--trace " + options_.tracePath + ": cannot write the trace: " + std::strerror(errno));
            ok = false;
        }
        file_ = nullptr;
    }
    // A watched name counts as found when it named a setting at any time the host looked.
    const std::vector<SettingInfo> settings = host_.settings();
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
            const std::string why = ": no setting of that name was registered in this run";
            if (i < patternOrigin_.size() && !patternOrigin_[i].empty()) {
                host_.logError(patternOrigin_[i], "watch " + pattern + why);
            } else {
                host_.logError("--watch " + pattern + why);
            }
            ok = false;
        }
    }
    return ok;
}

std::string SessionTrace::summary() const {
    const GameStats& stats = host_.stats();
    std::string text = "summary: " + std::to_string(stats.framesWithGame) + " frames simulated, " +
                       std::to_string(stats.framesInputChanged) + " with the input changed by a plug-in";
    std::string axes;
    for (std::size_t axis = 0; axis < kAxisCount; ++axis) {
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
