// SPDX-License-Identifier: MIT
// The exports record reader: each malformed record is refused with the first rule it breaks and
// the exact texts for a message, a pointer that leads outside every loaded library is a fault and
// not a crash, and a sound record, built here or loaded from a library, is read whole.
#include "varnex/host/RegistrationRecord.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

using Varnex::Plugin::PluginRegistrationRecord;
using varnex::ElfSymbolSize;
using varnex::ReadRegistrationRecord;
using varnex::RecordFault;

// These entry functions fill a sound record. The tests compare the entries read back against their
// addresses.
std::uintptr_t NoInstance() { return 0; }
void NoRelease() {}

// A record that keeps every rule: the current interface build, both pad fields zero, non-empty
// texts, the freeplay type and both entries set. Each case below breaks just one part of it, or
// two.
PluginRegistrationRecord SoundRecord() {
    return {Varnex::Plugin::kInterfaceBuild, 0u, "Fixture.cpp", "FixturePlugin", "Fixture", "1.0",
            Varnex::Plugin::kPluginTypeFreeplay, 0u, &NoInstance, &NoRelease};
}

// More bytes than a text may take, none of them zero.
constexpr auto kUnterminated = [] {
    // One byte longer than kMaxRecordTextBytes plus 43 more, with no zero anywhere. The reader's
    // bounded scan has to stop at the limit and refuse the text.
    std::array<char, varnex::kMaxRecordTextBytes + 44> text{};
    text.fill('x');
    return text;
}();

// An address in the first page, which no process maps.
const char* const kUnmapped = reinterpret_cast<const char*>(std::uintptr_t{16});

// Where the records under test live: in this program's data, as a library's record lives in
// the library's.
PluginRegistrationRecord gRecord;

