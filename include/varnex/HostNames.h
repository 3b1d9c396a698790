// SPDX-License-Identifier: MIT
// The names of what the host itself provides: the game events it fires and the settings it
// registers. Use these instead of typing the texts; a typing slip in an event name hooks an
// event that never fires, and nothing reports it.
#pragma once

namespace Varnex::Plugin {

// Game events the host fires, for GameWrapper::HookEvent and HookEventWithCaller.
namespace Events {

// [game thread, every frame while a game event runs] The car's input for this frame. With
// HookEventWithCaller<CarWrapper> the caller is the car and the parameters point to its
// VehicleInputParams, which the handler may change; the car gets what is there after the
// handlers ran.
inline constexpr const char* kSetVehicleInput = "Function TAGame.Car_TA.SetVehicleInput";

// [game thread, once per freeplay] Freeplay starts.
inline constexpr const char* kFreeplayInit = "Function TAGame.Mutator_Freeplay_TA.Init";

// [game thread, once per game event] The running game event ends, freeplay or not.
inline constexpr const char* kGameDestroyed = "Function TAGame.GameEvent_Soccar_TA.Destroyed";

} // namespace Events

// Settings the host registers itself, for CVarManagerWrapper::getCvar and executeCommand.
namespace Settings {

// The game's gravity (default -650, limits -5000 to 5000), applied to the game while it runs.
inline constexpr const char* kGravity = "sv_soccar_gravity";

} // namespace Settings

} // namespace Varnex::Plugin
