// SPDX-License-Identifier: MIT
// Writing the session report: the page is static HTML for what must read without scripts (the
// header, the settings table), and one JSON block that the page script turns into the plot and
// the log.
#include "SessionReport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "output/FileOutput.h"
#include "PlotStyle.h"
#include "ReportAssets.h"
#include "output/TextOutput.h"
#include "varnex/host/ValueText.h"

namespace varnex::app {

namespace {

std::int64_t FrameOf(double time) { return std::llround(time * kFramesPerSecond); }

// Every value of the page's data is written by the JSON library; only the brackets and the
// constant keys around the long arrays are written here, so that a series of a day's session is
// written a value at a time rather than built whole first.
void Put(std::string& out, const nlohmann::json& value) { out += ScriptJson(value); }

// A value as the page shows it: a float widened to double keeps its shortest float text (0.1,
// not 0.10000000149011612), which reads back as the same float.
nlohmann::json NumberValue(double value) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    const auto asFloat = static_cast<float>(value);
    if (static_cast<double>(asFloat) != value) {
        return value;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, asFloat);
    double shortest = value;
    std::from_chars(buffer, result.ptr, shortest);
    return shortest;
}

void JsonNumber(std::string& out, double value) { Put(out, NumberValue(value)); }

void JsonInt(std::string& out, std::int64_t value) { Put(out, value); }

// A series of a day's session is megabytes of text: `spill(out)` is called as it grows, so that
// it can be written out on the way.
void JsonSeries(std::string& out, const ChangeSeries& series, const char* role,
                const std::function<void(std::string&)>& spill) {
    out += "{\"name\":";
    Put(out, series.name);
    out += ",\"role\":";
    Put(out, role);
    out += ",\"f\":[";
    for (std::size_t i = 0; i < series.frames.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        JsonInt(out, series.frames[i]);
        spill(out);
    }
    out += "],\"v\":[";
    for (std::size_t i = 0; i < series.values.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        if (series.values[i]) {
            JsonNumber(out, *series.values[i]);
        } else {
            out += "null";
        }
        spill(out);
    }
    out += "]}";
}

bool Varies(const ChangeSeries& series) {
    for (const auto& value : series.values) {
        if (value && *value != 0.0) {
            return true;
        }
    }
    return false;
}

std::string Limit(bool has, float value) { return has ? FormatNumber(value) : std::string("none"); }

} // namespace

void ChangeSeries::add(std::int64_t frame, std::optional<double> value) {
    if (!values.empty() && values.back() == value) {
        return;
    }
    if (!frames.empty() && frames.back() == frame) {
        values.back() = value;
        return;
    }
    frames.push_back(frame);
    values.push_back(value);
}

SessionReport::SessionReport(Host& host, SessionTrace& trace) : host_(host), trace_(trace) {
    for (const char* axis : kAxisNames) {
        inputs_.push_back(ChangeSeries{std::string(axis) + "_held", {}, {}});
        inputs_.push_back(ChangeSeries{std::string(axis) + "_got", {}, {}});
    }
    gravity_.name = "gravity";
    listening_.push_back(host_.onFrame([this](const FrameInfo& frame) { onFrame(frame); }));
    listening_.push_back(host_.onConsoleLine([this](const LogLine& line) {
        const bool error = line.text.starts_with("error: ");
        lines_.push_back(Line{FrameOf(line.time), error ? 2 : 0, std::string_view(), texts_.add(line.text)});
    }));
    listening_.push_back(host_.onChatLine([this](const ChatLine& line) {
        lines_.push_back(Line{FrameOf(line.time), 1, texts_.add(line.sender), texts_.add(line.text)});
    }));
    trace_.onMark([this](const LogLine& line) { marks_.push_back(Mark{FrameOf(line.time), texts_.add(line.text), false}); });
    trace_.onPluginEvent(
        [this](double time, const std::string& text) { marks_.push_back(Mark{FrameOf(time), texts_.add(text), true}); });
}

