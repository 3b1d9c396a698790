// SPDX-License-Identifier: MIT
// Makes SDK handles: their constructors are private to the host.
#pragma once

#include <memory>

#include "PluginRecord.h"

#include "varnex/CVarManagerWrapper.h"
#include "varnex/CVarWrapper.h"
#include "varnex/CarWrapper.h"
#include "varnex/GameWrapper.h"
#include "varnex/ServerWrapper.h"

namespace varnex::detail {

// Each make function only forwards its arguments to a handle constructor. A serial of 0 gives a
// car or server handle that IsNull reports as null.
struct SdkAccess {
    static CVarWrapper makeCVar(PluginRecord* record, CVar* cvar) noexcept { return CVarWrapper(record, cvar); }
    static CarWrapper makeCar(PluginRecord* record, int index, unsigned long long serial) noexcept {
        return CarWrapper(record, index, serial);
    }
    static ServerWrapper makeServer(PluginRecord* record, unsigned long long serial) noexcept {
        return ServerWrapper(record, serial);
    }
    // Built with new inside a shared_ptr rather than with make_shared, which could not reach a
    // private constructor from outside the class.
    static std::shared_ptr<CVarManagerWrapper> makeCVarManager(PluginRecord* record) {
        return std::shared_ptr<CVarManagerWrapper>(new CVarManagerWrapper(record));
    }
    static std::shared_ptr<GameWrapper> makeGame(PluginRecord* record) {
        return std::shared_ptr<GameWrapper>(new GameWrapper(record));
    }
};

} // namespace varnex::detail
