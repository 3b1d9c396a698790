// SPDX-License-Identifier: MIT
// The exported record through which a host finds and checks a plug-in library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Varnex::Plugin {

// The interface build this SDK speaks; a host refuses a record that carries another.
inline constexpr std::int32_t kInterfaceBuild = 73;

// Kinds of plug-in a host knows. A freeplay plug-in runs in free practice.
inline constexpr std::int32_t kPluginTypeFreeplay = 1;

// Returns the address of the library's instance holder, a std::shared_ptr to the plug-in class
// (whose VarnexPlugin part is at the start of the object), as a pointer-sized value.
using GetPluginFunction = std::uintptr_t (*)();
// Gives up the library's share of the instance; harmless when there is none.
using DeleteMeFunction = void (*)();

// The layout of the exported data object `exports`, read by the host as stored: 64 bytes, eight
// little-endian fields of 8 bytes, text fields pointing at zero-terminated texts that live as long
// as the library is loaded.
struct PluginRegistrationRecord {
    std::int32_t interfaceBuild;   // kInterfaceBuild
    std::uint32_t interfaceBuildPad; // 0
    const char* sourceFile;        // build-time path of the plug-in's main source file
    const char* className;         // the plug-in class; also the name a host knows it by
    const char* displayName;       // shown to users
    const char* version;
    std::int32_t pluginType;       // a kPluginType value
    std::uint32_t pluginTypePad;   // 0
    GetPluginFunction getPluginEntry;
    DeleteMeFunction deleteMeEntry;
};

static_assert(sizeof(void*) == 8, "the record is laid out for 64-bit hosts");
static_assert(sizeof(PluginRegistrationRecord) == 64);
static_assert(offsetof(PluginRegistrationRecord, interfaceBuild) == 0);
static_assert(offsetof(PluginRegistrationRecord, interfaceBuildPad) == 4);
static_assert(offsetof(PluginRegistrationRecord, sourceFile) == 8);
static_assert(offsetof(PluginRegistrationRecord, className) == 16);
static_assert(offsetof(PluginRegistrationRecord, displayName) == 24);
static_assert(offsetof(PluginRegistrationRecord, version) == 32);
static_assert(offsetof(PluginRegistrationRecord, pluginType) == 40);
static_assert(offsetof(PluginRegistrationRecord, pluginTypePad) == 44);
static_assert(offsetof(PluginRegistrationRecord, getPluginEntry) == 48);
static_assert(offsetof(PluginRegistrationRecord, deleteMeEntry) == 56);

} // namespace Varnex::Plugin
