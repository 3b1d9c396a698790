// SPDX-License-Identifier: MIT
// The plug-in loader: plug-in libraries opened through the system loader, and their records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PluginRecord.h"
#include "varnex/host/Host.h"

namespace varnex {

class HostCore;

namespace detail {

class PluginLoader {
public:
    // `core` must outlive the loader; `pluginDirs` are where a bare name is looked up, in order.
    PluginLoader(HostCore& core, std::vector<std::string> pluginDirs);
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // See Host::loadPlugin.
    std::optional<PluginId> load(const std::string& path);
    // See Host::findPlugin and Host::loadPluginNamed.
    std::optional<std::string> find(const std::string& nameOrPath) const;
    std::optional<PluginId> loadNamed(const std::string& nameOrPath);
    // See Host::unloadPlugin.
    bool unload(std::string_view name);
    // Unloads every plug-in, the last loaded first; stops at one that refuses.
    void unloadAll();

    // The loaded plug-in of that name; null when none.
    PluginRecord* findLoaded(std::string_view name) const;
    // The record of any plug-in this host ever loaded (also unloaded ones); null for another id.
    const PluginRecord* record(PluginId id) const;
    // "host" for kHostId, empty for an id that never was a plug-in of this host.
    std::string nameOf(PluginId id) const;
    // The loaded plug-ins, in load order.
    const std::vector<PluginRecord*>& loaded() const { return loaded_; }
    static PluginInfo infoOf(const PluginRecord& record);

    // A call through a handle of an unloaded plug-in: counted, reported, refused (true). False
    // for a loaded one.
    bool refuseStale(const PluginRecord* record, const char* operation);
    std::int64_t staleCalls() const { return staleCalls_; }

    // See Host::onPluginLoaded and Host::onPluginUnloaded.
    void onLoaded(std::function<void(const PluginInfo&)> listener) { loadedListeners_.push_back(std::move(listener)); }
    void onUnloaded(std::function<void(const PluginInfo&)> listener) { unloadedListeners_.push_back(std::move(listener)); }

private:
    // The library opened, its exports record (copied to `entry`) checked and its image claimed
    // for this host; null (and an error line naming `origin`) when it cannot be.
    void* openLibrary(const std::string& path, const std::string& origin, Varnex::Plugin::PluginRegistrationRecord& entry);
    PluginRecord& addRecord(const std::string& path, void* library, const Varnex::Plugin::PluginRegistrationRecord& entry);
    bool instantiate(PluginRecord& record, const std::string& origin);
    bool runOnLoad(PluginRecord& record, const std::string& origin);
    void failLoad(PluginRecord& record);
    void release(PluginRecord& record);
    void closeLibrary(PluginRecord& record);
    // Seeds the C library's generator (srand) from the run's seed and the plug-in's number.
    void reseedCRandom(const PluginRecord& record) const;

    HostCore& core_;
    std::vector<std::string> pluginDirs_;
    std::vector<std::unique_ptr<PluginRecord>> records_; // every record ever, see PluginRecord.h
    std::vector<PluginRecord*> loaded_;                   // in load order
    std::int64_t staleCalls_ = 0;
    std::vector<std::function<void(const PluginInfo&)>> loadedListeners_;
    std::vector<std::function<void(const PluginInfo&)>> unloadedListeners_;
};

} // namespace detail
} // namespace varnex
