// SPDX-License-Identifier: MIT
// The game commands: each checks its words, writes one error line naming the line's origin when
// they do not fit (the usage line when their number is wrong), and does nothing else then.
#include "GameCommands.h"

#include <cmath>
#include <string_view>

#include "HostCore.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace varnex::detail {

namespace {

using Words = std::vector<std::string>;

// The fields of VehicleInputParams, by kAxisNames index.
constexpr float VehicleInputParams::*kAxisFields[kAxisCount] = {
    &VehicleInputParams::throttle, &VehicleInputParams::steer, &VehicleInputParams::pitch, &VehicleInputParams::yaw,
    &VehicleInputParams::roll};

// The axes in the order the console names them: the air axes first, roll leading.
constexpr std::size_t kAxesShown[kAxisCount] = {kAxisRoll, kAxisPitch, kAxisYaw, kAxisSteer, kAxisThrottle};

// The axis names in that order, joined by `separator`.
std::string AxisList(std::string_view separator) {
    // Each name gets the separator in front of it except the first, so the five names give four
    // separators. AxisList("|") puts the roll name first and the throttle name last.
    std::string list;
    for (const std::size_t axis : kAxesShown) {
        list.append(list.empty() ? "" : separator).append(kAxisNames[axis]);
    }
    return list;
}

// Writes "usage: USAGE" of the command about `origin`; always false.
bool UsageError(HostCore& core, const std::string& origin, const std::string& name) {
    // The usage comes from the registered command; a name that finds no command is written as the
    // usage itself. Returning false lets every caller end with return UsageError(...).
    const Command* command = core.console().findCommand(name);
    core.output().logError(origin, "usage: " + (command != nullptr ? command->usage : name));
    return false;
}

// A missing second word leaves verb empty, which matches no verb and falls through to the usage
// line. "list" takes no name and needs exactly two words; every other verb needs exactly three, so
// "plugin list x" is a usage error.
bool PluginCommand(HostCore& core, const Words& w, const std::string& origin) {
    PluginLoader& loader = core.loader();
    const std::string verb = w.size() > 1 ? w[1] : "";
    if (verb == "list" && w.size() == 2) {
        for (const PluginRecord* record : loader.loaded()) {
            const PluginInfo plugin = PluginLoader::infoOf(*record);
            core.output().log(kHostId, plugin.name + " (" + plugin.displayName + " " + plugin.version + ") " + plugin.path);
        }
        return true;
    }
    if (w.size() != 3) {
        return UsageError(core, origin, "plugin");
    }
    if (verb == "load") {
        // Success is whether loadNamed returned a value.
        return loader.loadNamed(w[2]).has_value();
    }
    if (verb == "unload" || verb == "reload") {
        const PluginRecord* record = loader.findLoaded(w[2]);
        if (record == nullptr) {
            core.output().logError(origin, "plugin " + verb + ": no plug-in named " + QuoteWord(w[2]) + " is loaded");
            return false;
        }
        // The path is taken before unload so that reload loads by the path the plug-in was loaded
        // from rather than by its name.
        const std::string path = record->path;
        if (!loader.unload(w[2])) {
            return false;
        }
        // unload ends here with true. reload's result is that of loading the path again, so a
        // plug-in that does not load back stays unloaded and the command is false.
        return verb == "unload" || loader.loadNamed(path).has_value();
    }
    return UsageError(core, origin, "plugin");
}

// w.front() is the command word (freeplay or match), used both to find its usage and to start its
// error lines. Without a count one car plays. "2.5", "0" and a count above kMaxCars are refused,
// the floor test catching fractions. The count is already in range when startGame is called, so
// startGame's own check passes and its result is not needed.
bool StartCommand(HostCore& core, GameKind kind, const Words& w, const std::string& origin) {
    const std::string& name = w.front();
    int cars = 1;
    if (w.size() > 2) {
        return UsageError(core, origin, name);
    }
    if (w.size() == 2) {
        const auto number = ParseNumber(w[1]);
        if (!number || *number < 1 || *number > kMaxCars || *number != std::floor(*number)) {
            core.output().logError(origin, name + ": CARS must be a whole number from 1 to " + std::to_string(kMaxCars) +
                                               ", not " + QuoteWord(w[1]));
            return false;
        }
        cars = static_cast<int>(*number);
    }
    core.game().startGame(kind, cars);
    return true;
}

// endGame does nothing when no game event runs, so leave without one still succeeds.
bool LeaveCommand(HostCore& core, const Words& w, const std::string& origin) {
    if (w.size() != 1) {
        return UsageError(core, origin, "leave");
    }
    core.game().endGame();
    return true;
}

// Runs the frames one at a time, so that a stop the embedder asks for lands on the next frame.
bool WaitCommand(HostCore& core, const Words& w, const std::string& origin) {
    // SECONDS exists only with exactly two words. Any other count gives nullopt and so the usage
    // line, while two words with a bad number get the SECONDS error.
    const auto seconds = w.size() == 2 ? ParseNumber(w[1]) : std::nullopt;
    if (!seconds || *seconds < 0 || *seconds > kMaxRunSeconds) {
        if (w.size() == 2) {
            core.output().logError(origin, "wait: SECONDS must be a number from 0 to " + FormatNumber(kMaxRunSeconds) +
                                               ", not " + QuoteWord(w[1]));
            return false;
        }
        return UsageError(core, origin, "wait");
    }
    // Written as not-above-zero so that 0, -0 and any value that is not a number run no frame.
    if (!(*seconds > 0.0)) {
        return true;
    }
    // The time is rounded to the nearest whole frame, so a wait shorter than half a frame runs
    // none. stopRequested is checked before each frame, so a stop ends the wait after the frame
    // that was running.
    for (std::int64_t frames = std::llround(*seconds * kFramesPerSecond); frames > 0 && !core.stopRequested(); --frames) {
        core.game().step(1);
    }
    return true;
}

// "car N" before the rest of the input command's words picks the car; car 0 (the player's) without it.
bool InputCommand(HostCore& core, const Words& all, const std::string& origin) {
    // The words are copied so that removing "car N" leaves the caller's list as it was. "input car
    // 2 steer 0.5" becomes "input steer 0.5" for car 2, and "input car 2 release" becomes "input
    // release".
    Words w = all;
    int car = 0;
    if (w.size() >= 3 && w[1] == "car") {
        const auto number = ParseNumber(w[2]);
        if (!number || *number < 0 || *number >= kMaxCars || *number != std::floor(*number)) {
            core.output().logError(origin, "input: car N must be a whole number from 0 to " + std::to_string(kMaxCars - 1) +
                                               ", not " + QuoteWord(w[2]));
            return false;
        }
        car = static_cast<int>(*number);
        w.erase(w.begin() + 1, w.begin() + 3);
    }
    // release sets the car's whole held input to a value-initialized one.
    if (w.size() == 2 && w[1] == "release") {
        core.game().setHeldInput(car, VehicleInputParams{});
        return true;
    }
    if (w.size() != 3) {
        return UsageError(core, origin, "input");
    }
    const auto value = ParseNumber(w[2]);
    if (!value || *value < -1.0 || *value > 1.0) {
        core.output().logError(origin, "input: VALUE must be a number from -1 to 1, not " + QuoteWord(w[2]));
        return false;
    }
    // Only the named axis changes. The car's held input is read, one field is set through the
    // member pointer at the name's index, and the whole input is written back, so the other axes
    // keep their values.
    for (int axis = 0; axis < kAxisCount; ++axis) {
        if (w[1] == kAxisNames[axis]) {
            VehicleInputParams input = core.game().heldInput(car);
            input.*kAxisFields[axis] = static_cast<float>(*value);
            core.game().setHeldInput(car, input);
            return true;
        }
    }
    // No name matched; the error lists the accepted names in console order.
    core.output().logError(origin, "input: unknown axis " + QuoteWord(w[1]) + " (" + AxisList(", ") + ")");
    return false;
}

struct GameCommand {
    const char* name;
    std::string usage;
    std::string description;
    bool (*run)(HostCore& core, const Words& words, const std::string& origin);
};

// Built once, on the first call, so the usage strings that use AxisList and kFramesPerSecond are
// formed then. Its order is the order GameCommandNames reports. The lambdas capture nothing and so
// convert to the run function pointer.
const std::vector<GameCommand>& Table() {
    static const std::vector<GameCommand> table = {
        {"plugin", "plugin load NAME|PATH | unload NAME | reload NAME | list", "load, unload, reload or list plug-ins",
         PluginCommand},
        {"freeplay", "freeplay [CARS]", "start freeplay (ends a running game event first)",
         [](HostCore& core, const Words& w, const std::string& origin) {
             return StartCommand(core, GameKind::Freeplay, w, origin);
         }},
        {"match", "match [CARS]", "start a game event that is not freeplay",
         [](HostCore& core, const Words& w, const std::string& origin) {
             return StartCommand(core, GameKind::Match, w, origin);
         }},
        {"leave", "leave", "end the running game event", LeaveCommand},
        {"wait", "wait SECONDS", "run the game for that long at " + std::to_string(kFramesPerSecond) + " frames per second",
         WaitCommand},
        {"input", "input [car N] " + AxisList("|") + " VALUE | input [car N] release",
         "set the held input (-1..1) of car N, by default car 0 (the player's)", InputCommand},
    };
    return table;
}

} // namespace

// Each registered command keeps a pointer to core and the table's function pointer, so the core
// must outlive the console's use of these commands.
void RegisterGameCommands(HostCore& core) {
    for (const GameCommand& command : Table()) {
        HostCore* target = &core;
        const auto run = command.run;
        core.console().registerHostCommand(command.name, command.usage, command.description,
                                           [target, run](const Words& words, const std::string& origin) {
                                               return run(*target, words, origin);
                                           });
    }
}

// Names come out in table order.
std::vector<std::string> GameCommandNames() {
    std::vector<std::string> names;
    for (const GameCommand& command : Table()) {
        names.emplace_back(command.name);
    }
    return names;
}

} // namespace varnex::detail
