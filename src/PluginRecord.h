// SPDX-License-Identifier: MIT
// What the host keeps for one loaded plug-in: the tag on everything it registers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "varnex/CVarManagerWrapper.h"
#include "varnex/GameWrapper.h"
#include "varnex/PluginRegistrationRecord.h"
#include "varnex/VarnexPlugin.h"
#include "varnex/host/Host.h"

namespace varnex {

class HostCore;

namespace detail {

// The name the plug-in SDK's handles give the record they point at (varnex/CVarWrapper.h and the
// other wrapper headers declare `varnex::detail::Session`). Why a base of its own: that name is in
// the handles' binary interface, which stays as it is; the host's record derives from it, so a
// handle's pointer is the record's address.
struct Session {};

// Records are owned by the host's loader and kept until the host ends, even after their plug-in
// is unloaded: handles a plug-in kept past unloading still point at a live record, which refuses
// the call.
struct PluginRecord final : Session {
    HostCore* core = nullptr;
    // The game thread's mark (ThreadGuard::gameThreadMark), kept beside `core` and `alive`: the
    // check every SDK call makes then reads the record alone, not the core as well.
    const char* gameThread = nullptr;
    PluginId id = kHostId;
    std::string name;
    bool alive = true;
    // Plug-in callbacks on the call stack right now; the plug-in cannot be unloaded while > 0.
    int callDepth = 0;

    std::shared_ptr<CVarManagerWrapper> cvars;
    std::shared_ptr<GameWrapper> game;

    // Loader state.
    std::string path;
    void* library = nullptr;
    Varnex::Plugin::PluginRegistrationRecord record{};
    std::shared_ptr<Varnex::Plugin::VarnexPlugin> instance; // the host's share
    // Settings this plug-in created while loading, taken out again if the load fails.
    std::vector<std::string> createdSettings;
    bool loading = false;

    // What the host counted of this plug-in's conduct (see Host::conduct).
    std::atomic<std::int64_t> foreignThreadCalls{0}; // SDK calls from another thread, refused
    unsigned char axesReported = 0;                   // bit per input axis written out of range, told once
    bool inputBlockReported = false;                  // wrote outside a car's input block, told once
    std::int64_t takenNames = 0;                      // registrations of a name someone else owns, refused
    std::int64_t callbacks = 0;                       // callbacks timed
    double callbackSeconds = 0.0;
    double worstSeconds = 0.0;
    std::string worstCallback;
};

// The record a handle points at (null for null). Every handle of a plug-in is made by the host
// from a PluginRecord (see SdkAccess.h), so the cast is exact.
inline PluginRecord* RecordOf(Session* session) noexcept { return static_cast<PluginRecord*>(session); }
inline const PluginRecord* RecordOf(const Session* session) noexcept { return static_cast<const PluginRecord*>(session); }

} // namespace detail
} // namespace varnex
