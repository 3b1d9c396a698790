// SPDX-License-Identifier: MIT
// The plug-in library's face to the host, read straight through the system loader: the
// registration record byte for byte, and the instance protocol of getPlugin and deleteMe.
// No host here, so no PluginTest: a host that loaded the library would hold its instance, and
// the protocol under test is that of the library on its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "varnex/PluginRegistrationRecord.h"
#include "varnex/VarnexPlugin.h"

namespace {

using Varnex::Plugin::VarnexPlugin;
using Holder = std::shared_ptr<VarnexPlugin>;

// The plug-in library opened as a host opens it, closed at the end.
class RawLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves every symbol while opening, so an unresolved name fails here with
        // dlerror's text; RTLD_LOCAL keeps the symbols out of the global scope, so each lookup
        // below goes through this handle.
        library = dlopen(AERILO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // getPlugin returns an address as an integer, which these tests read as a pointer to the
        // library's own shared_ptr holder.
        getPlugin = reinterpret_cast<std::uintptr_t (*)()>(dlsym(library, "getPlugin"));
        deleteMe = reinterpret_cast<void (*)()>(dlsym(library, "deleteMe"));
        ASSERT_NE(getPlugin, nullptr);
        ASSERT_NE(deleteMe, nullptr);
    }
    void TearDown() override {
        if (library != nullptr) {
            dlclose(library);
        }
    }
    // Returns a reference into the library's holder, not a copy, so a reset done by deleteMe is
    // seen through it; each call goes through getPlugin, which makes an instance when the holder
    // is empty.
    Holder& holder() { return *reinterpret_cast<Holder*>(getPlugin()); }

    void* library = nullptr;
    std::uintptr_t (*getPlugin)() = nullptr;
    void (*deleteMe)() = nullptr;
};

