// The game commands: plug-ins (load, unload, reload, list), starting and leaving a game event,
// running the clock, and the player's held input; and how a plug-in name is found and loaded.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Application.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace varnex::app {

namespace {

// Frames a `wait` runs between looks at the stop signal: one, so a stop lands on the next frame.
constexpr std::int64_t kFramesBetweenStopChecks = 1;

} // namespace

// Rounds the seconds to a whole count of frames and steps the host one frame at a time, asking
// quitRequested() before each, so a stop ends the wait after the frame under way and the frames
// left are dropped.
void Application::runWait(double seconds) {
    // Written as a negated comparison so that NaN, zero and negative times all return at once.
    if (!(seconds > 0.0)) {
        return;
    }
    std::int64_t frames = std::llround(seconds * kFramesPerSecond);
    while (frames > 0 && !quitRequested()) {
        const std::int64_t chunk = std::min(frames, kFramesBetweenStopChecks);
        host_.step(chunk);
        frames -= chunk;
    }
}

// A word holding '/' is used as a path as given, unchecked. Otherwise ".so" is added unless
// present, and the first folder in pluginDirs holding a regular file of that name wins. A folder
// that cannot be examined is skipped, since the error_code overload reports instead of throwing.
std::optional<std::string> Application::resolvePlugin(const std::string& nameOrPath) const {
    if (nameOrPath.find('/') != std::string::npos) {
        return nameOrPath;
    }
    const std::string file = nameOrPath.ends_with(".so") ? nameOrPath : nameOrPath + ".so";
    for (const std::string& dir : options_.pluginDirs) {
        std::error_code error;
        const std::string candidate = dir + "/" + file;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool Application::loadPlugin(const std::string& nameOrPath) {
    const auto path = resolvePlugin(nameOrPath);
    if (!path) {
        std::string places;
        // The folders searched, joined by ", " for the error line; with none configured the line
        // says "any plug-in folder".
        for (const std::string& dir : options_.pluginDirs) {
            places += (places.empty() ? "" : ", ") + dir;
        }
        const std::string file = nameOrPath.ends_with(".so") ? nameOrPath : nameOrPath + ".so";
        host_.logError("plugin load " + QuoteWord(nameOrPath) + ": no " + file + " in " +
                       (places.empty() ? std::string("any plug-in folder") : places));
        return false;
    }
    const auto id = host_.loadPlugin(*path);
    if (id) {
        trace_->pluginLoaded(host_.pluginName(*id));
        // The new plug-in's info is found by its id and recorded for this run, and for the report
        // when one is being written.
        for (const PluginInfo& plugin : host_.plugins()) {
            if (plugin.id == *id) {
                loadedPlugins_.push_back(plugin);
                if (report_) {
                    report_->notePluginLoaded(plugin);
                }
            }
        }
    }
    return id.has_value();
}

bool Application::commandPlugin(const Words& w, const std::string& origin) {
    const std::string verb = w.size() > 1 ? w[1] : "";
    // `plugin list` takes no further word; every other verb needs exactly one (the name or path),
    // and an unknown verb with three words is a usage error.
    if (verb == "list" && w.size() == 2) {
        for (const PluginInfo& plugin : host_.plugins()) {
            host_.log(plugin.name + " (" + plugin.displayName + " " + plugin.version + ") " + plugin.path);
        }
        return true;
    }
    if (w.size() != 3) {
        return usageError(origin, "plugin");
    }
    if (verb == "load") {
        return loadPlugin(w[2]);
    }
    if (verb == "unload" || verb == "reload") {
        // The path is taken before unloading so that reload can load the same file again; if
        // several loaded plug-ins share the name, the last one listed gives it.
        std::string path;
        for (const PluginInfo& plugin : host_.plugins()) {
            if (plugin.name == w[2]) {
                path = plugin.path;
            }
        }
        if (path.empty()) {
            host_.logError(origin, "plugin " + verb + ": no plug-in named " + QuoteWord(w[2]) + " is loaded");
            return false;
        }
        if (!host_.unloadPlugin(w[2])) {
            return false;
        }
        trace_->pluginUnloaded(w[2]);
        // Unload succeeds once unloaded; reload succeeds only if the second load does, and leaves
        // the plug-in unloaded when that load fails.
        return verb == "unload" || loadPlugin(path);
    }
    return usageError(origin, "plugin");
}

bool Application::commandFreeplay(const Words& w, const std::string& origin) {
    return startGame(GameKind::Freeplay, "freeplay", w, origin);
}

bool Application::commandMatch(const Words& w, const std::string& origin) {
    return startGame(GameKind::Match, "match", w, origin);
}

bool Application::startGame(GameKind kind, const char* name, const Words& w, const std::string& origin) {
    int cars = 1;
    if (w.size() > 2) {
        return usageError(origin, name);
    }
    if (w.size() == 2) {
        const auto number = ParseNumber(w[1]);
        // Accepts whole numbers from 1 to 64: "3" gives 3 cars, "2.5" fails the floor check, and
        // NaN fails it too since NaN never equals itself.
        if (!number || *number < 1 || *number > 64 || *number != std::floor(*number)) {
            host_.logError(origin, std::string(name) + ": CARS must be a whole number from 1 to 64, not " + QuoteWord(w[1]));
            return false;
        }
        cars = static_cast<int>(*number);
    }
    kind == GameKind::Freeplay ? host_.startFreeplay(cars) : host_.startMatch(cars);
    return true;
}

bool Application::commandLeave(const Words& w, const std::string& origin) {
    if (w.size() != 1) {
        return usageError(origin, "leave");
    }
    host_.endGame();
    return true;
}

bool Application::commandWait(const Words& w, const std::string& origin) {
    // Exactly one argument, 0 to 604800 seconds (seven days). A wrong word count is a usage error,
    // and a bad number gets its own error line. NaN passes these checks, and runWait then returns
    // at once.
    const auto seconds = w.size() == 2 ? ParseNumber(w[1]) : std::nullopt;
    if (!seconds || *seconds < 0 || *seconds > 7 * 24 * 3600.0) {
        if (w.size() == 2) {
            host_.logError(origin, "wait: SECONDS must be a number from 0 to 604800, not " + QuoteWord(w[1]));
            return false;
        }
        return usageError(origin, "wait");
    }
    runWait(*seconds);
    return true;
}

bool Application::commandInput(const Words& w, const std::string& origin) {
    // `input release` resets every axis to a default VehicleInputParams.
    if (w.size() == 2 && w[1] == "release") {
        host_.setPlayerInput(VehicleInputParams{});
        return true;
    }
    if (w.size() != 3) {
        return usageError(origin, "input");
    }
    const auto value = ParseNumber(w[2]);
    if (!value || *value < -1.0 || *value > 1.0) {
        host_.logError(origin, "input: VALUE must be a number from -1 to 1, not " + QuoteWord(w[2]));
        return false;
    }
    // Starts from the input held now, so setting one axis keeps the others as earlier commands
    // left them.
    VehicleInputParams input = host_.playerInput();
    const float v = static_cast<float>(*value);
    if (w[1] == "roll") {
        input.roll = v;
    } else if (w[1] == "pitch") {
        input.pitch = v;
    } else if (w[1] == "yaw") {
        input.yaw = v;
    } else if (w[1] == "steer") {
        input.steer = v;
    } else if (w[1] == "throttle") {
        input.throttle = v;
    } else {
        host_.logError(origin, "input: unknown axis " + QuoteWord(w[1]) + " (roll, pitch, yaw, steer, throttle)");
        return false;
    }
    host_.setPlayerInput(input);
    return true;
}

} // namespace varnex::app
