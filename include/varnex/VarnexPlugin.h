// SPDX-License-Identifier: MIT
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
    // Right after onLoad returns, the host seeds the C library's generator (srand) from the
    // run's seed and the plug-in's load number, whatever onLoad seeded it with: rand() then
    // gives the same draws in every run with the same seed (`varnex --seed N`, and each
    // validator check), so a run can be repeated. Calendar time seen in onLoad cannot change
    // what the plug-in draws later. Why: a session that cannot be repeated cannot be debugged.
    virtual void onLoad();
    // [once, before the host drops the plug-in's callbacks] The base does nothing.
    virtual void onUnload();

    std::shared_ptr<CVarManagerWrapper> cvars;
    std::shared_ptr<GameWrapper> game;
};

} // namespace Varnex::Plugin
