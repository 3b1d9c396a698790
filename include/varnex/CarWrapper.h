// SPDX-License-Identifier: MIT
// A handle to one car of the running game event.
#pragma once

#include "varnex/Export.h"

namespace varnex::detail {
// Opaque: the host's record of the plug-in a handle belongs to. The name is kept as the
// handles' binary interface has it; the host calls the record a PluginRecord.
struct Session;
struct SdkAccess;
} // namespace varnex::detail

// Handed to car event handlers as the caller. A copy is a second handle to the same car.
// A handle outlives nothing: once its game event ends it refers to no car, and IsNull()
// tells so. [game thread]
class VARNEX_EXPORT CarWrapper {
public:
    CarWrapper(const CarWrapper& other);
    CarWrapper& operator=(const CarWrapper& other);
    ~CarWrapper();

    // True when the handle refers to no car, or its game event has ended.
    bool IsNull() const;
    // The car's index in its game event (0 is the player's car); -1 for a null handle.
    int GetIndex() const;

private:
    friend struct varnex::detail::SdkAccess;
    CarWrapper(varnex::detail::Session* session, int index, unsigned long long gameSerial) noexcept;

    varnex::detail::Session* session_;
    int index_;
    unsigned long long gameSerial_;
};
