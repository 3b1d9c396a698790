// SPDX-License-Identifier: MIT
// The config check: random values saved, the plug-in reloaded, the file read into a fresh host;
// damaged files do no harm.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "settings/ConfigFile.h"
#include "CheckSupport.h"
#include "Checks.h"
#include "varnex/host/ConsoleParser.h"

namespace varnex::validate {

namespace {

namespace fs = std::filesystem;

// A folder of its own for the settings file, removed with everything in it at the end; in the
// check's TMPDIR, which the sandbox points into the check's scratch folder.
class ScratchFolder {
public:
    ScratchFolder() {
        std::error_code tmpError;
        std::string folderTemplate = (fs::temp_directory_path(tmpError) / "varnex-validate-config-XXXXXX").string();
        if (const char* folder = mkdtemp(folderTemplate.data())) {
            path_ = folder;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        if (!path_.empty()) {
            std::error_code error;
            fs::remove_all(path_, error);
        }
    }
    // Empty when the folder could not be made; error() says why.
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::string path_;
    std::string error_;
};

// What the first host saved: each value by name, and the file's text. A setting the plug-in
// writes itself as it loads (a load counter, say) holds what the plug-in made of the saved value:
// its value and the text are then those after the reload, which a fresh host reading the file
// must give again.
struct Saved {
    std::map<std::string, std::string> values;
    std::string bytes;
    std::set<std::string> writtenAtLoad;
};

// The plug-in loaded, with the names of its own saved settings that its onLoad set.
std::optional<PluginId> LoadNoting(Host& host, const std::string& plugin, const std::map<std::string, std::string>& saved,
                                   std::set<std::string>& written) {
    host.clearJournal();
    host.setJournalEnabled(true);
    const auto id = host.loadPlugin(plugin);
    host.setJournalEnabled(false);
    if (!id) {
        return id;
    }
    const std::string name = host.pluginName(*id);
    for (const JournalEntry& entry : host.journal()) {
        if (entry.pluginName != name || entry.operation != "setValue") {
            continue;
        }
        for (const auto& [setting, value] : saved) {
            if (entry.arguments.rfind(QuoteWord(setting) + " ", 0) == 0) {
                written.insert(setting);
            }
        }
    }
    return id;
}

// Random values set and saved to `path`; the plug-in unloaded and loaded again keeps them.
std::optional<CheckResult> SaveAndReload(const CheckContext& context, const std::string& path, Saved& saved) {
    auto host = QuietHost(context.seed);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    std::mt19937_64 random(context.seed);
    for (const SettingInfo& setting : SettingsOf(*host, *id)) {
        if (setting.saveToConfig) {
            host->setSetting(setting.name, RandomValueFor(setting, random), "validate");
            saved.values[setting.name] = host->setting(setting.name)->value;
        }
    }
    if (!app::WriteConfig(*host, path)) {
        return Fail("the settings file to be written", LastError(*host));
    }
    saved.bytes = app::RenderConfig(*host);
    host->unloadPlugin(host->pluginName(*id));
    if (!LoadNoting(*host, context.plugin, saved.values, saved.writtenAtLoad)) {
        return Fail("the plug-in to load again", LastError(*host));
    }
    for (auto& [name, value] : saved.values) {
        const auto now = host->setting(name);
        const std::string got = now ? now->value : std::string();
        if (saved.writtenAtLoad.count(name) != 0) {
            value = got; // what the plug-in made of the saved value
        } else if (!now || got != value) {
            return Fail("a reload to keep every value", "the values differ after unload and load: " + name + " saved " +
                                                            QuoteWord(value) + ", now " + (now ? QuoteWord(got) : std::string("nothing")));
        }
    }
    const std::string reloaded = app::RenderConfig(*host);
    if (saved.writtenAtLoad.empty() && reloaded != saved.bytes) {
        return Fail("a reload to keep every value", "the values differ after unload and load");
    }
    saved.bytes = reloaded;
    return std::nullopt;
}

// The file read into a fresh host: every value back exactly, the same text saved again.
std::optional<CheckResult> ReadBack(const CheckContext& context, const std::string& path, const Saved& saved) {
    auto host = QuietHost(context.seed + 1);
    app::ReadConfig(*host, path);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load with the saved settings", LastError(*host));
    }
    for (const auto& [name, value] : saved.values) {
        const auto setting = host->setting(name);
        if (!setting || setting->value != value) {
            return Fail("every saved value back exactly", name + ": saved " + QuoteWord(value) + ", read back " +
                                                               (setting ? QuoteWord(setting->value) : std::string("nothing")));
        }
    }
    if (app::RenderConfig(*host) != saved.bytes) {
        return Fail("saving again to give the same bytes", "the files differ");
    }
    return std::nullopt;
}

// Damaged files never bring the host down: empty, cut in half, random bytes, cut at the end.
std::optional<CheckResult> SurviveDamage(const CheckContext& context, const std::string& path, const std::string& bytes) {
    std::mt19937_64 random(context.seed);
    std::string noise(4096, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xff);
    }
    const std::string damaged[] = {"", bytes.substr(0, bytes.size() / 2), noise, bytes.substr(0, bytes.size() - 3)};
    for (const std::string& text : damaged) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        auto host = QuietHost(context.seed + 2);
        app::ReadConfig(*host, path);
        const auto id = host->loadPlugin(context.plugin);
        if (!id) {
            return Fail("the plug-in to load whatever the settings file holds", LastError(*host));
        }
        host->startFreeplay();
        host->runFor(0.25);
    }
    return std::nullopt;
}

} // namespace

CheckResult CheckConfig(const CheckContext& context) {
    const SettingsFileWatch hostFile; // only the host writes its settings file
    const ScratchFolder folder;
    if (folder.path().empty()) {
        return Fail("a temporary folder", folder.error());
    }
    const std::string path = folder.path() + "/config.cfg";
    Saved saved;
    if (auto failure = SaveAndReload(context, path, saved)) {
        return *failure;
    }
    if (auto failure = ReadBack(context, path, saved)) {
        return *failure;
    }
    if (auto failure = SurviveDamage(context, path, saved.bytes)) {
        return *failure;
    }
    if (const std::string wrote = hostFile.changed(); !wrote.empty()) {
        return Fail("the host's settings file written only by the host", wrote);
    }
    const std::string own = saved.writtenAtLoad.empty()
                                ? ""
                                : " (" + Plural(static_cast<long long>(saved.writtenAtLoad.size()), "value", "values") +
                                      " the plug-in sets as it loads, compared as it left it)";
    return Pass(std::to_string(saved.values.size()) + " values saved and read back exactly" + own +
                "; empty, truncated and random files survived");
}

} // namespace varnex::validate
