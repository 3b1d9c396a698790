// Makes SDK handles: their constructors are private to the host.
#pragma once

#include "varnex/CVarManagerWrapper.h"
#include "varnex/CVarWrapper.h"
#include "varnex/CarWrapper.h"
#include "varnex/GameWrapper.h"
#include "varnex/ServerWrapper.h"

namespace varnex::detail {

struct SdkAccess {
    static CVarWrapper makeCVar(Session* session, CVar* cvar) noexcept { return CVarWrapper(session, cvar); }
    static CarWrapper makeCar(Session* session, int index, unsigned long long serial) noexcept {
        return CarWrapper(session, index, serial);
    }
    static ServerWrapper makeServer(Session* session, unsigned long long serial) noexcept {
        return ServerWrapper(session, serial);
    }
    static std::shared_ptr<CVarManagerWrapper> makeCVarManager(Session* session) {
        return std::shared_ptr<CVarManagerWrapper>(new CVarManagerWrapper(session));
    }
    static std::shared_ptr<GameWrapper> makeGame(Session* session) {
        return std::shared_ptr<GameWrapper>(new GameWrapper(session));
    }
};

} // namespace varnex::detail
