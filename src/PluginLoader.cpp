// SPDX-License-Identifier: MIT
// Loading and unloading plug-in libraries through the system loader.
#include "PluginLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "ClosestName.h"
#include "FileKind.h"
#include "HostCore.h"
#include "SdkAccess.h"
#include "varnex/host/ConsoleParser.h"

namespace varnex::detail {

namespace {

using Varnex::Plugin::PluginRegistrationRecord;
using Varnex::Plugin::VarnexPlugin;

// Library images in use by a host of this process. The system loader gives every dlopen of one
// file the same image, with one instance holder: two hosts sharing it would share one instance.
std::mutex gImagesMutex;
std::set<void*> gImagesInUse;

bool ClaimImage(void* library) {
    const std::lock_guard<std::mutex> lock(gImagesMutex);
    return gImagesInUse.insert(library).second;
}

void ReleaseImage(void* library) {
    const std::lock_guard<std::mutex> lock(gImagesMutex);
    gImagesInUse.erase(library);
}

std::string DlError() {
    const char* message = dlerror();
    return message != nullptr ? message : "unknown error";
}

// Why a record is unusable; empty when it is fine.
std::string CheckRecord(const PluginRegistrationRecord& record) {
    if (record.interfaceBuild != Varnex::Plugin::kInterfaceBuild) {
        return "built for interface " + std::to_string(record.interfaceBuild) + ", this host speaks " +
               std::to_string(Varnex::Plugin::kInterfaceBuild);
    }
    if (record.pluginType != Varnex::Plugin::kPluginTypeFreeplay) {
        return "unsupported plug-in type " + std::to_string(record.pluginType) + " (this host runs type " +
               std::to_string(Varnex::Plugin::kPluginTypeFreeplay) + ", freeplay)";
    }
    if (record.className == nullptr || record.className[0] == '\0') {
        return "its exports record names no plug-in class";
    }
    if (record.getPluginEntry == nullptr || record.deleteMeEntry == nullptr) {
        return "its exports record lacks the getPlugin or deleteMe entry";
    }
    return {};
}

// Why `path` is not handed to the system loader; empty when it may be. Only a regular file is:
// opening a FIFO would wait for a writer forever, and a device or folder is no library. A bare
// name the system loader searches for is not checked here.
std::string NotALibraryFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
        return {};
    }
    return FileKindName(info.st_mode);
}

std::string LibraryFileName(const std::string& name) { return name.ends_with(".so") ? name : name + ".so"; }

// "; did you mean "NAME"?" for the installed plug-in (NAME.so, a regular file in one of `dirs`)
// closest to the bare `name` that none of them holds, letters of either case alike; else empty.
std::string SuggestInstalled(const std::string& name, const std::vector<std::string>& dirs) {
    const std::string word = name.ends_with(".so") ? name.substr(0, name.size() - 3) : name;
    ClosestName closest(word, true, true);
    for (const std::string& dir : dirs) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            const std::string file = it->path().filename().string();
            std::error_code kindError;
            if (file.size() > 3 && file.ends_with(".so") && it->is_regular_file(kindError)) {
                closest.consider(file.substr(0, file.size() - 3));
            }
        }
    }
    return closest.best().empty() ? std::string() : "; did you mean " + QuoteWord(closest.best()) + "?";
}

} // namespace

PluginLoader::PluginLoader(HostCore& core, std::vector<std::string> pluginDirs)
    : core_(core), pluginDirs_(std::move(pluginDirs)) {}

PluginRecord* PluginLoader::findLoaded(std::string_view name) const {
    const auto it = std::find_if(loaded_.begin(), loaded_.end(), [name](const PluginRecord* r) { return r->name == name; });
    return it == loaded_.end() ? nullptr : *it;
}

const PluginRecord* PluginLoader::record(PluginId id) const {
    return id == kHostId || id > records_.size() ? nullptr : records_[id - 1].get();
}

std::string PluginLoader::nameOf(PluginId id) const {
    if (id == kHostId) {
        return "host";
    }
    const PluginRecord* found = record(id);
    return found != nullptr ? found->name : std::string();
}

PluginInfo PluginLoader::infoOf(const PluginRecord& record) {
    const auto& entry = record.record;
    const auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
    return PluginInfo{record.id, record.name, text(entry.displayName), text(entry.version), text(entry.sourceFile),
                      entry.pluginType, record.path};
}

