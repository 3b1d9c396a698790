// SPDX-License-Identifier: MIT
// TemplatePlugin: the starting point for a varnex plug-in. While it is enabled in freeplay it
// fills in a throttle for the player when they hold none, and writes a greeting to the chat box
// every few seconds. It shows each part of the SDK once: a number, a range and a text setting, a
// command with arguments, the freeplay events, the car input event and a repeating deferred
// action. Rename the class, the setting prefix "template_" and the chat sender to make it yours.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "varnex/CVarWrapper.h"
#include "varnex/CarWrapper.h"
#include "varnex/HostNames.h"
#include "varnex/PluginEntry.h"
#include "varnex/VarnexPlugin.h"
#include "varnex/VehicleInputParams.h"

namespace {

// Every name a plug-in registers is its own: a prefix keeps it apart from other plug-ins.
constexpr const char* kEnabled = "template_enabled";
constexpr const char* kThrottle = "template_throttle";
constexpr const char* kInterval = "template_interval";
constexpr const char* kGreeting = "template_greeting";
constexpr const char* kSay = "template_say";
constexpr const char* kSender = "TEMPLATE";

} // namespace

// final: the instance is deleted as a TemplatePlugin, and the base has no virtual destructor.
class TemplatePlugin final : public Varnex::Plugin::VarnexPlugin {
public:
    void onLoad() override;
    void onUnload() override;

private:
    void onInput(CarWrapper car, void* params);
    void startGreetings();
    void scheduleGreeting(unsigned round);
    void say(const std::vector<std::string>& arguments);

    // Cells the host writes each setting's value into; the plug-in only reads them.
    std::shared_ptr<bool> enabled_ = std::make_shared<bool>(false);
    std::shared_ptr<float> throttle_ = std::make_shared<float>(0.0f);
    // The greeting chain of the running freeplay; a chain whose round is not this one stops.
    unsigned round_ = 0;
    int greetings_ = 0;
};

void TemplatePlugin::onLoad() {
    // registerCvar(name, default, description, searchable, hasMin, min, hasMax, max, saveToConfig)
    cvars->registerCvar(kEnabled, "0", "Fill in the throttle and greet while in freeplay", true, true, 0.0f, true, 1.0f, true)
        .bindTo(enabled_);
    cvars->registerCvar(kThrottle, "0.5", "Throttle given when the player holds none", true, true, -1.0f, true, 1.0f, true)
        .bindTo(throttle_);
    // A range default makes a range setting: each read draws a new number within it.
    cvars->registerCvar(kInterval, "(2, 4)", "Seconds between two greetings, drawn anew each time", true, true, 0.5f, true,
                        60.0f, true);
    // Any other default makes a text setting.
    cvars->registerCvar(kGreeting, "Keep it up", "What the greeting says", true, false, 0.0f, false, 0.0f, true);
    cvars->getCvar(kEnabled).addOnValueChanged([this](std::string, CVarWrapper cvar) {
        cvars->log(std::string("TemplatePlugin ") + (cvar.getBoolValue() ? "enabled" : "disabled"));
    });

    // The callbacks hold the instance by plain pointer: the host drops every callback of a
    // plug-in when it unloads, before the instance goes, so the pointer never dangles, and the
    // instance is not kept alive by its own callbacks.
    cvars->registerNotifier(kSay, [this](std::vector<std::string> arguments) { say(arguments); },
                            "template_say WORDS...: writes the words to the chat box", 0);
    game->HookEvent(Varnex::Plugin::Events::kFreeplayInit, [this](std::string) { startGreetings(); });
    game->HookEvent(Varnex::Plugin::Events::kGameDestroyed, [this](std::string) { ++round_; });
    game->HookEventWithCaller<CarWrapper>(Varnex::Plugin::Events::kSetVehicleInput,
                                          [this](CarWrapper car, void* params, std::string) { onInput(car, params); });
    cvars->log("TemplatePlugin loaded");
}

void TemplatePlugin::onUnload() { cvars->log("TemplatePlugin unloaded"); }

// Every frame, for every car: the player's car (index 0) gets the throttle when it has none.
// Quick and without allocation: this runs 120 times a second per car.
void TemplatePlugin::onInput(CarWrapper car, void* params) {
    if (!*enabled_ || params == nullptr || car.GetIndex() != 0 || !game->IsInFreeplay()) {
        return;
    }
    auto* input = static_cast<VehicleInputParams*>(params);
    if (input->throttle == 0.0f) {
        input->throttle = *throttle_;
    }
}

void TemplatePlugin::startGreetings() {
    greetings_ = 0;
    scheduleGreeting(++round_);
}

// One pending action at a time: each greeting schedules the next, until the freeplay ends.
void TemplatePlugin::scheduleGreeting(unsigned round) {
    const float delay = cvars->getCvar(kInterval).getFloatValue();
    game->SetTimeout(
        [this, round](GameWrapper*) {
            if (round != round_ || !game->IsInFreeplay()) {
                return;
            }
            if (*enabled_) {
                game->LogToChatbox(cvars->getCvar(kGreeting).getStringValue() + " (" + std::to_string(++greetings_) + ")",
                                   kSender);
            }
            scheduleGreeting(round);
        },
        delay);
}

// template_say WORDS...: the words, joined by one blank, as a chat line.
void TemplatePlugin::say(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) {
        cvars->log("usage: template_say WORDS...");
        return;
    }
    std::string text = arguments[1];
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        text += " " + arguments[i];
    }
    game->LogToChatbox(text, kSender);
}

VARNEX_PLUGIN(TemplatePlugin, "Template plug-in", "0.1", Varnex::Plugin::kPluginTypeFreeplay);
