// SPDX-License-Identifier: MIT
// Aerilo: an aerial-control trainer for freeplay. Injects an "auto air roll" into the car's roll
// whenever the player gives no roll, and can randomize that roll and the game's gravity on timers.
#pragma once

#include <memory>
#include <string>

#include "varnex/CVarWrapper.h"
#include "varnex/CarWrapper.h"
#include "varnex/HostNames.h"
#include "varnex/VarnexPlugin.h"

// final: the instance is deleted as an AeriloPlugin, and the base has no virtual destructor.
class AeriloPlugin final : public Varnex::Plugin::VarnexPlugin {
public:
    // Registers the settings, commands and event subscriptions (AeriloPlugin.cpp).
    void onLoad() override;
    // Only logs: the host drops the plug-in's callbacks itself.
    void onUnload() override;

    // Writes the text to the console log and, when `notify` is set, to the chat box as "VX".
    void LogAndNotify(std::string text, bool notify);

    // Activation (AeriloActivation.cpp): subscribe the input handler while enabled in freeplay.
    void OnFreeplayLoad(std::string eventName);
    void OnFreeplayDestroy(std::string eventName);
    void OnEnabledChanged(std::string oldValue, CVarWrapper cvar);
    void Hook();
    void Unhook();

    // The per-tick work (AeriloInputTick.cpp). `params` points at the tick's VehicleInputParams.
    void OnSetVehicleInput(CarWrapper car, void* params, std::string eventName);

    // Draws a new auto air roll and fades the setting to it (AeriloAutoAirRoll.cpp).
    void RandomizeAutoAirRoll();
    void OnRandomAutoAirRollModeChanged(std::string oldValue, CVarWrapper cvar);

    // Draws a new gravity and has the game apply it (AeriloGravity.cpp).
    void RandomizeGravity();

    // Mirrors of settings, written by the host through bindings; the plug-in only reads them.
    std::shared_ptr<bool> enabled;               // "aerilo_enabled"
    std::shared_ptr<int> autoAirRoll;            // "aerilo_auto_air_roll", -100..100
    std::shared_ptr<int> randomAutoAirRollMode;  // "aerilo_randomize_auto_air_roll_enabled", 0..3

    // True when the last handled input tick injected the auto air roll.
    bool autoAirRollApplied = false;
    // Game-event seconds at which the timed randomizations next fall due.
    float nextAutoAirRollRandomization = 0.0f;
    float nextGravityRandomization = 0.0f;
};

// Names shared by the plug-in's sources.
namespace aerilo {

// The host's events, as the SDK names them.
inline constexpr const char* kEventFreeplayInit = Varnex::Plugin::Events::kFreeplayInit;
inline constexpr const char* kEventGameEventDestroyed = Varnex::Plugin::Events::kGameDestroyed;
inline constexpr const char* kEventSetVehicleInput = Varnex::Plugin::Events::kSetVehicleInput;

inline constexpr const char* kEnabled = "aerilo_enabled";
inline constexpr const char* kLogDirectionChange = "aerilo_log_direction_change";
inline constexpr const char* kLogGravityChange = "aerilo_log_gravity_change";
inline constexpr const char* kAutoAirRoll = "aerilo_auto_air_roll";
inline constexpr const char* kRandomMode = "aerilo_randomize_auto_air_roll_enabled";
inline constexpr const char* kRandomAfterInput = "aerilo_randomize_auto_air_roll_after_input";
inline constexpr const char* kRandomAmount = "aerilo_randomize_auto_air_roll_amount";
inline constexpr const char* kRandomTime = "aerilo_randomize_auto_air_roll_time";
inline constexpr const char* kGravityEnabled = "aerilo_randomize_gravity_enabled";
inline constexpr const char* kGravityAmount = "aerilo_randomize_gravity_amount";
inline constexpr const char* kGravityTime = "aerilo_randomize_gravity_time";

inline constexpr const char* kCommandRandomizeAutoAirRoll = "aerilo_do_randomize_auto_air_roll";
inline constexpr const char* kCommandRandomizeGravity = "aerilo_do_randomize_gravity";

// Added to every delay read from a time setting.
inline constexpr float kScheduleOffset = 0.65f;

// A float widened to double in the "%f" form.
std::string FormatFloat(float value);

} // namespace aerilo