// memcpy copies sizeof(T) bytes from the offset, so a byte pointer can be read as any field type
// without an aliasing or alignment fault.
template <typename T>
T Field(const unsigned char* record, std::size_t offset) {
    T value{};
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// Layout checked: a 32-bit integer at 0 and at 40, each followed by four bytes that must read
// zero, and eight-byte pointers at 8 to 32 and at 48 and 56.
TEST_F(RawLibrary, RecordHoldsTheFieldsAtTheirOffsetsWithZeroPadding) {
    const auto* record = static_cast<const unsigned char*>(dlsym(library, "exports"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Field<std::int32_t>(record, 0), 73);
    EXPECT_EQ(Field<std::uint32_t>(record, 4), 0u);
    // The source path is the one seen at compile time, so only its leading slash and its tail are
    // fixed.
    const std::string source = Field<const char*>(record, 8);
    EXPECT_EQ(source.front(), '/') << "a full build-time path: " << source;
    EXPECT_TRUE(source.ends_with("/plugins/aerilo/AeriloPlugin.cpp")) << source;
    EXPECT_STREQ(Field<const char*>(record, 16), "AeriloPlugin");
    EXPECT_STREQ(Field<const char*>(record, 24), "Aerilo Plugin");
    EXPECT_STREQ(Field<const char*>(record, 32), "0.2");
    EXPECT_EQ(Field<std::int32_t>(record, 40), 1);
    EXPECT_EQ(Field<std::uint32_t>(record, 44), 0u);
    // The record's function pointers must be the exported symbols themselves, so calling through
    // the record reaches the same code as calling by name.
    EXPECT_EQ(Field<void*>(record, 48), dlsym(library, "getPlugin"));
    EXPECT_EQ(Field<void*>(record, 56), dlsym(library, "deleteMe"));
}

// A use count of one means the library keeps the only share; cvars and game stay null until a host
// fills them.
TEST_F(RawLibrary, GetPluginTwiceGivesOneInstanceAtOneAddress) {
    const std::uintptr_t first = getPlugin();
    const VarnexPlugin* instance = reinterpret_cast<Holder*>(first)->get();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(getPlugin(), first);
    EXPECT_EQ(reinterpret_cast<Holder*>(first)->get(), instance);
    EXPECT_EQ(reinterpret_cast<Holder*>(first)->use_count(), 1);
    EXPECT_EQ(instance->cvars, nullptr);
    EXPECT_EQ(instance->game, nullptr);
    deleteMe();
}

// deleteMe on an empty holder does nothing; once holder() has made an instance, deleteMe resets
// the holder in place, so the reference reads null.
TEST_F(RawLibrary, DeleteMeWithoutInstanceOrTwiceIsHarmless) {
    deleteMe();
    deleteMe();
    Holder& held = holder();
    EXPECT_NE(held, nullptr);
    deleteMe();
    EXPECT_EQ(held, nullptr);
    deleteMe();
    EXPECT_EQ(held, nullptr);
}

// deleteMe drops only the library's share, so the copy keeps the old instance alive; the holder()
// call below makes a second instance, which the last deleteMe ends.
TEST_F(RawLibrary, HostShareOutlivesDeleteMeAndAFreshInstanceFollows) {
    Holder hostShare = holder();
    std::weak_ptr<VarnexPlugin> watch = hostShare;
    deleteMe();
    EXPECT_EQ(holder().get() != hostShare.get(), true) << "getPlugin after deleteMe made a new instance";
    EXPECT_FALSE(watch.expired()) << "the host's share keeps the old instance alive";
    hostShare.reset();
    EXPECT_TRUE(watch.expired());
    deleteMe();
}

// No deleteMe before dlclose. marker's aliasing handle shares its count without its pointer ever
// being used as a GameWrapper, so the count falls from 2 to 1 only if unloading destroyed the
// instance.
TEST(RawLibraryUnload, ClosingTheLibraryReleasesTheHolderAndUnmapsIt) {
    void* library = dlopen(AERILO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto getPlugin = reinterpret_cast<std::uintptr_t (*)()>(dlsym(library, "getPlugin"));
    // Watched through a handle whose ownership record is ours: a weak pointer to the instance
    // would hold the plug-in's own record, whose code goes with the library.
    auto marker = std::make_shared<int>(0);
    (*reinterpret_cast<Holder*>(getPlugin()))->game =
        std::shared_ptr<GameWrapper>(marker, reinterpret_cast<GameWrapper*>(marker.get()));
    ASSERT_EQ(marker.use_count(), 2);
    ASSERT_EQ(dlclose(library), 0);
    EXPECT_EQ(marker.use_count(), 1) << "unloading without deleteMe still tore the instance down";
    // RTLD_NOLOAD returns a handle only for a library that is still mapped.
    EXPECT_EQ(dlopen(AERILO_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "nothing keeps the library resident";
}

// The base-class members are defined in the plug-in library; they are reached here by their
// exported names, as any host linking against them would.
TEST_F(RawLibrary, BaseClassCopiesShareHandlesMovesTakeThemAndSelfAssignmentKeepsThem) {
    using Ctor = void (*)(void*);
    using CopyCtor = void (*)(void*, const void*);
    using Assign = void* (*)(void*, void*);
    // EXPECT rather than ASSERT reports every missing name; the HasFailure check below stops
    // before a null address is called.
    const auto symbol = [&](const char* name) {
        void* address = dlsym(library, name);
        EXPECT_NE(address, nullptr) << name;
        return address;
    };
    const auto construct = reinterpret_cast<Ctor>(symbol("_ZN6Varnex6Plugin12VarnexPluginC1Ev"));
    const auto copy = reinterpret_cast<CopyCtor>(symbol("_ZN6Varnex6Plugin12VarnexPluginC1ERKS1_"));
    const auto move = reinterpret_cast<CopyCtor>(symbol("_ZN6Varnex6Plugin12VarnexPluginC1EOS1_"));
    const auto copyAssign = reinterpret_cast<Assign>(symbol("_ZN6Varnex6Plugin12VarnexPluginaSERKS1_"));
    const auto moveAssign = reinterpret_cast<Assign>(symbol("_ZN6Varnex6Plugin12VarnexPluginaSEOS1_"));
    const auto destroy = reinterpret_cast<Ctor>(symbol("_ZN6Varnex6Plugin12VarnexPluginD1Ev"));
    ASSERT_FALSE(HasFailure());

    // Raw storage in which the library's own members build and destroy the objects; std::launder
    // is needed to reach an object made this way through a pointer formed from the array.
    alignas(VarnexPlugin) unsigned char a[sizeof(VarnexPlugin)];
    alignas(VarnexPlugin) unsigned char b[sizeof(VarnexPlugin)];
    alignas(VarnexPlugin) unsigned char c[sizeof(VarnexPlugin)];
    const auto at = [](unsigned char* storage) { return std::launder(reinterpret_cast<VarnexPlugin*>(storage)); };
    construct(a);
    EXPECT_EQ(at(a)->cvars, nullptr);
    EXPECT_EQ(at(a)->game, nullptr);
    // Both handles alias handle's control block, so its count is 3: handle, cvars and game.
    auto handle = std::make_shared<int>(1);
    at(a)->cvars = std::shared_ptr<CVarManagerWrapper>(handle, reinterpret_cast<CVarManagerWrapper*>(handle.get()));
    at(a)->game = std::shared_ptr<GameWrapper>(handle, reinterpret_cast<GameWrapper*>(handle.get()));
    EXPECT_EQ(handle.use_count(), 3);

    // Counts traced: the copy adds b's two shares (5); the move hands b's two to c (5);
    // self-assignment and moving c into b add none (5); copy-assigning a into b drops b's two and
    // takes two of a's (5); the destructors leave only handle (1).
    copy(b, a);
    EXPECT_EQ(handle.use_count(), 5) << "a copy takes one more share of each handle";
    move(c, b);
    EXPECT_EQ(at(b)->cvars, nullptr);
    EXPECT_EQ(at(b)->game, nullptr);
    EXPECT_EQ(handle.use_count(), 5) << "a move takes the shares over";
    EXPECT_EQ(copyAssign(c, c), c);
    EXPECT_EQ(handle.use_count(), 5) << "self-assignment keeps the shares";
    EXPECT_NE(at(c)->cvars, nullptr);
    EXPECT_EQ(moveAssign(b, c), b);
    EXPECT_EQ(at(c)->cvars, nullptr);
    EXPECT_EQ(handle.use_count(), 5);
    copyAssign(b, a);
    EXPECT_EQ(handle.use_count(), 5) << "assignment released the shares held before";
    destroy(a);
    destroy(b);
    destroy(c);
    EXPECT_EQ(handle.use_count(), 1);
}

} // namespace
