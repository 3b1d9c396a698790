// SPDX-License-Identifier: MIT
// The instance check: getPlugin twice gives one address and one instance; deleteMe before
// getPlugin and twice is harmless; the host's share outlives deleteMe; getPlugin after deleteMe
// gives a fresh instance; dlclose then unloads the library.
#include <dlfcn.h>

#include <memory>
#include <string>

#include "CheckSupport.h"
#include "Checks.h"
#include "varnex/PluginRegistrationRecord.h"

namespace varnex::validate {

// Runs one fixed sequence of deleteMe and getPlugin calls against the library's exports record and
// keeps the last failure it meets; every path that opened the library closes it before returning.
CheckResult CheckInstance(const CheckContext& context) {
    // RTLD_NOW resolves every symbol at load, so a missing symbol fails here rather than at a
    // later call.
    void* library = dlopen(context.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return Fail("the library to load", dlerror());
    }
    const auto* record = static_cast<const Varnex::Plugin::PluginRegistrationRecord*>(dlsym(library, "exports"));
    if (record == nullptr || record->getPluginEntry == nullptr || record->deleteMeEntry == nullptr) {
        dlclose(library);
        return Fail("an exports record with both entry points", "none");
    }
    const auto getPlugin = record->getPluginEntry;
    const auto deleteMe = record->deleteMeEntry;
    CheckResult result = Pass("same address twice, one instance, host share outlives deleteMe, fresh instance after");
    {
        // Nothing is held yet, so these two calls must leave the holder usable for the getPlugin
        // calls that follow.
        deleteMe();
        deleteMe();
        const std::uintptr_t first = getPlugin();
        const std::uintptr_t second = getPlugin();
        // The address getPlugin returns is read as the holder itself; the host's share below is a
        // copy of it.
        auto* holder = reinterpret_cast<Holder*>(first);
        if (first == 0 || first != second || !*holder) {
            result = Fail("getPlugin twice to give one address holding an instance", first == second ? "an empty holder" : "two addresses");
        } else if (holder->use_count() != 1) {
            result = Fail("one share of the instance in the holder", std::to_string(holder->use_count()) + " shares");
        } else {
            // The host's copy raises the count to two, so the next deleteMe must only drop the
            // holder's share.
            Holder hostShare = *holder;
            auto marker = std::make_shared<int>(0);
            // Aliasing shared_ptr: cvars shares marker's control block, so marker.use_count() is 2
            // while the instance lives and falls to 1 once it is destroyed, showing teardown
            // without knowing the plug-in's type.
            hostShare->cvars = std::shared_ptr<CVarManagerWrapper>(marker, reinterpret_cast<CVarManagerWrapper*>(marker.get()));
            deleteMe();
            deleteMe();
            if (*holder) {
                result = Fail("deleteMe to empty the holder", "it still holds an instance");
            } else if (marker.use_count() != 2) {
                result = Fail("the host's share to keep the instance alive after deleteMe", "the instance was torn down");
            } else {
                // The fresh instance must differ from the host's copy and start with cvars and
                // game empty.
                getPlugin();
                if (!*holder || holder->get() == hostShare.get()) {
                    result = Fail("getPlugin after deleteMe to create a fresh instance", "it gave the old one back");
                } else if ((*holder)->cvars || (*holder)->game) {
                    result = Fail("a fresh instance with empty handles", "its handles are set");
                }
                deleteMe();
                // This is the last share of the old instance, so it must be destroyed here.
                hostShare.reset();
                if (marker.use_count() != 1) {
                    result = Fail("the instance torn down when the host's share goes", "it was not");
                }
            }
        }
    }
    dlclose(library);
    // The mapping is checked only when every earlier step passed, so an earlier failure is kept.
    if (result.verdict == Verdict::Pass && StillMapped(context.plugin)) {
        result = Fail("dlclose to unload the library", "RTLD_NOLOAD still finds it");
    }
    return result;
}

} // namespace varnex::validate
