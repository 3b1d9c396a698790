// SPDX-License-Identifier: MIT
// The record check: the library loads with RTLD_NOW | RTLD_LOCAL without any SDK call, its exports
// record follows every rule of the SDK's record reader, and its entries are the getPlugin and
// deleteMe it exports by name.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "CheckSupport.h"
#include "Checks.h"
#include "varnex/host/RegistrationRecord.h"

namespace varnex::validate {

namespace {

// The address of an entry, to compare with what dlsym gives.
template <typename Function>
const void* AddressOf(Function function) {
    static_assert(sizeof(Function) == sizeof(const void*));
    const void* address = nullptr;
    std::memcpy(&address, &function, sizeof address);
    return address;
}

// The entries of a sound record against what the library exports under their names.
CheckResult CheckEntries(void* library, const RegistrationRecord& record) {
    void* getPlugin = dlsym(library, "getPlugin");
    void* deleteMe = dlsym(library, "deleteMe");
    if (getPlugin == nullptr || deleteMe == nullptr) {
        return Fail("getPlugin and deleteMe exported by name",
                    std::string(getPlugin == nullptr ? "getPlugin" : "deleteMe") + " is not exported");
    }
    if (AddressOf(record.getPlugin) != getPlugin || AddressOf(record.deleteMe) != deleteMe) {
        return Fail("the entry fields to equal the exported getPlugin and deleteMe", "they differ");
    }
    return Pass(std::to_string(sizeof(Varnex::Plugin::PluginRegistrationRecord)) + "-byte record, interface " +
                std::to_string(record.interfaceBuild) + ", type " + std::to_string(record.pluginType) + ", " + record.className +
                " " + record.version);
}

} // namespace

CheckResult CheckRecord(const CheckContext& context) {
    auto host = QuietHost(context.seed);
    host->setJournalEnabled(true);
    void* library = dlopen(context.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return Fail("the library to load with RTLD_NOW | RTLD_LOCAL", dlerror());
    }
    struct Closer {
        void* library;
        ~Closer() { dlclose(library); }
    } closer{library};
    if (!host->journal().empty() || !host->consoleLog().empty()) {
        return Fail("loading to run no SDK call",
                    "the host saw " + std::to_string(host->journal().size() + host->consoleLog().size()) + " calls");
    }
    const void* symbol = dlsym(library, "exports");
    if (symbol == nullptr) {
        return Fail("an exported \"exports\" record", "none");
    }
    const RegistrationRecord record = ReadRegistrationRecord(symbol, ElfSymbolSize(symbol));
    if (!record.sound()) {
        return Fail(record.expected, record.found);
    }
    return CheckEntries(library, record);
}

} // namespace varnex::validate
