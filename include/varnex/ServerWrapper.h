// SPDX-License-Identifier: MIT
// A handle to the running game event.
#pragma once

#include "varnex/Export.h"

namespace varnex::detail {
// Opaque: the host's record of the plug-in a handle belongs to. The name is kept as the
// handles' binary interface has it; the host calls the record a PluginRecord.
struct Session;
struct SdkAccess;
} // namespace varnex::detail

// Obtained from GameWrapper::GetGameEventAsServer. A copy is a second handle to the same game
// event. Once that game event ends the handle refers to nothing: IsNull() is true and
// GetSecondsElapsed() gives 0. [game thread]
class VARNEX_EXPORT ServerWrapper {
public:
    ServerWrapper(const ServerWrapper& other);
    ServerWrapper& operator=(const ServerWrapper& other);
    ~ServerWrapper();

    bool IsNull() const;
    // Seconds of game-event time: frames simulated since the game event started, / 120.
    // The first frame of a game event reads 1/120, never 0.
    float GetSecondsElapsed() const;

private:
    friend struct varnex::detail::SdkAccess;
    ServerWrapper(varnex::detail::Session* session, unsigned long long gameSerial) noexcept;

    varnex::detail::Session* session_;
    unsigned long long gameSerial_;
};
