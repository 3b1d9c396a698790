// SPDX-License-Identifier: MIT
// Reading a plug-in library's exports record without reading outside what the system loader
// mapped: the record is copied whole, each text is looked for within its segment.
#include "varnex/host/RegistrationRecord.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace varnex {

namespace {

using Varnex::Plugin::PluginRegistrationRecord;

// How many bytes from `address` on lie in the readable loaded segment of a loaded object that
// holds it; 0 when none does.
std::size_t ReadableBytesAt(const void* address) {
    // The address sought and the bytes found travel through dl_iterate_phdr's data pointer. The
    // callback is a lambda without captures so that it converts to the plain function pointer the
    // call takes. bytes stays 0 when no segment matches.
    struct Search {
        std::uintptr_t address;
        std::size_t bytes;
    } search{reinterpret_cast<std::uintptr_t>(address), 0};
    // dl_iterate_phdr calls the callback once for each loaded object and stops at the first
    // nonzero return, so the walk ends at the segment that holds the address.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* wanted = static_cast<Search*>(data);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                // Only loadable segments mapped readable count; a PT_LOAD segment without PF_R is
                // passed over even when it covers the address.
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_R) == 0) {
                    continue;
                }
                const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                // The start is the object's load base plus the segment's virtual address, and the
                // end uses p_memsz, its size in memory. Example: start 0x1000, p_memsz 0x200 and
                // an address of 0x1180 give 0x80 readable bytes.
                const std::uintptr_t end = start + segment.p_memsz;
                if (wanted->address >= start && wanted->address < end) {
                    wanted->bytes = end - wanted->address;
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.bytes;
}

// "4-7": the bytes a field of the record takes.
std::string ByteSpan(std::size_t offset, std::size_t size) {
    // The end is inclusive: offset 4 and size 4 give "4-7".
    return std::to_string(offset) + "-" + std::to_string(offset + size - 1);
}

// Fills in the fault and the expected and found texts, then returns false, so callers can return
// it directly and chain checks with &&.
bool Fault(RegistrationRecord& record, RecordFault fault, std::string expected, std::string found) {
    record.fault = fault;
    record.expected = std::move(expected);
    record.found = std::move(found);
    return false;
}

// The rules on the two numbers and the padding beside each.
bool CheckNumbers(RegistrationRecord& record) {
    namespace Plugin = Varnex::Plugin;
    // The rules run in a fixed order: interface build, then padding, then plug-in type. Only the
    // first one that fails is reported.
    if (record.interfaceBuild != Plugin::kInterfaceBuild) {
        return Fault(record, RecordFault::InterfaceBuild,
                     "interfaceBuild " + std::to_string(Plugin::kInterfaceBuild) + " at byte " +
                         std::to_string(offsetof(PluginRegistrationRecord, interfaceBuild)),
                     std::to_string(record.interfaceBuild));
    }
    // Both padding fields go into one fault, each with its byte span and value, whichever of them
    // is nonzero.
    if (record.interfaceBuildPad != 0 || record.pluginTypePad != 0) {
        const std::string first = ByteSpan(offsetof(PluginRegistrationRecord, interfaceBuildPad), sizeof record.interfaceBuildPad);
        const std::string second = ByteSpan(offsetof(PluginRegistrationRecord, pluginTypePad), sizeof record.pluginTypePad);
        return Fault(record, RecordFault::Padding, "zero bytes at " + first + " and " + second,
                     "bytes " + first + " hold " + std::to_string(record.interfaceBuildPad) + ", bytes " + second + " hold " +
                         std::to_string(record.pluginTypePad));
    }
    if (record.pluginType != Plugin::kPluginTypeFreeplay) {
        return Fault(record, RecordFault::PluginType,
                     "pluginType " + std::to_string(Plugin::kPluginTypeFreeplay) + " at byte " +
                         std::to_string(offsetof(PluginRegistrationRecord, pluginType)),
                     std::to_string(record.pluginType));
    }
    return true;
}

