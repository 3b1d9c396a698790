// Recording a session for the trace, the plot and the summary.
#include "SessionTrace.h"

#include <cstdio>
#include <fstream>

namespace varnex::app {

namespace {

// The plug-in announces each auto air roll randomization with this notice.
constexpr std::string_view kRandomizationNotice = "Random Auto Air Roll:";
constexpr const char* kAutoAirRollSetting = "aerilo_auto_air_roll";

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string Fixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

} // namespace

SessionTrace::SessionTrace(Host& host, bool keepRows) : host_(host), keepRows_(keepRows), lastGravity_(host.gravity()) {
    host_.onFrame([this](const FrameInfo& frame) { onFrame(frame); });
    host_.onConsoleLine([this](const LogLine& line) { onLine(line.text); });
}

void SessionTrace::addEvent(std::string kind, std::string text) {
    if (keepRows_) {
        marks_.push_back(TraceMark{host_.now(), std::move(kind), text});
    }
    pendingEvent_ += (pendingEvent_.empty() ? "" : "; ") + text;
}

void SessionTrace::onLine(const std::string& text) {
    if (text.compare(0, kRandomizationNotice.size(), kRandomizationNotice) == 0) {
        ++randomizations_;
        addEvent("randomization", "auto air roll randomized to " + text.substr(kRandomizationNotice.size()));
    }
}

void SessionTrace::onFrame(const FrameInfo& frame) {
    const float gravity = host_.gravity();
    if (gravity != lastGravity_) {
        addEvent("gravity", "gravity " + Fixed(gravity, 0));
        lastGravity_ = gravity;
    }
    if (frame.game == GameKind::None || !keepRows_) {
        return;
    }
    TraceRow row;
    row.hostTime = frame.hostTime;
    row.gameTime = frame.gameTime;
    row.playerRoll = frame.held.roll;
    row.carRoll = frame.got.roll;
    const auto setting = host_.setting(kAutoAirRollSetting);
    row.autoAirRoll = setting ? std::strtof(setting->value.c_str(), nullptr) : 0.0f;
    row.gravity = gravity;
    row.event = std::move(pendingEvent_);
    pendingEvent_.clear();
    rows_.push_back(std::move(row));
}

std::string SessionTrace::summary() const {
    const GameStats& stats = host_.stats();
    return "summary: " + std::to_string(stats.framesWithGame) + " frames simulated, " +
           std::to_string(stats.framesRollChanged) + " with the roll injected, " + std::to_string(randomizations_) +
           " auto air roll randomizations, " + std::to_string(stats.gravityChanges) + " gravity changes";
}

bool SessionTrace::writeCsv(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        host_.logError(path + ": cannot write the trace");
        return false;
    }
    out << "host_time,game_time,player_roll,car_roll,aerilo_auto_air_roll,gravity,event\n";
    for (const TraceRow& row : rows_) {
        out << Fixed(row.hostTime, 4) << ',' << Fixed(row.gameTime, 4) << ',' << Fixed(row.playerRoll, 4) << ','
            << Fixed(row.carRoll, 4) << ',' << Fixed(row.autoAirRoll, 4) << ',' << Fixed(row.gravity, 0) << ','
            << CsvField(row.event) << '\n';
    }
    if (!pendingEvent_.empty()) {
        out << Fixed(host_.now(), 4) << ",,,,,," << CsvField(pendingEvent_) << '\n';
    }
    out.flush();
    if (!out) {
        host_.logError(path + ": cannot write the trace");
        return false;
    }
    return true;
}

} // namespace varnex::app