void SessionReport::noteSetting(std::int64_t frame, std::size_t index, const SessionTrace::WatchedValue& value) {
    while (watched_.size() <= index) {
        const std::string& name = trace_.watched()[watched_.size()];
        watched_.push_back(Watched{ChangeSeries{name, {}, {}}, TextSeries{name, {}, {}}, true});
    }
    Watched& watched = watched_[index];
    if (value.text != nullptr) {
        watched.allNumbers = watched.allNumbers && value.number.has_value();
    }
    watched.numbers.add(frame, value.number);
    // Compared in place: the text is copied only when it changes.
    static const std::string kNone;
    const std::string& text = value.text != nullptr ? *value.text : kNone;
    if (watched.texts.values.empty() || watched.texts.values.back() != text) {
        watched.texts.frames.push_back(frame);
        watched.texts.values.push_back(text);
    }
}

std::string_view SessionReport::TextStore::add(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
        // A block is never filled past the capacity it was made with, so what it holds stays put.
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(kBlock, text.size()));
        bytes_ += blocks_.back().capacity();
    }
    std::string& block = blocks_.back();
    const std::size_t at = block.size();
    block.append(text);
    return std::string_view(block).substr(at, text.size());
}

std::size_t SessionReport::heldBytes() const {
    std::size_t bytes = texts_.bytes() + lines_.size() * sizeof(Line) + marks_.size() * sizeof(Mark);
    const auto points = [](const ChangeSeries& series) {
        return series.frames.size() * sizeof(std::int64_t) + series.values.size() * sizeof(std::optional<double>);
    };
    bytes += points(gravity_);
    for (const ChangeSeries& series : inputs_) {
        bytes += points(series);
    }
    for (const Watched& watched : watched_) {
        bytes += points(watched.numbers) + watched.texts.frames.size() * sizeof(std::int64_t);
        for (const std::string& text : watched.texts.values) {
            // A text past the string's own buffer has an allocation of its own.
            bytes += sizeof(std::string) + (text.capacity() > 15 ? text.capacity() + 1 : 0);
        }
    }
    return bytes;
}

std::size_t SessionReport::changePoints() const {
    std::size_t points = gravity_.frames.size();
    for (const ChangeSeries& series : inputs_) {
        points += series.frames.size();
    }
    for (const Watched& watched : watched_) {
        points += watched.numbers.frames.size() + watched.texts.frames.size();
    }
    return points;
}

void SessionReport::notePluginLoaded(const PluginInfo& plugin) {
    for (const SettingInfo& setting : host_.settings()) {
        if (setting.owner == plugin.id) {
            startValues_.push_back(StartValue{setting.name, setting.value, setting.changes});
        }
    }
}

void SessionReport::onFrame(const FrameInfo& frame) {
    if (!frame.carInputRan) {
        if (inGame_) {
            // No game event: every series has a gap until the next one.
            for (ChangeSeries& series : inputs_) {
                series.add(frame.frame, std::nullopt);
            }
            gravity_.add(frame.frame, std::nullopt);
            for (Watched& watched : watched_) {
                watched.numbers.add(frame.frame, std::nullopt);
            }
            inGame_ = false;
        }
        return;
    }
    // A change point is added only where a value moved: the trace says which frames may hold a
    // new value, and every series takes each value again after a gap.
    const bool resumed = !inGame_;
    inGame_ = true;
    if (firstFrame_ < 0) {
        firstFrame_ = frame.frame;
    }
    lastFrame_ = frame.frame;
    if (resumed || trace_.fixedChanged()) {
        const float* values = trace_.fixedValues();
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            inputs_[i].add(frame.frame, values[i]);
        }
        gravity_.add(frame.frame, values[inputs_.size()]);
    }
    // The trace has read the watched settings of this frame already (it listens first).
    if (resumed || trace_.watchedVersion() != watchedSeen_) {
        watchedSeen_ = trace_.watchedVersion();
        const std::vector<SessionTrace::WatchedValue>& values = trace_.watchedValues();
        for (std::size_t i = 0; i < values.size(); ++i) {
            noteSetting(frame.frame, i, values[i]);
        }
    }
}

