// The plug-in base class: what the host sets and calls on a plug-in instance.
#pragma once

#include <memory>

#include "varnex/CVarManagerWrapper.h"
#include "varnex/Export.h"
#include "varnex/GameWrapper.h"

namespace Varnex::Plugin {

// A plug-in's class derives from this one, with this part at the start of the object, so the
// host can use the instance's address as a VarnexPlugin. The members are defined by the plug-in
// library itself (host/VarnexPlugin.cpp) and exported from it.
//
// Lifecycle: the host sets `cvars` and `game` after getPlugin and before onLoad; they stay valid
// until after onUnload. onLoad runs once; then the host delivers callbacks, one at a time, on its
// game thread; then onUnload, after which no callback of the plug-in runs again.
//
// Why no virtual destructor: the virtual table holds exactly onLoad and onUnload. The instance is
// owned through a shared pointer created for the derived type, which runs the full teardown.
class VARNEX_EXPORT VarnexPlugin {
public:
    VarnexPlugin();
    VarnexPlugin(const VarnexPlugin& other);
    VarnexPlugin(VarnexPlugin&& other) noexcept;
    VarnexPlugin& operator=(const VarnexPlugin& other);
    VarnexPlugin& operator=(VarnexPlugin&& other) noexcept;
    ~VarnexPlugin();

    // [once, after cvars and game are set] Registers what the plug-in needs.
    virtual void onLoad();
    // [once, before the host drops the plug-in's callbacks] The base does nothing.
    virtual void onUnload();

    std::shared_ptr<CVarManagerWrapper> cvars;
    std::shared_ptr<GameWrapper> game;
};

} // namespace Varnex::Plugin
