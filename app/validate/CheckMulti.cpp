// SPDX-License-Identifier: MIT
// The multi check: the plug-in beside the companion plug-in, each loaded and unloaded in random
// order; one's unload leaves the other alone.
#include <map>
#include <optional>
#include <random>
#include <string>

#include "CheckSupport.h"
#include "Checks.h"
#include "varnex/host/ConsoleParser.h"

namespace varnex::validate {

namespace {

// Holds one plug-in's registration counts and its settings' values by name, captured before and
// after the other plug-in's unload.
struct Footprint {
    Registrations registrations;
    std::map<std::string, std::string> values;
};

Footprint FootprintOf(const Host& host, PluginId id) {
    Footprint footprint{host.registrations(id), {}};
    for (const SettingInfo& setting : SettingsOf(host, id)) {
        footprint.values[setting.name] = setting.value;
    }
    return footprint;
}

// Lists each count that changed and each earlier setting whose value changed or that disappeared,
// joined with ", ". For example: "bindings 2 -> 1, x_speed "1" -> gone". Settings that appear only
// in `now` are not reported, and an empty result means no difference.
std::string Differences(const Footprint& was, const Footprint& now) {
    const Registrations& a = was.registrations;
    const Registrations& b = now.registrations;
    std::string text;
    const auto add = [&](const char* what, std::size_t x, std::size_t y) {
        if (x != y) {
            text += (text.empty() ? "" : ", ") + std::string(what) + " " + std::to_string(x) + " -> " + std::to_string(y);
        }
    };
    add("event subscriptions", a.subscriptions, b.subscriptions);
    add("value-changed handlers", a.valueHandlers, b.valueHandlers);
    add("bindings", a.bindings, b.bindings);
    add("commands", a.commands, b.commands);
    add("pending actions", a.pendingActions, b.pendingActions);
    for (const auto& [name, value] : was.values) {
        const auto it = now.values.find(name);
        if (it == now.values.end() || it->second != value) {
            text += (text.empty() ? "" : ", ") + name + " " + QuoteWord(value) + " -> " +
                    (it == now.values.end() ? std::string("gone") : QuoteWord(it->second));
        }
    }
    return text;
}

// Unloads plug-in `which` of the two and checks that it took nothing of the other with it; the
// failure, or nothing.
std::optional<CheckResult> UnloadBeside(Host& host, std::optional<PluginId> (&ids)[2], int which, const std::string& at) {
    const int other = 1 - which;
    // The other's settings stay registered while it is unloaded too: they are watched then.
    const std::string name = host.pluginName(*ids[which]);
    // Settings not owned by the plug-in being unloaded are snapshotted. Those owned by the host,
    // or by a plug-in with the same name, are exempt below. Every other one must still exist
    // afterwards with the same value.
    const auto othersBefore = NotOwnedBy(host, *ids[which]);
    // The footprint is taken only when the other plug-in is loaded; otherwise there is nothing to
    // compare with afterwards.
    const Footprint before = ids[other] ? FootprintOf(host, *ids[other]) : Footprint{};
    host.unloadPlugin(name);
    for (const auto& [setting, was] : othersBefore) {
        const auto now = host.setting(setting);
        if (was.owner != kHostId && host.pluginName(was.owner) != name && (!now || now->value != was.value)) {
            return Fail("one plug-in's unload to leave the other's settings alone",
                        at + "unloading " + name + " changed " + setting + " " + QuoteWord(was.value) + " -> " +
                            (now ? QuoteWord(now->value) : std::string("gone")));
        }
    }
    // After the unload, the unloaded id must report zero registrations of every kind.
    if (const Registrations left = host.registrations(*ids[which]); left.total() != 0) {
        return Fail("nothing of an unloaded plug-in left registered", at + host.pluginName(*ids[which]) + ": " + Describe(left));
    }
    if (ids[other]) {
        if (const std::string changed = Differences(before, FootprintOf(host, *ids[other])); !changed.empty()) {
            return Fail("one plug-in's unload to leave the other's settings, commands, handlers and actions alone",
                        at + "unloading " + (which == 0 ? "the plug-in under test" : "the companion") + " changed " +
                            host.pluginName(*ids[other]) + ": " + changed);
        }
    }
    // Clearing the id marks the plug-in as unloaded, so the next time it is picked it loads again.
    ids[which].reset();
    return std::nullopt;
}

} // namespace

// The check is skipped without a companion that is a different library. The generator is seeded
// with context.seed, so the same seed gives the same order of loads and unloads.
CheckResult CheckMulti(const CheckContext& context) {
    if (context.companion.empty()) {
        return Skip("no companion plug-in found (give --companion PATH)");
    }
    if (SameLibrary(context.companion, context.plugin)) {
        return Skip("the plug-in under test is the companion itself");
    }
    auto host = QuietHost(context.seed, 256);
    const std::string paths[2] = {context.plugin, context.companion};
    std::optional<PluginId> ids[2];
    std::mt19937_64 random(context.seed);
    const int rounds = context.figures.multiCycles;
    int loads = 0;
    int unloads = 0;
    for (int round = 1; round <= rounds; ++round) {
        const std::string at = "round " + std::to_string(round) + ": ";
        // One of the two, at random, changes state: loaded ones are unloaded, the others load.
        const int which = static_cast<int>(random() % 2);
        if (!ids[which]) {
            ids[which] = host->loadPlugin(paths[which]);
            if (!ids[which]) {
                return Fail("every load to succeed beside the other plug-in", at + LastError(*host));
            }
            ++loads;
            SwitchEverythingOn(*host, *ids[which]);
        } else {
            if (std::optional<CheckResult> failure = UnloadBeside(*host, ids, which, at)) {
                return *failure;
            }
            ++unloads;
        }
        // Round numbers start at 1, so the first round plays scene 1 % kSceneCount. Each loaded
        // plug-in's commands then run, and 0.1 s of play follows.
        const Scene& scene = kScenes[static_cast<std::size_t>(round) % kSceneCount];
        Enter(*host, scene);
        for (const auto& id : ids) {
            if (id) {
                RunCommands(*host, *id);
            }
        }
        host->runFor(0.1);
    }
    // The load and unload counts depend on the seed's picks, and their sum equals the number of
    // rounds.
    return Pass(std::to_string(rounds) + " rounds beside the companion, " + std::to_string(loads) + " loads and " +
                std::to_string(unloads) + " unloads in random order, neither disturbed the other");
}

} // namespace varnex::validate
