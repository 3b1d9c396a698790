// SPDX-License-Identifier: MIT
// Reading a plug-in library's `exports` record (varnex/PluginRegistrationRecord.h): the one
// reader that knows its layout and its rules, for the loader and for whoever checks a library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "varnex/Export.h"
#include "varnex/PluginRegistrationRecord.h"

namespace varnex {

// The most bytes a text of the record may take, its terminating zero included.
inline constexpr std::size_t kMaxRecordTextBytes = 256;

// The rule a record breaks, in the order they are checked; the first broken one is reported.
enum class RecordFault {
    None,
    Size,             // the symbol's ELF size is not the record's size
    Unmapped,         // the record is not inside a readable segment of a loaded object
    InterfaceBuild,   // interfaceBuild is not Varnex::Plugin::kInterfaceBuild
    Padding,          // a padding field is not zero
    PluginType,       // pluginType is not Varnex::Plugin::kPluginTypeFreeplay
    NullText,         // a text field is a null pointer
    UnmappedText,     // a text field points outside every readable segment of a loaded object
    UnterminatedText, // a text has no zero byte within kMaxRecordTextBytes
    NoClassName,      // className is empty: a host knows a plug-in by it
    NullEntry,        // getPluginEntry or deleteMeEntry is null
};

// What a record holds, copied out of the library, or why it cannot be used.
struct RegistrationRecord {
    RecordFault fault = RecordFault::None;
    // For a fault: what a sound record holds ("interfaceBuild 73 at byte 0") and what this one
    // holds ("72"), each a phrase for a message. Empty for a sound record.
    std::string expected;
    std::string found;

    // The fields, as far as they were read: the numbers whenever the record is mapped, the texts
    // and entries only when every rule before them holds.
    std::int32_t interfaceBuild = 0;
    std::uint32_t interfaceBuildPad = 0;
    std::int32_t pluginType = 0;
    std::uint32_t pluginTypePad = 0;
    std::string sourceFile;
    std::string className;
    std::string displayName;
    std::string version;
    // Valid as long as the library that holds the record stays loaded.
    Varnex::Plugin::GetPluginFunction getPlugin = nullptr;
    Varnex::Plugin::DeleteMeFunction deleteMe = nullptr;

    bool sound() const { return fault == RecordFault::None; }
};

// Reads the record at `symbol`, the address dlsym gave for "exports" in a library that stays
// loaded during the call. `elfSize` is the symbol's size from the library's symbol table (see
// ElfSymbolSize); when it is not known the size rule is skipped. Never reads outside the readable
// segments of loaded objects, so a record or text pointer that leads elsewhere is a fault, not a
// crash. Any thread; reads no state of a host.
VARNEX_EXPORT RegistrationRecord ReadRegistrationRecord(const void* symbol, std::optional<std::size_t> elfSize = std::nullopt);

// The st_size of the dynamic symbol that starts at `address` in a loaded library; nothing when no
// symbol starts exactly there. Any thread.
VARNEX_EXPORT std::optional<std::size_t> ElfSymbolSize(const void* address);

} // namespace varnex