// Each case resets gRecord, damages it, and reads it with the given symbol size. 64 is the right
// size, and nullopt means the size is unknown. The read must report the expected fault and texts
// and hand out no entry.
TEST(RegistrationRecord, EachMalformedRecordIsRefusedWithTheFirstRuleItBreaks) {
    struct Case {
        const char* label;
        std::function<void(PluginRegistrationRecord&)> damage;
        std::optional<std::size_t> elfSize;
        RecordFault fault;
        std::string expected;
        std::string found;
    };
    const auto none = [](PluginRegistrationRecord&) {};
    const Case cases[] = {
        {"a symbol of another size", none, 48, RecordFault::Size, "\"exports\" to be 64 bytes", "48 bytes"},
        {"another interface build", [](auto& r) { r.interfaceBuild = 72; }, 64, RecordFault::InterfaceBuild,
         "interfaceBuild 73 at byte 0", "72"},
        {"garbage after the interface build", [](auto& r) { r.interfaceBuildPad = 0xdead; }, 64, RecordFault::Padding,
         "zero bytes at 4-7 and 44-47", "bytes 4-7 hold 57005, bytes 44-47 hold 0"},
        {"garbage after the plug-in type", [](auto& r) { r.pluginTypePad = 0xffffffffu; }, 64, RecordFault::Padding,
         "zero bytes at 4-7 and 44-47", "bytes 4-7 hold 0, bytes 44-47 hold 4294967295"},
        {"another plug-in type", [](auto& r) { r.pluginType = 2; }, 64, RecordFault::PluginType, "pluginType 1 at byte 40", "2"},
        {"no source file", [](auto& r) { r.sourceFile = nullptr; }, 64, RecordFault::NullText, "sourceFile to point at a text",
         "a null pointer"},
        {"a version outside every library", [](auto& r) { r.version = kUnmapped; }, 64, RecordFault::UnmappedText,
         "version to point into a loaded library", "an address outside every loaded library"},
        {"a display name without an end", [](auto& r) { r.displayName = kUnterminated.data(); }, 64, RecordFault::UnterminatedText,
         "displayName terminated within 256 bytes", "no zero byte in the first 256"},
        {"an empty class name", [](auto& r) { r.className = ""; }, 64, RecordFault::NoClassName,
         "className to name the plug-in class", "an empty text"},
        {"no getPlugin entry", [](auto& r) { r.getPluginEntry = nullptr; }, 64, RecordFault::NullEntry,
         "getPluginEntry and deleteMeEntry to be set", "getPluginEntry is null"},
        {"no entries", [](auto& r) { r.getPluginEntry = nullptr; r.deleteMeEntry = nullptr; }, std::nullopt,
         RecordFault::NullEntry, "getPluginEntry and deleteMeEntry to be set", "both are null"},
        {"two faults: the first in reading order is named",
         [](auto& r) {
             // Two fields are damaged. The interface build at byte 0 is checked before any text,
             // so InterfaceBuild is reported and the null version goes unnamed.
             r.interfaceBuild = 0;
             r.version = nullptr;
         },
         64, RecordFault::InterfaceBuild, "interfaceBuild 73 at byte 0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // gRecord is global, so it must be rebuilt here. Otherwise the previous case's damage
        // would carry into this one.
        gRecord = SoundRecord();
        c.damage(gRecord);
        const varnex::RegistrationRecord read = ReadRegistrationRecord(&gRecord, c.elfSize);
        EXPECT_FALSE(read.sound());
        EXPECT_EQ(read.fault, c.fault);
        EXPECT_EQ(read.expected, c.expected);
        EXPECT_EQ(read.found, c.found);
        EXPECT_EQ(read.getPlugin, nullptr) << "no entry is handed out of a malformed record";
    }
}

TEST(RegistrationRecord, ARecordOutsideEveryLibraryIsAFaultNotACrash) {
    // A null address and a first-page address both fail the check that the record lies inside a
    // loaded library. The test expects the Unmapped fault instead of a crash.
    for (const void* symbol : {static_cast<const void*>(nullptr), static_cast<const void*>(kUnmapped)}) {
        const varnex::RegistrationRecord read = ReadRegistrationRecord(symbol);
        EXPECT_EQ(read.fault, RecordFault::Unmapped);
        EXPECT_EQ(read.expected, "\"exports\" to lie whole in a loaded library");
    }
}

TEST(RegistrationRecord, ASoundRecordIsReadWhole) {
    gRecord = SoundRecord();
    // Gives the record's own size as the ELF size, so the size rule passes and the result depends
    // only on the contents.
    const varnex::RegistrationRecord read = ReadRegistrationRecord(&gRecord, sizeof gRecord);
    EXPECT_TRUE(read.sound()) << read.expected << " / " << read.found;
    EXPECT_EQ(read.interfaceBuild, Varnex::Plugin::kInterfaceBuild);
    EXPECT_EQ(read.pluginType, Varnex::Plugin::kPluginTypeFreeplay);
    EXPECT_EQ(read.sourceFile, "Fixture.cpp");
    EXPECT_EQ(read.className, "FixturePlugin");
    EXPECT_EQ(read.displayName, "Fixture");
    EXPECT_EQ(read.version, "1.0");
    EXPECT_EQ(read.getPlugin, &NoInstance);
    EXPECT_EQ(read.deleteMe, &NoRelease);
}

// A library opened by the system loader, closed at the end of the test.
struct Library {
    // RTLD_NOW resolves every symbol at open, so a broken library fails here and dlerror explains
    // why. RTLD_LOCAL keeps its symbols out of the global lookup used by later opens.
    explicit Library(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    void* handle;
};

// Real libraries are opened with dlopen. The size of each "exports" symbol must equal the record
// size, and an address 8 bytes into the symbol gives no size, because it is not the symbol's
// start.
TEST(RegistrationRecord, ALoadedLibrarysRecordIsReadWithItsElfSize) {
    struct Case {
        const char* library;
        RecordFault fault;
        std::string className; // for a sound record
    };
    const Case cases[] = {
        {AERILO_PLUGIN_PATH, RecordFault::None, "AeriloPlugin"},
        {VARNEX_FIXTURE_DIR "/Faulty_WRONG_RECORD.so", RecordFault::Padding, ""},
        {VARNEX_FIXTURE_DIR "/Faulty_NONE.so", RecordFault::None, "FaultyPlugin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        const Library library(c.library);
        ASSERT_NE(library.handle, nullptr) << dlerror();
        const void* symbol = dlsym(library.handle, "exports");
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(ElfSymbolSize(symbol), sizeof(PluginRegistrationRecord));
        EXPECT_EQ(ElfSymbolSize(static_cast<const char*>(symbol) + 8), std::nullopt) << "inside the symbol, not at its start";
        const varnex::RegistrationRecord read = ReadRegistrationRecord(symbol, ElfSymbolSize(symbol));
        EXPECT_EQ(read.fault, c.fault) << read.expected << " / " << read.found;
        EXPECT_EQ(read.className, c.className);
        if (read.sound()) {
            // When the record is sound, the getPlugin entry it hands out must be the library's own
            // exported getPlugin function.
            EXPECT_EQ(reinterpret_cast<void*>(read.getPlugin), dlsym(library.handle, "getPlugin"));
        }
    }
}

} // namespace
