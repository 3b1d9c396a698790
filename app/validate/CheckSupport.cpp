// SPDX-License-Identifier: MIT
// What the checks of varnex validate share (see CheckSupport.h).
#include "CheckSupport.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ProcessSnapshot.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

#if defined(__SANITIZE_ADDRESS__)
#define VARNEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VARNEX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNEX_THREAD_SANITIZER 1
#endif
#endif
#if VARNEX_ADDRESS_SANITIZER || VARNEX_THREAD_SANITIZER
#define VARNEX_SANITIZER_HEAP 1
// The sanitizer runtime's public interface (its header ships with Clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace varnex::validate {

namespace {

std::vector<std::string> CommandsOf(const Host& host, PluginId id) {
    std::vector<std::string> owned;
    for (const CommandInfo& command : host.commands()) {
        if (command.owner == id) {
            owned.push_back(command.name);
        }
    }
    return owned;
}

// A number field of /proc/self/status, such as "VmRSS:" (in KiB) or "Threads:"; -1 if absent.
[[maybe_unused]] long StatusField(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::size_t length = std::strlen(field);
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) {
            return std::atol(line.c_str() + length);
        }
    }
    return -1;
}

} // namespace

CheckResult Pass(std::string figure) { return CheckResult{Verdict::Pass, std::move(figure), "", "", "", 0, 0.0}; }

CheckResult Fail(std::string expected, std::string actual, std::string figure) {
    return CheckResult{Verdict::Fail, std::move(figure), std::move(expected), std::move(actual), "", 0, 0.0};
}

CheckResult Warn(std::string figure, std::string expected, std::string actual) {
    return CheckResult{Verdict::Warn, std::move(figure), std::move(expected), std::move(actual), "", 0, 0.0};
}

CheckResult Skip(std::string why) { return CheckResult{Verdict::Skip, "", "", std::move(why), "", 0, 0.0}; }

std::string Fixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

