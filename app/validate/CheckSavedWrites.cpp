// SPDX-License-Identifier: MIT
// The saved-writes check: no saved setting of the plug-in is rewritten on most frames of a game.
// A saved value the plug-in keeps overwriting loses whatever the player or the settings file put
// there; a plug-in may still mean it (a value it saves as it goes), so it is a warning.
#include <map>
#include <string>
#include <vector>

#include "CheckSupport.h"
#include "Checks.h"
#include "varnex/host/ValueText.h"

namespace varnex::validate {

namespace {

// Seconds of each game situation, and the share of its frames in which a saved value may change
// before it counts as rewritten all the time.
constexpr double kSceneSeconds = 2.5;
constexpr double kMostFrames = 0.5;

struct Rewrites {
    std::string scene;
    long long frames = 0;
    long long changed = 0;
};

} // namespace

CheckResult CheckSavedWrites(const CheckContext& context) {
    auto host = QuietHost(context.seed, 64);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    SwitchEverythingOn(*host, *id);
    std::vector<std::string> saved;
    for (const SettingInfo& setting : SettingsOf(*host, *id)) {
        if (setting.saveToConfig) {
            saved.push_back(setting.name);
        }
    }
    std::map<std::string, Rewrites> worst; // by setting: the scene where it changed most often
    const auto frames = static_cast<long long>(kSceneSeconds * kFramesPerSecond);
    for (const Scene& scene : kScenes) {
        Enter(*host, scene);
        std::vector<std::string> last;
        for (const std::string& name : saved) {
            const std::string* value = host->settingValue(name);
            last.push_back(value ? *value : "");
        }
        std::vector<long long> changed(saved.size(), 0);
        for (long long frame = 0; frame < frames; ++frame) {
            host->step(1);
            for (std::size_t i = 0; i < saved.size(); ++i) {
                const std::string* value = host->settingValue(saved[i]);
                if (value && *value != last[i]) {
                    ++changed[i];
                    last[i] = *value;
                }
            }
        }
        for (std::size_t i = 0; i < saved.size(); ++i) {
            Rewrites& most = worst[saved[i]];
            if (changed[i] > most.changed) {
                most = {scene.name, frames, changed[i]};
            }
        }
    }
    host->endGame();
    const std::string figure = Plural(static_cast<long long>(saved.size()), "saved setting", "saved settings") + " watched on every frame of " +
                               Fixed(kSceneSeconds, 1) + " s in each game situation";
    std::string rewritten;
    for (const auto& [name, most] : worst) {
        if (most.frames > 0 && static_cast<double>(most.changed) > kMostFrames * static_cast<double>(most.frames)) {
            rewritten += (rewritten.empty() ? "" : ", ") + name + " changed on " + std::to_string(most.changed) + " of " +
                         std::to_string(most.frames) + " frames of " + most.scene;
        }
    }
    if (!rewritten.empty()) {
        return Warn(figure, "no saved setting rewritten on most frames (the player's own value is lost)", rewritten);
    }
    return Pass(figure);
}

} // namespace varnex::validate
