// Loading and unloading plug-in libraries through the system loader.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include "HostCore.h"
#include "SdkAccess.h"
#include "varnex/host/ConsoleParser.h"

namespace varnex {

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

} // namespace

detail::Session* HostCore::findLoaded(std::string_view name) const {
    const auto it = std::find_if(loaded.begin(), loaded.end(), [name](const detail::Session* s) { return s->name == name; });
    return it == loaded.end() ? nullptr : *it;
}

std::optional<PluginId> HostCore::loadPlugin(const std::string& path) {
    const std::string origin = "plugin load " + QuoteWord(path);
    // Only a regular file is handed to the system loader: opening a FIFO would wait for a writer
    // forever, and a device or folder is no library. A bare name the loader searches for is not
    // checked here.
    if (struct stat info {}; ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        const char* kind = S_ISDIR(info.st_mode)    ? "a folder"
                           : S_ISFIFO(info.st_mode) ? "a FIFO"
                           : S_ISCHR(info.st_mode)  ? "a character device"
                           : S_ISBLK(info.st_mode)  ? "a block device"
                                                    : "a socket";
        logError(origin + ": cannot load the library: it is " + kind + ", not a regular file");
        return std::nullopt;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        logError(origin + ": cannot load the library: " + DlError());
        return std::nullopt;
    }
    dlerror();
    const void* symbol = dlsym(library, "exports");
    if (symbol == nullptr) {
        dlclose(library);
        logError(origin + ": not a plug-in: it has no \"exports\" record");
        return std::nullopt;
    }
    PluginRegistrationRecord record{};
    std::memcpy(&record, symbol, sizeof record);
    if (const std::string reason = CheckRecord(record); !reason.empty()) {
        dlclose(library);
        logError(origin + ": " + reason);
        return std::nullopt;
    }
    const std::string name = record.className;
    if (detail::Session* other = findLoaded(name)) {
        // The same file opened twice shares one image; closing this extra reference is harmless.
        dlclose(library);
        logError(origin + ": a plug-in named " + name + " is already loaded (from " + other->path + ")");
        return std::nullopt;
    }
    if (!ClaimImage(library)) {
        dlclose(library);
        logError(origin + ": the library is already loaded by another host in this process");
        return std::nullopt;
    }

    auto owned = std::make_unique<detail::Session>();
    detail::Session* session = owned.get();
    session->core = this;
    session->id = static_cast<PluginId>(sessions.size() + 1);
    session->name = name;
    session->path = path;
    session->library = library;
    session->record = record;
    session->cvars = detail::SdkAccess::makeCVarManager(session);
    session->game = detail::SdkAccess::makeGame(session);
    sessions.push_back(std::move(owned));

    std::uintptr_t address = 0;
    if (!invoke(session, "getPlugin", [&] { address = record.getPluginEntry(); })) {
        failLoad(session);
        logError(origin + ": getPlugin failed");
        return std::nullopt;
    }
    // The holder is a std::shared_ptr to the plug-in's class, whose VarnexPlugin part starts the
    // object: read as a shared_ptr<VarnexPlugin> it holds the same address and ownership record.
    const auto* holder = reinterpret_cast<const std::shared_ptr<VarnexPlugin>*>(address);
    if (holder == nullptr || !*holder) {
        failLoad(session);
        logError(origin + ": getPlugin returned no instance");
        return std::nullopt;
    }
    session->instance = *holder;
    session->instance->cvars = session->cvars;
    session->instance->game = session->game;

    // onLoad is run here rather than through invoke(), so that its failure is one line naming
    // the file and the reason.
    std::string failure;
    session->loading = true;
    ++session->callDepth;
    detail::Session* const outer = running;
    running = session;
    const auto started = std::chrono::steady_clock::now();
    try {
        session->instance->onLoad();
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "an exception that is not a std::exception";
    }
    if (timing()) {
        recordCallbackTime(session, "onLoad", std::chrono::steady_clock::now() - started);
    }
    running = outer;
    --session->callDepth;
    session->loading = false;
    // Whatever onLoad did to the C library's generator (plug-ins commonly seed it with the
    // calendar time), its draws from here on follow the run's seed.
    reseedCRandom(*session);
    reportForeignThreadCalls();
    if (!failure.empty()) {
        failLoad(session);
        logError(origin + ": onLoad threw: " + failure + "; the plug-in was unloaded again");
        return std::nullopt;
    }
    session->createdSettings.clear();
    loaded.push_back(session);
    return session->id;
}

void HostCore::failLoad(detail::Session* session) {
    releasePlugin(session);
    for (const std::string& name : session->createdSettings) {
        cvars.remove(name);
    }
    session->createdSettings.clear();
}

bool HostCore::unloadPlugin(std::string_view name) {
    detail::Session* session = findLoaded(name);
    if (session == nullptr) {
        logError("plugin unload " + std::string(name) + ": no plug-in of that name is loaded");
        return false;
    }
    if (session->callDepth > 0) {
        logError("plugin unload " + std::string(name) + ": refused from inside one of that plug-in's own callbacks");
        return false;
    }
    invoke(session, "onUnload", [&] { session->instance->onUnload(); });
    loaded.erase(std::find(loaded.begin(), loaded.end(), session));
    releasePlugin(session);
    reportForeignThreadCalls();
    return true;
}

// Everything the plug-in handed the host holds code of its library (callbacks, and the control
// blocks of shared cells), so all of it goes before the library is closed.
void HostCore::releasePlugin(detail::Session* session) {
    session->alive = false;
    events.dropAll(session);
    cvars.dropHandlers(session);
    scheduler.dropAll(session);
    for (auto it = commands.begin(); it != commands.end();) {
        it = it->second.owner == session ? commands.erase(it) : std::next(it);
    }

    session->instance.reset();
    if (session->record.deleteMeEntry != nullptr) {
        // Called directly rather than through invoke(), which runs nothing of a gone plug-in; an
        // SDK call from the teardown is refused like any call after unloading.
        try {
            session->record.deleteMeEntry();
        } catch (...) {
            logError(session->name + ": deleteMe threw");
        }
    }
    // Cells the host holds through bindings live until here, after the instance is gone.
    cvars.dropBindings(session);
    session->cvars.reset();
    session->game.reset();
    if (session->library != nullptr) {
        ReleaseImage(session->library);
        dlclose(session->library);
        session->library = nullptr;
    }
}

} // namespace varnex