std::string Plural(long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::unique_ptr<Host> QuietHost(std::uint64_t seed, std::size_t logLines) {
    HostOptions options;
    options.seed = seed;
    options.logCapacity = logLines;
    options.chatCapacity = 256;
    options.journalCapacity = 4096;
    return std::make_unique<Host>(options);
}

std::string LastError(const Host& host) {
    for (auto it = host.consoleLog().rbegin(); it != host.consoleLog().rend(); ++it) {
        if (it->text.rfind("error: ", 0) == 0) {
            return it->text;
        }
    }
    return "no error line";
}

std::string FirstLineWith(const Host& host, std::size_t from, const std::string& part) {
    for (std::size_t i = from; i < host.consoleLog().size(); ++i) {
        if (host.consoleLog()[i].text.find(part) != std::string::npos) {
            return host.consoleLog()[i].text;
        }
    }
    return {};
}

std::vector<SettingInfo> SettingsOf(const Host& host, PluginId id) {
    std::vector<SettingInfo> owned;
    const std::string name = host.pluginName(id);
    for (const SettingInfo& setting : host.settings()) {
        if (setting.owner != kHostId && host.pluginName(setting.owner) == name) {
            owned.push_back(setting);
        }
    }
    return owned;
}

std::map<std::string, SettingInfo> NotOwnedBy(const Host& host, PluginId id) {
    std::map<std::string, SettingInfo> settings;
    const std::string name = host.pluginName(id);
    for (const SettingInfo& setting : host.settings()) {
        if (setting.owner == kHostId || host.pluginName(setting.owner) != name) {
            settings[setting.name] = setting;
        }
    }
    return settings;
}

void SwitchEverythingOn(Host& host, PluginId id) {
    for (const SettingInfo& setting : SettingsOf(host, id)) {
        if (setting.name.size() > 8 && setting.name.ends_with("_enabled") && setting.hasMax) {
            host.setSetting(setting.name, FormatNumber(setting.max), "validate");
        }
    }
}

void RunCommands(Host& host, PluginId id) {
    for (const std::string& command : CommandsOf(host, id)) {
        host.execute(QuoteWord(command), "validate");
        host.execute(QuoteWord(command) + " 1 \"two words\" -3.5", "validate");
    }
}

std::string Describe(const Registrations& left) {
    std::string text;
    const auto add = [&](std::size_t count, const char* one, const char* many) {
        if (count > 0) {
            text += (text.empty() ? "" : ", ") + Plural(static_cast<long long>(count), one, many);
        }
    };
    add(left.subscriptions, "event subscription", "event subscriptions");
    add(left.valueHandlers, "value-changed handler", "value-changed handlers");
    add(left.bindings, "binding", "bindings");
    add(left.commands, "command", "commands");
    add(left.pendingActions, "pending action", "pending actions");
    return text;
}

void Enter(Host& host, const Scene& scene) {
    switch (scene.kind) {
    case GameKind::Freeplay: host.startFreeplay(scene.cars); break;
    case GameKind::Match: host.startMatch(scene.cars); break;
    case GameKind::None: host.endGame(); break;
    }
}

void PlayScenes(Host& host, PluginId id, double seconds) {
    for (const Scene& scene : kScenes) {
        Enter(host, scene);
        RunCommands(host, id);
        host.runFor(seconds);
    }
    host.endGame();
}

const char* KindName(SettingKind kind) {
    switch (kind) {
    case SettingKind::Number: return "number";
    case SettingKind::Range: return "range";
    case SettingKind::Text: return "text";
    }
    return "?";
}

bool WithinLimits(const SettingInfo& setting, std::string& why) {
    const SettingKind kind = setting.kind();
    if (kind == SettingKind::Text) {
        return true;
    }
    const auto inside = [&](double x) {
        return std::isfinite(x) && (!setting.hasMin || x >= setting.min) && (!setting.hasMax || x <= setting.max);
    };
    if (const auto number = ParseNumber(setting.value)) {
        if (!inside(*number)) {
            why = setting.name + " holds " + setting.value + ", outside its limits";
            return false;
        }
        return true;
    }
    if (const auto range = kind == SettingKind::Range ? ParseRange(setting.value) : std::nullopt) {
        if (!inside(range->lo) || !inside(range->hi) || range->lo > range->hi) {
            why = setting.name + " holds " + setting.value + ", outside its limits";
            return false;
        }
        return true;
    }
    why = setting.name + " (a " + KindName(kind) + " setting) holds " + QuoteWord(setting.value) + ", which is no " +
          (kind == SettingKind::Range ? "number or range" : "number");
    return false;
}

std::string RandomValueFor(const SettingInfo& setting, std::mt19937_64& random) {
    const double lo = setting.hasMin ? setting.min : -100.0;
    const double hi = setting.hasMax ? setting.max : 100.0;
    std::uniform_real_distribution<double> within(lo, hi);
    switch (setting.kind()) {
    case SettingKind::Range: {
        double a = within(random);
        double b = within(random);
        return "(" + FormatNumber(std::min(a, b)) + ", " + FormatNumber(std::max(a, b)) + ")";
    }
    case SettingKind::Number: return FormatNumber(within(random));
    case SettingKind::Text: break;
    }
    return "text " + std::to_string(random() % 100000);
}

bool StillMapped(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
        return true;
    }
    return false;
}

bool SameLibrary(const std::string& a, const std::string& b) {
    std::error_code error;
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, error);
}

int ChildProcesses() { return internal::ChildProcessCount(); }

int Tasks() { return internal::ThreadCount(); }

int AwaitThreadsBackTo(int count, std::chrono::steady_clock::duration most) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + most;
    int tasks = Tasks();
    while (tasks > count && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tasks = Tasks();
    }
    return tasks;
}

int OpenFiles() { return internal::OpenDescriptorCount(); }

long MemoryKiB() {
#if VARNEX_SANITIZER_HEAP
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return StatusField("VmRSS:");
#endif
}

const char* MemoryKind() {
#if VARNEX_ADDRESS_SANITIZER
    return "heap in use (AddressSanitizer build)";
#elif VARNEX_THREAD_SANITIZER
    return "heap in use (ThreadSanitizer build)";
#else
    return "resident memory";
#endif
}

const char* SanitizerBuild() {
#if defined(VARNEX_SANITIZERS)
    return "the sanitizers " VARNEX_SANITIZERS;
#elif VARNEX_ADDRESS_SANITIZER
    return "AddressSanitizer";
#elif VARNEX_THREAD_SANITIZER
    return "ThreadSanitizer";
#else
    return nullptr;
#endif
}

} // namespace varnex::validate
