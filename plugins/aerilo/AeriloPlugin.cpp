// SPDX-License-Identifier: MIT
// The plug-in library's main source: its entry record, start-up and the console/chat helper.
#include "AeriloPlugin.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "varnex/PluginEntry.h"

// Declares the library's entry record with the class, its display name, its version string and the
// freeplay plug-in type.
VARNEX_PLUGIN(AeriloPlugin, "Aerilo Plugin", "0.2", ::Varnex::Plugin::kPluginTypeFreeplay);

namespace aerilo {

// The widening changes nothing, because a float passed to printf-style varargs is promoted to
// double anyway. "%f" prints six decimals, so 0.05f logs as "0.050000". The largest finite float
// prints as 39 integer digits plus sign, point and six decimals, 47 characters, so the 64-byte
// buffer is never truncated.
std::string FormatFloat(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    return buffer;
}

} // namespace aerilo

using namespace aerilo;

void AeriloPlugin::onLoad() {
    cvars->log("AeriloPlugin::onLoad");
    // Seeds std::rand once per load from the current second. It feeds the left-or-right coin flip
    // of random mode 3, so two loads within the same second repeat the same flips.
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    // The cells must exist before the bindTo calls below hand them to the host. Until a binding
    // writes them they hold off and zero, which the handlers read as disabled.
    enabled = std::make_shared<bool>(false);
    autoAirRoll = std::make_shared<int>(0);
    randomAutoAirRollMode = std::make_shared<int>(0);

    // Callbacks hold the instance by plain pointer: the host drops them before the instance goes.
    AeriloPlugin* self = this;
    // Freeplay start and game-event end drive Hook and Unhook through these two subscriptions.
    game->HookEvent(kEventFreeplayInit, [self](std::string eventName) { self->OnFreeplayLoad(std::move(eventName)); });
    game->HookEvent(kEventGameEventDestroyed,
                    [self](std::string eventName) { self->OnFreeplayDestroy(std::move(eventName)); });

    {
        // Limits 0 and 1 make this an on/off switch. The handler reads the new value from the
        // handle, so attaching it before the binding at 293 is harmless.
        CVarWrapper cvar = cvars->registerCvar(kEnabled, "0", "Enables/disable aerilo mode", true, true, 0, true, 1, true);
        cvar.addOnValueChanged(
            [self](std::string oldValue, CVarWrapper changed) { self->OnEnabledChanged(std::move(oldValue), changed); });
    }
    cvars->getCvar(kEnabled).bindTo(enabled);
    cvars->registerCvar(kLogDirectionChange, "1", "Notify on direction change", true, true, 0, true, 1, true);
    cvars->registerCvar(kLogGravityChange, "1", "Notify on direction change", true, true, 0, true, 1, true);
    cvars->registerCvar(kAutoAirRoll, "0", "Auto air roll amount", true, true, -100, true, 100, true).bindTo(autoAirRoll);
    cvars->registerCvar(kRandomMode, "0", "Enables/disable auto air roll randomization", true, true, 0, true, 3, true)
        .bindTo(randomAutoAirRollMode);
    cvars->getCvar(kRandomMode).addOnValueChanged([self](std::string oldValue, CVarWrapper changed) {
        self->OnRandomAutoAirRollModeChanged(std::move(oldValue), changed);
    });
    cvars->registerCvar(kRandomAfterInput, "1", "Randomize Auto Air Roll After Manual Input", true, true, 0, true, 1, true);
    // The amount and time defaults are written as ranges rather than single numbers. The limits
    // 0..100 and 0..600 bound them.
    cvars->registerCvar(kRandomAmount, "(0, 100)", "Random Auto Air Roll Amount", true, true, 0, true, 100, true);
    cvars->registerCvar(kRandomTime, "(0, 60)", "Random Auto Air Roll Time", true, true, 0, true, 600, true);
    cvars->registerNotifier(
        kCommandRandomizeAutoAirRoll, [self](std::vector<std::string>) { self->RandomizeAutoAirRoll(); },
        "Randomize auto air roll within upper and lower", 4);
    cvars->registerCvar(kGravityEnabled, "0", "Enables/disable gravity randomization", true, true, 0, true, 1, true);
    // Unlike the auto air roll amount, the gravity range may go negative, down to -1000.
    cvars->registerCvar(kGravityAmount, "(-650, 650)", "Random gravity range", true, true, -1000, true, 1000, true);
    cvars->registerCvar(kGravityTime, "(0, 60)", "Random gravity time", true, true, 0, true, 600, true);
    cvars->registerNotifier(
        kCommandRandomizeGravity, [self](std::vector<std::string>) { self->RandomizeGravity(); },
        "Randomize gravity within upper and lower", 4);
}

void AeriloPlugin::onUnload() { cvars->log("AeriloPlugin::onUnload"); }

// Every message reaches the console log, and only those with `notify` set also reach the chat box.
void AeriloPlugin::LogAndNotify(std::string text, bool notify) {
    cvars->log(text);
    if (notify) {
        game->LogToChatbox(text, "VX");
    }
}