namespace {

// A stream's buffer that appends to the page and lets it be written out as it grows.
class SpillBuffer : public std::streambuf {
public:
    SpillBuffer(std::string& page, const std::function<void(std::string&)>& spill) : page_(page), spill_(spill) {}

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            page_ += traits_type::to_char_type(c);
            spill_(page_);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        page_.append(text, static_cast<std::size_t>(count));
        spill_(page_);
        return count;
    }

private:
    std::string& page_;
    const std::function<void(std::string&)>& spill_;
};

} // namespace

namespace {

using Spill = std::function<void(std::string&)>;

// One panel of the page's plot: `range` is its fixed value axis, else it fits the values.
// `series` and the palette's `roles` they are drawn in, pair by pair.
void JsonPanel(std::string& data, bool& firstPanel, const std::string& title, const std::vector<const ChangeSeries*>& series,
               const std::vector<const char*>& roles, std::optional<std::pair<double, double>> range, const Spill& spill) {
    data += firstPanel ? "" : ",";
    firstPanel = false;
    data += "{\"title\":";
    Put(data, title);
    if (range) {
        data += ",\"min\":";
        JsonNumber(data, range->first);
        data += ",\"max\":";
        JsonNumber(data, range->second);
    }
    data += ",\"series\":[";
    for (std::size_t i = 0; i < series.size(); ++i) {
        data += i > 0 ? "," : "";
        JsonSeries(data, *series[i], roles.at(i), spill);
    }
    data += "]}";
}

void JsonTexts(std::string& data, bool& firstText, const TextSeries& series, const Spill& spill) {
    data += firstText ? "{\"name\":" : ",{\"name\":";
    firstText = false;
    Put(data, series.name);
    data += ",\"f\":[";
    for (std::size_t j = 0; j < series.frames.size(); ++j) {
        data += j > 0 ? "," : "";
        JsonInt(data, series.frames[j]);
        spill(data);
    }
    data += "],\"v\":[";
    for (std::size_t j = 0; j < series.values.size(); ++j) {
        data += j > 0 ? "," : "";
        Put(data, series.values[j]);
        spill(data);
    }
    data += "]}";
}

std::string PageTitle(const ReportHeader& header) {
    std::vector<std::string> names;
    for (const PluginInfo& plugin : header.plugins) {
        names.push_back(plugin.displayName.empty() ? plugin.name : plugin.displayName);
    }
    return SessionTitle(names);
}

void RenderHead(const ReportHeader& header, std::string& page) {
    const std::string title = PageTitle(header);
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
            "script-src 'unsafe-inline'; img-src data:\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" + HtmlText(title) + "</title>\n";
    page += "<style>\n";
    page += kReportStyle;
    page += "</style>\n</head>\n<body>\n<header>\n<h1>" + HtmlText(title) + "</h1>\n<dl>\n";
    page += "<dt>command</dt><dd><code id=\"command\">" + HtmlText(header.commandLine) + "</code></dd>\n";
    page += "<dt>seed</dt><dd><code id=\"seed\">" + std::to_string(header.seed) + "</code></dd>\n";
    page += "<dt>plug-ins</dt><dd id=\"plugins\">";
    if (header.plugins.empty()) {
        page += "none";
    }
    for (std::size_t i = 0; i < header.plugins.size(); ++i) {
        const PluginInfo& plugin = header.plugins[i];
        page += (i > 0 ? ", " : "") + std::string("<span class=\"plugin\">") + HtmlText(plugin.displayName) + " " +
                HtmlText(plugin.version) + " <span class=\"mono\">(" + HtmlText(plugin.name) + ")</span></span>";
    }
    page += "</dd>\n</dl>\n<p class=\"summary mono\" id=\"summary\">" + HtmlText(header.summary) + "</p>\n</header>\n";
}

void RenderPlotSection(const SessionReport::PictureWriter& staticPlot, std::string& page, const Spill& spill) {
    page += "<section id=\"plot-section\">\n<h2>Plot</h2>\n<p class=\"view\"><span id=\"view-label\"></span> <button type=\"button\" id=\"whole-run\" "
            "hidden>whole run</button></p>\n<div class=\"plot-row\">\n<div id=\"plot\">";
    // The picture shown where scripts do not run, drawn into the page as it is made rather than
    // held whole. Where they do, the browser keeps it as text instead of building and laying out
    // thousands of elements that the script replaces at once.
    if (staticPlot) {
        page += "<noscript>";
        spill(page);
        SpillBuffer buffer(page, spill);
        std::ostream picture(&buffer);
        staticPlot(picture);
        page += "</noscript>";
    } else {
        page += "<p>The plot is drawn by the page's script.</p>";
    }
    spill(page);
    page += "</div>\n<div id=\"readout\" aria-live=\"polite\"><p>Move the pointer over the plot to read every value at that "
            "frame. Drag sideways to zoom to a span; double-click (or the whole run button) shows the whole run.</p></div>\n</div>\n</section>\n";
}

void RenderLogSection(std::string& page) {
    page += "<section id=\"log-section\">\n<h2>Console log and chat</h2>\n<div class=\"controls\">"
            "<input type=\"search\" id=\"log-filter\" placeholder=\"filter by text\" aria-label=\"filter the log by text\">"
            "<span id=\"log-sources\"></span><span id=\"log-count\"></span></div>\n"
            "<div class=\"log-box\"><div class=\"log\" role=\"table\"><div class=\"head\" role=\"row\"><span>time</span> "
            "<span>source</span> <span>text</span></div><div id=\"log-body\"></div></div></div>\n</section>\n";
}

} // namespace

