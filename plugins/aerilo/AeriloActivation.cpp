// SPDX-License-Identifier: MIT
// When the input handler is subscribed: while enabled in freeplay. Freeplay start, game-event end
// and the enabled setting switch it on and off, announcing the state in the chat box.
#include <string>

#include "AeriloPlugin.h"

using namespace aerilo;

void AeriloPlugin::OnFreeplayLoad(std::string eventName) {
    cvars->log("AeriloPlugin::OnFreeplayLoad eventName:" + eventName);
    if (*enabled) {
        game->LogToChatbox("Aerilo Plugin ON", "VARNEX");
        Hook();
    }
}

void AeriloPlugin::OnFreeplayDestroy(std::string eventName) {
    cvars->log("AeriloPlugin::OnFreeplayDestroy eventName:" + eventName);
    Unhook();
}

// The new value comes from the handle, never from `enabled`, so the order in which the host
// updates the binding and calls this handler does not matter.
void AeriloPlugin::OnEnabledChanged(std::string oldValue, CVarWrapper cvar) {
    const bool newValue = cvar.getBoolValue();
    cvars->log("AeriloPlugin::OnEnabledChanged oldValue:" + oldValue + " current:" + std::to_string(static_cast<int>(newValue)));
    if (cvar.getBoolValue() && game->IsInFreeplay()) {
        game->LogToChatbox("Aerilo Plugin Enabled", "VARNEX");
        Hook();
    } else {
        game->LogToChatbox("Aerilo Plugin OFF", "VARNEX");
        Unhook();
    }
}

void AeriloPlugin::Hook() {
    cvars->log("AeriloPlugin::Hook");
    nextAutoAirRollRandomization = 0.0f;
    nextGravityRandomization = 0.0f;
    AeriloPlugin* self = this;
    game->HookEventWithCaller<CarWrapper>(kEventSetVehicleInput,
                                          [self](CarWrapper car, void* params, std::string eventName) {
                                              self->OnSetVehicleInput(car, params, std::move(eventName));
                                          });
}

void AeriloPlugin::Unhook() {
    cvars->log("AeriloPlugin::Unhook");
    nextAutoAirRollRandomization = 0.0f;
    nextGravityRandomization = 0.0f;
    game->UnhookEvent(kEventSetVehicleInput);
}