bool PluginLoader::refuseStale(const PluginRecord* record, const char* operation) {
    if (record == nullptr || record->alive) {
        return false;
    }
    ++staleCalls_;
    core_.output().logError(record->name + ": " + operation + " called through a handle of an unloaded plug-in; refused");
    return true;
}

std::optional<std::string> PluginLoader::find(const std::string& nameOrPath) const {
    if (nameOrPath.find('/') != std::string::npos) {
        return nameOrPath;
    }
    const std::string file = LibraryFileName(nameOrPath);
    for (const std::string& dir : pluginDirs_) {
        std::error_code error;
        const std::string candidate = dir + "/" + file;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<PluginId> PluginLoader::loadNamed(const std::string& nameOrPath) {
    const auto path = find(nameOrPath);
    if (!path) {
        std::string places;
        for (const std::string& dir : pluginDirs_) {
            places += (places.empty() ? "" : ", ") + dir;
        }
        core_.output().logError("plugin load " + QuoteWord(nameOrPath) + ": no " + LibraryFileName(nameOrPath) + " in " +
                                (places.empty() ? std::string("any plug-in folder") : places) +
                                SuggestInstalled(nameOrPath, pluginDirs_));
        return std::nullopt;
    }
    return load(*path);
}

void* PluginLoader::openLibrary(const std::string& path, const std::string& origin, PluginRegistrationRecord& entry) {
    Output& output = core_.output();
    if (const std::string kind = NotALibraryFile(path); !kind.empty()) {
        output.logError(origin + ": cannot load the library: it is " + kind + ", not a regular file");
        return nullptr;
    }
    // The library's own constructors run inside dlopen: plug-in code, so it is called as such.
    void* library = nullptr;
    std::string error = "its constructors failed";
    core_.invoke(nullptr, "the constructors of " + path, [&] {
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            error = DlError();
        }
    });
    if (library == nullptr) {
        output.logError(origin + ": cannot load the library: " + error);
        return nullptr;
    }
    dlerror();
    std::string reason;
    const void* symbol = dlsym(library, "exports");
    if (symbol == nullptr) {
        reason = "not a plug-in: it has no \"exports\" record";
    } else {
        std::memcpy(&entry, symbol, sizeof entry);
        reason = CheckRecord(entry);
    }
    if (const PluginRecord* other = reason.empty() ? findLoaded(entry.className) : nullptr) {
        // The same file opened twice shares one image; closing this extra reference is harmless.
        reason = std::string("a plug-in named ") + entry.className + " is already loaded (from " + other->path + ")";
    } else if (reason.empty() && !ClaimImage(library)) {
        reason = "the library is already loaded by another host in this process";
    }
    if (!reason.empty()) {
        core_.invoke(nullptr, "the destructors of " + path, [&] { dlclose(library); });
        output.logError(origin + ": " + reason);
        return nullptr;
    }
    return library;
}

PluginRecord& PluginLoader::addRecord(const std::string& path, void* library, const PluginRegistrationRecord& entry) {
    auto owned = std::make_unique<PluginRecord>();
    PluginRecord& record = *owned;
    record.core = &core_;
    record.gameThread = core_.threads().gameThreadMark();
    record.id = static_cast<PluginId>(records_.size() + 1);
    record.name = entry.className;
    record.path = path;
    record.library = library;
    record.record = entry;
    record.cvars = SdkAccess::makeCVarManager(&record);
    record.game = SdkAccess::makeGame(&record);
    records_.push_back(std::move(owned));
    return record;
}

bool PluginLoader::instantiate(PluginRecord& record, const std::string& origin) {
    std::uintptr_t address = 0;
    if (!core_.invoke(&record, "getPlugin", [&] { address = record.record.getPluginEntry(); })) {
        failLoad(record);
        core_.output().logError(origin + ": getPlugin failed");
        return false;
    }
    // The holder is a std::shared_ptr to the plug-in's class, whose VarnexPlugin part starts the
    // object: read as a shared_ptr<VarnexPlugin> it holds the same address and ownership record.
    const auto* holder = reinterpret_cast<const std::shared_ptr<VarnexPlugin>*>(address);
    if (holder == nullptr || !*holder) {
        failLoad(record);
        core_.output().logError(origin + ": getPlugin returned no instance");
        return false;
    }
    record.instance = *holder;
    record.instance->cvars = record.cvars;
    record.instance->game = record.game;
    return true;
}

bool PluginLoader::runOnLoad(PluginRecord& record, const std::string& origin) {
    // Its failure is reported here, as one line naming the file and the reason.
    std::string failure;
    record.loading = true;
    const bool loaded = core_.invoke(&record, "onLoad", [&] { record.instance->onLoad(); }, &failure);
    record.loading = false;
    // Whatever onLoad did to the C library's generator (plug-ins commonly seed it with the
    // calendar time), its draws from here on follow the run's seed.
    reseedCRandom(record);
    core_.threads().reportForeignThreadCalls();
    if (!loaded) {
        failLoad(record);
        core_.output().logError(origin + ": onLoad threw: " + failure + "; the plug-in was unloaded again");
        return false;
    }
    return true;
}

std::optional<PluginId> PluginLoader::load(const std::string& path) {
    const std::string origin = "plugin load " + QuoteWord(path);
    PluginRegistrationRecord entry{};
    void* library = openLibrary(path, origin, entry);
    if (library == nullptr) {
        return std::nullopt;
    }
    PluginRecord& record = addRecord(path, library, entry);
    if (!instantiate(record, origin) || !runOnLoad(record, origin)) {
        return std::nullopt;
    }
    record.createdSettings.clear();
    loaded_.push_back(&record);
    const PluginInfo info = infoOf(record);
    for (const auto& listener : loadedListeners_) {
        listener(info);
    }
    return record.id;
}

void PluginLoader::reseedCRandom(const PluginRecord& record) const {
    // splitmix64 of the seed and the plug-in's number: each plug-in loaded gets its own sequence,
    // and the same run gives the same sequences.
    std::uint64_t z = core_.seed() + 0x9e3779b97f4a7c15ull * (static_cast<std::uint64_t>(record.id) + 1u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    std::srand(static_cast<unsigned>(z & 0xffffffffu));
}

void PluginLoader::failLoad(PluginRecord& record) {
    release(record);
    for (const std::string& name : record.createdSettings) {
        core_.cvars().remove(name);
    }
    record.createdSettings.clear();
}

bool PluginLoader::unload(std::string_view name) {
    PluginRecord* record = findLoaded(name);
    if (record == nullptr) {
        core_.output().logError("plugin unload " + std::string(name) + ": no plug-in of that name is loaded");
        return false;
    }
    if (record->callDepth > 0) {
        core_.output().logError("plugin unload " + std::string(name) +
                                ": refused from inside one of that plug-in's own callbacks");
        return false;
    }
    const PluginInfo info = infoOf(*record);
    core_.invoke(record, "onUnload", [&] { record->instance->onUnload(); });
    loaded_.erase(std::find(loaded_.begin(), loaded_.end(), record));
    release(*record);
    core_.threads().reportForeignThreadCalls();
    for (const auto& listener : unloadedListeners_) {
        listener(info);
    }
    return true;
}

void PluginLoader::unloadAll() {
    while (!loaded_.empty()) {
        if (!unload(loaded_.back()->name)) {
            break;
        }
    }
}

// Everything the plug-in handed the host holds code of its library (callbacks, and the control
// blocks of shared cells), so all of it goes before the library is closed.
void PluginLoader::release(PluginRecord& record) {
    record.alive = false;
    core_.events().dropAll(&record);
    core_.cvars().dropHandlers(&record);
    core_.scheduler().dropAll(&record);
    core_.console().dropCommandsOf(&record);

    record.instance.reset();
    if (record.record.deleteMeEntry != nullptr) {
        // The record is no longer alive: an SDK call from the teardown is refused like any call
        // after unloading.
        std::string failure;
        if (!core_.invokeTeardown(&record, "deleteMe", [&] { record.record.deleteMeEntry(); }, failure)) {
            core_.output().logError(record.name + ": deleteMe threw");
        }
    }
    // Cells the host holds through bindings live until here, after the instance is gone.
    core_.cvars().dropBindings(&record);
    record.cvars.reset();
    record.game.reset();
    closeLibrary(record);
}

void PluginLoader::closeLibrary(PluginRecord& record) {
    if (record.library == nullptr) {
        return;
    }
    void* library = record.library;
    record.library = nullptr;
    ReleaseImage(library);
    // The library's destructors run inside dlclose: plug-in code, so it is called as such.
    core_.invoke(nullptr, "the destructors of " + record.path, [&] { dlclose(library); });
}

} // namespace varnex::detail