void SessionReport::renderTo(const ReportHeader& header, const PictureWriter& staticPlot, std::string& out,
                             const std::function<void(std::string&)>& spill) const {
    std::string& page = out;
    RenderHead(header, page);
    RenderPlotSection(staticPlot, page, spill);
    RenderLogSection(page);
    renderSettings(page);
    page += "<script type=\"application/json\" id=\"session-data\">";
    spill(page);
    renderData(page, spill);
    page += "</script>\n<script>\n";
    page += kReportScript;
    page += "</script>\n</body>\n</html>\n";
}

void SessionReport::renderSettings(std::string& page) const {
    page += "<section id=\"settings-section\">\n<h2>Settings at the end of the run</h2>\n";
    page += "<table class=\"settings\" id=\"settings\"><thead><tr><th>name</th><th>value</th><th>default</th><th>min</th>"
            "<th>max</th><th>description</th><th>changed by the run</th></tr></thead><tbody>\n";
    for (const SettingInfo& setting : host_.settings()) {
        if (setting.owner == kHostId) {
            continue;
        }
        // Changed: the run set it (even when it ended where it started); a setting first seen at the
        // end counts as changed when it is off its default.
        const StartValue* start = nullptr;
        for (const StartValue& candidate : startValues_) {
            if (candidate.name == setting.name) {
                start = &candidate;
            }
        }
        const bool changed = start != nullptr ? setting.changes > start->changes : setting.value != setting.defaultValue;
        // Each cell names its column too: a narrow window shows a row as a card of labelled lines.
        page += "<tr data-name=\"" + HtmlText(setting.name) + "\"><td class=\"mono\" data-label=\"name\">" + HtmlText(setting.name) +
                "</td><td class=\"mono" + (changed ? " changed" : "") + "\" data-label=\"value\">" + HtmlText(setting.value) +
                "</td><td class=\"mono\" data-label=\"default\">" + HtmlText(setting.defaultValue) + "</td><td data-label=\"min\">" +
                Limit(setting.hasMin, setting.min) + "</td><td data-label=\"max\">" + Limit(setting.hasMax, setting.max) +
                "</td><td data-label=\"description\">" + HtmlText(setting.description) + "</td><td data-label=\"changed by the run\">" +
                (changed ? "yes" : "no") + "</td></tr>\n";
    }
    page += "</tbody></table>\n</section>\n";
}

