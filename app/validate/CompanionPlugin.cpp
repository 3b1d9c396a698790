// SPDX-License-Identifier: MIT
// The validator's companion plug-in: a small, sound plug-in that uses every kind of thing a
// plug-in registers. `varnex validate` loads it beside the plug-in under test (to see that
// neither disturbs the other) and the validator's own tests check that it passes every check.
// It is installed with the program, in lib/varnex/plugins/ beside bin/.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "varnex/PluginEntry.h"
#include "varnex/VarnexPlugin.h"

namespace {

constexpr const char* kInput = "Function TAGame.Car_TA.SetVehicleInput";
constexpr const char* kFreeplayInit = "Function TAGame.Mutator_Freeplay_TA.Init";
constexpr const char* kDestroyed = "Function TAGame.GameEvent_Soccar_TA.Destroyed";
constexpr std::size_t kPitchOffset = 8; // VehicleInputParams: throttle, steer, pitch, ...

} // namespace

class VarnexCompanion final : public Varnex::Plugin::VarnexPlugin {
public:
    void onLoad() override {
        VarnexCompanion* self = this;
        level_ = std::make_shared<int>(2);
        label_ = std::make_shared<std::string>();
        // One setting of each kind: a number, a range and free text.
        cvars->registerCvar("companion_level", "2", "Pitch added to every car's input in freeplay, in hundredths", true, true, 0, true, 10, true)
            .bindTo(level_);
        cvars->registerCvar("companion_delay", "(0.25, 0.75)", "Seconds between two ticks of the repeating action", true, true,
                            0.05f, true, 5, true);
        CVarWrapper label = cvars->registerCvar("companion_label", "tick", "Text written with each tick", true, false, 0, false, 0, true);
        label.bindTo(label_);
        label.addOnValueChanged([self](std::string oldValue, CVarWrapper changed) {
            self->cvars->log("companion label " + std::to_string(oldValue.size()) + " -> " +
                             std::to_string(changed.getStringValue().size()) + " bytes");
        });
        // A command that uses its arguments: "companion_say WORDS..." sets the label to them.
        cvars->registerNotifier(
            "companion_say",
            [self](std::vector<std::string> words) {
                std::string text;
                for (std::size_t i = 1; i < words.size(); ++i) {
                    text += (i > 1 ? " " : "") + words[i];
                }
                self->cvars->getCvar("companion_label").setValue(text.empty() ? std::string("tick") : text);
                self->cvars->log("companion says " + std::to_string(words.size() - 1) + " words");
            },
            "Sets the companion's label to the words given", 0);
        // The car input event in freeplay, for every car: a freeplay plug-in leaves other games alone.
        game->HookEventWithCaller<CarWrapper>(kInput, [self](CarWrapper car, void* params, std::string) {
            if (params == nullptr || car.IsNull() || !self->game->IsInFreeplay()) {
                return;
            }
            float pitch = 0.0f;
            std::memcpy(&pitch, static_cast<char*>(params) + kPitchOffset, sizeof pitch);
            pitch = std::clamp(pitch + static_cast<float>(*self->level_) / 100.0f, -1.0f, 1.0f);
            std::memcpy(static_cast<char*>(params) + kPitchOffset, &pitch, sizeof pitch);
        });
        game->HookEvent(kFreeplayInit, [self](std::string) { self->cvars->log("companion sees freeplay"); });
        game->HookEvent(kDestroyed, [self](std::string) { self->cvars->log("companion sees the game end"); });
        ScheduleTick();
    }

    void onUnload() override { cvars->log("companion unloading after " + std::to_string(ticks_) + " ticks"); }

private:
    // A repeating deferred action: each tick schedules the next, at a delay drawn from the range.
    void ScheduleTick() {
        VarnexCompanion* self = this;
        game->SetTimeout(
            [self](GameWrapper*) {
                ++self->ticks_;
                if (self->ticks_ % 16 == 0) {
                    self->cvars->log("companion " + *self->label_ + " " + std::to_string(self->ticks_));
                }
                self->ScheduleTick();
            },
            cvars->getCvar("companion_delay").getFloatValue());
    }

    std::shared_ptr<int> level_;
    std::shared_ptr<std::string> label_;
    long ticks_ = 0;
};

VARNEX_PLUGIN(VarnexCompanion, "Validator companion", "1", ::Varnex::Plugin::kPluginTypeFreeplay);
