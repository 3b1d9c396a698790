// SPDX-License-Identifier: MIT
// Defines a plug-in library's entry: the record `exports`, `getPlugin`, `deleteMe` and the
// instance holder `pluginInstance`. Use VARNEX_PLUGIN once, in the plug-in's main source file
// (its path becomes the record's sourceFile), at namespace scope.
#pragma once

#include <cstdint>
#include <memory>

#include "varnex/Export.h"
#include "varnex/PluginRegistrationRecord.h"

// getPlugin creates the single instance on first call (value-initialized: every field zero,
// false or empty) and returns the address of the holder; later calls return the same address and
// create nothing. deleteMe empties the holder and gives up the library's share; the instance is
// torn down when the host's share goes too. A holder still full when the library is unloaded is
// released then. Loading the library runs no other code of the plug-in.
#define VARNEX_PLUGIN(ClassName, DisplayName, Version, PluginType)                                  \
    namespace {                                                                                    \
    std::shared_ptr<ClassName> pluginInstance;                                                     \
    }                                                                                              \
    extern "C" VARNEX_EXPORT std::uintptr_t getPlugin() {                                          \
        if (!pluginInstance) {                                                                     \
            pluginInstance = std::shared_ptr<ClassName>(new ClassName());                          \
        }                                                                                          \
        return reinterpret_cast<std::uintptr_t>(&pluginInstance);                                  \
    }                                                                                              \
    extern "C" VARNEX_EXPORT void deleteMe() {                                                     \
        if (!pluginInstance) {                                                                     \
            return;                                                                                \
        }                                                                                          \
        std::shared_ptr<ClassName> released = std::move(pluginInstance);                           \
        released.reset();                                                                          \
    }                                                                                              \
    extern "C" VARNEX_EXPORT const ::Varnex::Plugin::PluginRegistrationRecord exports = {          \
        ::Varnex::Plugin::kInterfaceBuild, 0u, __FILE__, #ClassName, DisplayName, Version,         \
        PluginType, 0u, &getPlugin, &deleteMe}
