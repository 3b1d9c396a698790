// SPDX-License-Identifier: MIT
// The ownership check: beside the companion plug-in, the plug-in registers only names of its own,
// and every other setting keeps its shape; a host setting whose value it left changed is told.
#include <optional>
#include <string>

#include "CheckSupport.h"
#include "Checks.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace varnex::validate {

namespace {

// What must not change of a setting the plug-in does not own.
std::string Shape(const SettingInfo& setting) {
    return QuoteWord(setting.value) + " default " + QuoteWord(setting.defaultValue) + " " + QuoteWord(setting.description) +
           (setting.hasMin ? " min " + FormatNumber(setting.min) : std::string(" no min")) +
           (setting.hasMax ? " max " + FormatNumber(setting.max) : std::string(" no max")) +
           (setting.searchable ? " searchable" : "") + (setting.saveToConfig ? " saved" : "");
}

} // namespace

CheckResult CheckOwnership(const CheckContext& context) {
    auto host = QuietHost(context.seed, 100000);
    std::optional<PluginId> companion;
    if (!context.companion.empty() && !SameLibrary(context.companion, context.plugin)) {
        companion = host->loadPlugin(context.companion);
    }
    const auto before = NotOwnedBy(*host, kHostId); // every setting there is now
    const std::size_t linesBefore = host->consoleLog().size();
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    SwitchEverythingOn(*host, *id);
    PlayScenes(*host, *id, 0.25);
    const PluginConduct conduct = host->conduct(*id);
    const std::string taken = FirstLineWith(*host, linesBefore, "registerCvar: ");
    host->unloadPlugin(host->pluginName(*id));
    const std::string figure = std::to_string(before.size()) + " settings of the host" + (companion ? " and the companion" : "") +
                               " watched";
    if (conduct.takenNames > 0) {
        return Fail("the plug-in to register only names of its own",
                    Plural(conduct.takenNames, "registration", "registrations") + " of a name it does not own, the first: " + taken,
                    figure);
    }
    // Settings of others may change value through the plug-in's legitimate writes, within their
    // limits; everything else about them stays.
    for (const auto& [name, was] : before) {
        const auto now = host->setting(name);
        if (!now) {
            return Fail("the settings of others to stay registered", name + " is gone", figure);
        }
        SettingInfo shapeWas = was;
        SettingInfo shapeNow = *now;
        shapeWas.value = shapeNow.value = "";
        if (Shape(shapeWas) != Shape(shapeNow) || now->owner != was.owner) {
            return Fail("the settings of others to keep their default, limits, description and flags",
                        name + " was " + Shape(was) + ", now " + Shape(*now), figure);
        }
        std::string why;
        if (!WithinLimits(*now, why)) {
            return Fail("the settings of others to stay within their limits", why, figure);
        }
    }
    // A host setting the plug-in changed and did not put back (gravity, say) outlives it in the
    // user's game: a plug-in may mean that, so it is told, not refused.
    std::string leftChanged;
    for (const auto& [name, was] : before) {
        const auto now = host->setting(name);
        if (was.owner == kHostId && now->value != was.value) {
            leftChanged += (leftChanged.empty() ? "" : ", ") + name + " " + QuoteWord(was.value) + " -> " + QuoteWord(now->value);
        }
    }
    if (!leftChanged.empty()) {
        return Warn(figure + ", none taken over", "the host's settings as they were once the plug-in is unloaded",
                    "left changed after unload: " + leftChanged);
    }
    return Pass(figure + ", none taken over");
}

} // namespace varnex::validate
