// What the host keeps for one loaded plug-in: the tag on everything it registers.
#pragma once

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

// Sessions are owned by the host and kept until it ends, even after their plug-in is unloaded:
// handles a plug-in kept past unloading still point at a live session, which refuses the call.
struct Session {
    HostCore* core = nullptr;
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
};

} // namespace detail
} // namespace varnex