// Copies one text field, a zero-terminated text of at most kMaxRecordTextBytes inside one
// readable segment.
bool ReadText(RegistrationRecord& record, const char* field, const char* text, std::string& into) {
    // A null pointer is refused before any mapping lookup, and an address in no readable segment
    // is refused before any byte of it is read.
    if (text == nullptr) {
        return Fault(record, RecordFault::NullText, std::string(field) + " to point at a text", "a null pointer");
    }
    const std::size_t readable = ReadableBytesAt(text);
    if (readable == 0) {
        return Fault(record, RecordFault::UnmappedText, std::string(field) + " to point into a loaded library",
                     "an address outside every loaded library");
    }
    // memchr looks no further than the segment's end or the size cap, whichever comes first, so
    // the search never leaves mapped memory.
    const std::size_t limit = std::min(readable, kMaxRecordTextBytes);
    // The found text names the bound that stopped the search. With 10 readable bytes left and a
    // larger cap it reads "no zero byte in the 10 bytes before its segment ends".
    if (std::memchr(text, '\0', limit) == nullptr) {
        return Fault(record, RecordFault::UnterminatedText,
                     std::string(field) + " terminated within " + std::to_string(kMaxRecordTextBytes) + " bytes",
                     limit == kMaxRecordTextBytes ? "no zero byte in the first " + std::to_string(limit)
                                                  : "no zero byte in the " + std::to_string(limit) + " bytes before its segment ends");
    }
    into = text;
    return true;
}

bool ReadTexts(RegistrationRecord& record, const PluginRegistrationRecord& raw) {
    // && stops at the first text that fails, so later fields stay empty and the fault names that
    // first one.
    return ReadText(record, "sourceFile", raw.sourceFile, record.sourceFile) &&
           ReadText(record, "className", raw.className, record.className) &&
           ReadText(record, "displayName", raw.displayName, record.displayName) &&
           ReadText(record, "version", raw.version, record.version);
}

bool CheckEntries(RegistrationRecord& record, const PluginRegistrationRecord& raw) {
    // Runs only after ReadTexts, since it tests the copied className rather than the raw pointer.
    if (record.className.empty()) {
        return Fault(record, RecordFault::NoClassName, "className to name the plug-in class", "an empty text");
    }
    if (raw.getPluginEntry == nullptr || raw.deleteMeEntry == nullptr) {
        return Fault(record, RecordFault::NullEntry, "getPluginEntry and deleteMeEntry to be set",
                     raw.getPluginEntry == nullptr && raw.deleteMeEntry == nullptr ? "both are null"
                     : raw.getPluginEntry == nullptr                               ? "getPluginEntry is null"
                                                                                   : "deleteMeEntry is null");
    }
    // The entry points are kept only when both are set.
    record.getPlugin = raw.getPluginEntry;
    record.deleteMe = raw.deleteMeEntry;
    return true;
}

} // namespace

// Checks run in order: the symbol size when it is known, the whole mapping, the numbers, the
// texts, then the entries. The record comes back with the first fault set, or filled in once all
// pass.
RegistrationRecord ReadRegistrationRecord(const void* symbol, std::optional<std::size_t> elfSize) {
    RegistrationRecord record;
    constexpr std::size_t kSize = sizeof(PluginRegistrationRecord);
    // An unknown ELF size (nullopt) skips this check; the mapping check below still applies.
    if (elfSize && *elfSize != kSize) {
        Fault(record, RecordFault::Size, "\"exports\" to be " + std::to_string(kSize) + " bytes", std::to_string(*elfSize) + " bytes");
        return record;
    }
    // The whole record must fit in what remains of one readable segment before it is copied.
    if (symbol == nullptr || ReadableBytesAt(symbol) < kSize) {
        Fault(record, RecordFault::Unmapped, "\"exports\" to lie whole in a loaded library",
              symbol == nullptr ? "a null address" : "it runs past the memory its library mapped");
        return record;
    }
    // Copied as stored: the symbol may not be aligned for the record's type.
    PluginRegistrationRecord raw{};
    std::memcpy(&raw, symbol, kSize);
    // The numbers go into the record first because CheckNumbers reads them from there, and its
    // faults report them as found.
    record.interfaceBuild = raw.interfaceBuild;
    record.interfaceBuildPad = raw.interfaceBuildPad;
    record.pluginType = raw.pluginType;
    record.pluginTypePad = raw.pluginTypePad;
    // CheckEntries' result is not needed: a failure has already written its fault into the record.
    if (CheckNumbers(record) && ReadTexts(record, raw)) {
        CheckEntries(record, raw);
    }
    return record;
}

std::optional<std::size_t> ElfSymbolSize(const void* address) {
    Dl_info info{};
    void* entry = nullptr;
    if (address == nullptr || dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr ||
        info.dli_saddr != address) {
        // nullopt unless the address is the exact start of a symbol; otherwise a pointer into the
        // middle of a symbol would take the size of the symbol that holds it.
        return std::nullopt;
    }
    return static_cast<std::size_t>(static_cast<const ElfW(Sym)*>(entry)->st_size);
}

} // namespace varnex