// The session's data, written where the page holds it.
void SessionReport::renderData(std::string& data, const std::function<void(std::string&)>& spill) const {
    const std::int64_t first = firstFrame_ < 0 ? 0 : firstFrame_;
    const std::int64_t last = lastFrame_ < 0 ? 0 : lastFrame_;
    // The short fields first, written whole; the long arrays follow, opened in the same object.
    std::string head = ScriptJson({{"fps", kFramesPerSecond}, {"startFrame", first}, {"endFrame", last}});
    head.pop_back();
    data += head;
    data += ",\"palette\":" + PaletteJson();
    data += ",\"legend\":" + LegendJson();
    data += ",\"panels\":[";
    renderPanels(data, spill);
    data += "],\"texts\":[";
    bool firstText = true;
    for (const Watched& watched : watched_) {
        if (!watched.allNumbers) {
            JsonTexts(data, firstText, watched.texts, spill);
        }
    }
    data += "],\"marks\":[";
    for (std::size_t i = 0; i < marks_.size(); ++i) {
        data += i > 0 ? "," : "";
        Put(data, {{"f", marks_[i].frame},
                   {"kind", marks_[i].plugin ? kPluginStroke.role : kMarkStroke.role},
                   {"text", std::string(marks_[i].text)}});
        spill(data);
    }
    data += "],\"log\":[";
    renderLog(data, spill);
    data += "]}";
}

void SessionReport::renderPanels(std::string& data, const std::function<void(std::string&)>& spill) const {
    bool firstPanel = true;
    for (std::size_t axis = 0; axis < static_cast<std::size_t>(kAxisCount); ++axis) {
        if (Varies(inputs_[2 * axis]) || Varies(inputs_[2 * axis + 1])) {
            JsonPanel(data, firstPanel, kAxisNames[axis], {&inputs_[2 * axis], &inputs_[2 * axis + 1]},
                      {kHeldStroke.role, kGotStroke.role}, std::pair{-1.0, 1.0}, spill);
        }
    }
    for (const Watched& watched : watched_) {
        if (watched.allNumbers) {
            // Fitted to the values the run had, as in the SVG and PNG plot (the page fits it).
            JsonPanel(data, firstPanel, watched.numbers.name, {&watched.numbers}, {kSettingStroke.role}, std::nullopt, spill);
        }
    }
    JsonPanel(data, firstPanel, "gravity", {&gravity_}, {kGravityStroke.role}, std::nullopt, spill);
}

void SessionReport::renderLog(std::string& data, const std::function<void(std::string&)>& spill) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        data += i > 0 ? "," : "";
        Put(data, nlohmann::json::array({line.frame, line.kind, std::string(line.sender), std::string(line.text)}));
        spill(data);
    }
}

SessionReport::~SessionReport() = default;

bool SessionReport::open(const std::string& path, std::string& error) {
    if (path == "-") {
        file_ = stdout;
        return true;
    }
    // The page is written at the end, whole or not at all; here the path is only checked.
    error = OutputProblem(path);
    path_ = path;
    return error.empty();
}

bool SessionReport::write(const ReportHeader& header, const PictureWriter& staticPlot, std::string& error) {
    OutputFile output;
    if (file_ == nullptr && !path_.empty()) {
        if (!output.open(path_)) {
            error = output.reason();
            return false;
        }
        file_ = output.stream();
        ownsFile_ = true;
    }
    if (file_ == nullptr) {
        error = "the report was not opened";
        return false;
    }
    // Written as it is made, a chunk at a time: the page of a long session is megabytes, and
    // holding all of it at once would add that much to the run's peak memory.
    constexpr std::size_t kChunk = 1 << 16;
    errno = 0;
    bool ok = true;
    std::string chunk;
    chunk.reserve(2 * kChunk);
    const auto flush = [&](std::string& text) {
        if (ok && !text.empty()) {
            ok = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
        }
        text.clear();
    };
    renderTo(header, staticPlot, chunk, [&](std::string& text) {
        if (text.size() >= kChunk) {
            flush(text);
        }
    });
    flush(chunk);
    if (ownsFile_) {
        file_ = nullptr;
        ownsFile_ = false;
        if (!ok) {
            error = std::strerror(errno != 0 ? errno : EIO);
            return false; // the half-written page goes with `output`
        }
        if (!output.commit()) {
            error = output.reason();
            return false;
        }
        return true;
    }
    ok = std::fflush(file_) == 0 && ok;
    if (!ok) {
        error = std::strerror(errno != 0 ? errno : EIO);
    }
    return ok;
}

} // namespace varnex::app
