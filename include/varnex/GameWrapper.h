// SPDX-License-Identifier: MIT
// A plug-in's door to the game: events, deferred actions, the chat box and game queries.
#pragma once

#include <functional>
#include <string>

#include "varnex/CarWrapper.h"
#include "varnex/Export.h"
#include "varnex/ServerWrapper.h"

namespace varnex::detail {
// Opaque: the host's record of the plug-in a handle belongs to. The name is kept as the
// handles' binary interface has it; the host calls the record a PluginRecord.
struct Session;
struct SdkAccess;
} // namespace varnex::detail

// Each loaded plug-in gets its own instance (VarnexPlugin::game), set by the host before onLoad
// and valid until after onUnload. Subscriptions and deferred actions made through it belong to
// that plug-in and are dropped, unrun, when it is unloaded. [game thread]
class VARNEX_EXPORT GameWrapper {
public:
    using EventCallback = std::function<void(std::string eventName)>;
    template <typename Caller>
    using CallerEventCallback = std::function<void(Caller caller, void* params, std::string eventName)>;
    using TimeoutCallback = std::function<void(GameWrapper* game)>;

    GameWrapper(const GameWrapper&) = delete;
    GameWrapper& operator=(const GameWrapper&) = delete;
    ~GameWrapper();

    // Calls the callback with the event name each time the named event fires. A plug-in has at
    // most one plain subscription per event: hooking an event again replaces the callback.
    // Why: a plug-in that hooks twice without unhooking would otherwise run twice per event.
    void HookEvent(std::string eventName, EventCallback callback);

    // Like HookEvent, and the callback also gets the object that fired the event and an untyped
    // pointer to the event's parameters, valid only during the call. For
    // "Function TAGame.Car_TA.SetVehicleInput" the caller is the car and the parameters are its
    // VehicleInputParams for this tick, whose changes are the car's input. One such subscription
    // per event and plug-in, as for HookEvent. This host provides Caller = CarWrapper.
    // With several plug-ins loaded, the subscribers of an event run in the order the plug-ins
    // were loaded, all on the same parameter block: a plug-in sees what the ones loaded before
    // it wrote, and the car gets what the last one leaves.
    template <typename Caller>
    void HookEventWithCaller(std::string eventName, CallerEventCallback<Caller> callback);

    // Ends this plug-in's subscriptions (plain and with caller) to the event. Removing one that
    // does not exist is harmless. A callback already running finishes.
    void UnhookEvent(std::string eventName);

    // Runs the callback once, `seconds` of game time from now, on the first frame at or past
    // that time (within a microsecond, so that 0.05f lands on the 6th frame of 1/120 s); 0 (or
    // less, or NaN) means the next frame, never inside this call. Actions run
    // in order of due time, then in the order they were scheduled; an action may schedule more.
    void SetTimeout(TimeoutCallback callback, float seconds);

    // Adds a line to the chat box under the sender's name.
    void LogToChatbox(std::string text, std::string sender = "VARNEX");

    // True while a game event runs that is free practice (freeplay).
    bool IsInFreeplay();
    // True while any game event runs (freeplay or a match).
    bool IsInGame();
    // The running game event, freeplay or not; a null handle when none runs.
    ServerWrapper GetGameEventAsServer();

private:
    friend struct varnex::detail::SdkAccess;
    explicit GameWrapper(varnex::detail::Session* session) noexcept;

    varnex::detail::Session* session_;
};

template <>
VARNEX_EXPORT void GameWrapper::HookEventWithCaller<CarWrapper>(std::string eventName,
                                                                CallerEventCallback<CarWrapper> callback);
