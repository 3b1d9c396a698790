// SPDX-License-Identifier: MIT
// What the checks of varnex validate share (see CheckSupport.h).
#include "CheckSupport.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ProcessSnapshot.h"
#include "settings/ConfigFile.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with __SANITIZE_ADDRESS__, Clang only through __has_feature,
// which the #elif tests for before calling it so that compilers without it still read the file.
#define VARNEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
// The same two ways of learning about a ThreadSanitizer build.
#define VARNEX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNEX_THREAD_SANITIZER 1
#endif
#endif
#if VARNEX_ADDRESS_SANITIZER || VARNEX_THREAD_SANITIZER
// With either sanitizer, MemoryKiB reads the runtime's count of allocated heap bytes instead of
// VmRSS, and MemoryKind names that measure.
#define VARNEX_SANITIZER_HEAP 1
// The sanitizer runtime's public interface (its header ships with Clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace varnex::validate {

namespace {

// A number field of /proc/self/status, such as "VmRSS:" (in KiB) or "Threads:"; -1 if absent.
[[maybe_unused]] long StatusField(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::size_t length = std::strlen(field);
    std::string line;
    while (std::getline(status, line)) {
        // Matches on the line's prefix, and atol skips the spaces after the colon and stops at the
        // unit, so "VmRSS:    12345 kB" gives 12345.
        if (line.compare(0, length, field) == 0) {
            return std::atol(line.c_str() + length);
        }
    }
    // Also the answer when the file cannot be opened, since getline then fails at once.
    return -1;
}

} // namespace

// Only the figure is filled; every other text is empty and both numbers zero.
CheckResult Pass(std::string figure) { return CheckResult{Verdict::Pass, std::move(figure), "", "", "", 0, 0.0}; }

// Fail takes expected and actual first and the figure last, while Warn takes the figure first, so
// callers must keep the two orders apart.
CheckResult Fail(std::string expected, std::string actual, std::string figure) {
    return CheckResult{Verdict::Fail, std::move(figure), std::move(expected), std::move(actual), "", 0, 0.0};
}

CheckResult Warn(std::string figure, std::string expected, std::string actual) {
    return CheckResult{Verdict::Warn, std::move(figure), std::move(expected), std::move(actual), "", 0, 0.0};
}

// The reason goes in the slot where Fail puts its actual value.
CheckResult Skip(std::string why) { return CheckResult{Verdict::Skip, "", "", std::move(why), "", 0, 0.0}; }

std::string Fixed(double value, int digits) {
    char buffer[64];
    // The precision comes from digits, so Fixed(2.5, 1) gives "2.5" and Fixed(2.5, 0) gives "2" or
    // "3" by printf's rounding.
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

std::string Plural(long long count, const char* one, const char* many) {
    // Only a count of exactly 1 takes the singular, so zero reads "0 saved settings".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The seed passes straight through so a run with the same seed plays out the same; the log size is
// the caller's, the chat and journal sizes fixed.
std::unique_ptr<Host> QuietHost(std::uint64_t seed, std::size_t logLines) {
    HostOptions options;
    options.seed = seed;
    options.logCapacity = logLines;
    options.chatCapacity = 256;
    options.journalCapacity = 4096;
    return std::make_unique<Host>(options);
}

std::string LastError(const Host& host) {
    // Walks the console log from newest to oldest, so the most recent line starting with "error: "
    // wins.
    for (auto it = host.consoleLog().rbegin(); it != host.consoleLog().rend(); ++it) {
        if (it->text.rfind("error: ", 0) == 0) {
            return it->text;
        }
    }
    return "no error line";
}

// `from` lets a caller skip the lines logged before its own action; an empty text means no line
// from there on holds `part`.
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
        // Owners are matched by plug-in name rather than id, so any id reporting the same name
        // counts, while host-owned settings are left out by id.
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
            // Keyed by name, so of two settings sharing a name the later one in the host's order
            // is kept.
            settings[setting.name] = setting;
        }
    }
    return settings;
}

void SwitchEverythingOn(Host& host, PluginId id) {
    for (const SettingInfo& setting : SettingsOf(host, id)) {
        // More than eight characters guarantees a name before "_enabled" (itself eight long); the
        // setting is set to its maximum, so "boost_enabled" with max 1 becomes "1".
        if (setting.name.size() > 8 && setting.name.ends_with("_enabled") && setting.hasMax) {
            host.setSetting(setting.name, FormatNumber(setting.max), "validate");
        }
    }
}

void RunCommands(Host& host, PluginId id, bool byUsage) {
    for (const CommandInfo& command : host.commands()) {
        // Commands are matched by owner id, unlike SettingsOf, which goes by name.
        if (command.owner != id) {
            continue;
        }
        // The results of execute are not looked at: each command is run bare, then with a fixed
        // mix of a number, quoted text and a negative decimal, then with the lines drawn from its
        // usage text.
        host.execute(QuoteWord(command.name), "validate");
        host.execute(QuoteWord(command.name) + " 1 \"two words\" -3.5", "validate");
        // Each line from ArgumentsByUsage starts with a space, so it can follow the name directly.
        for (const std::string& arguments : byUsage ? ArgumentsByUsage(command.description) : std::vector<std::string>{}) {
            host.execute(QuoteWord(command.name) + arguments, "validate");
        }
    }
}

namespace {

// The kinds of argument a usage text can name, and the values each is tried with: the edges a
// command of that kind must take or refuse, and plain values for the arguments beside it.
enum class ArgumentKind { Number, Car, Text, Switch };

struct KindValues {
    ArgumentKind kind;
    std::vector<const char*> words; // in a usage text's argument names
    const char* plain;
    std::vector<std::string> values;
};

// Built once. The order matters: KindOf takes the first kind with a matching word, so
// "player_name" is a Car, not Text, and Number, with no words, must stay last as the fallback.
const std::vector<KindValues>& Kinds() {
    static const std::vector<KindValues> kinds = {
        {ArgumentKind::Car, {"car", "player", "index", "slot", "team"}, "0",
         {"0", "1", "3", "4", "5", "7", "8", "9", "15", "16", "63", "64", "255", "256", "65535", "65536", "-1", "2147483647"}},
        {ArgumentKind::Switch, {"on", "off", "bool", "enabled", "flag"}, "1", {"0", "1", "2", "-1", "yes", "true", "on"}},
        {ArgumentKind::Text, {"text", "name", "word", "message", "string", "greeting", "label"}, "x",
         {"\"\"", "x", "\"two words\"", "\"semi;colon\"", "\"caf\xc3\xa9\"", "\"" + std::string(4096, 'x') + "\""}},
        {ArgumentKind::Number, {}, "1",
         {"0", "-0", "1", "-1", "0.5", "1e9", "-1e9", "2147483648", "-2147483649", "9223372036854775808", "1e308", "-1e308",
          "1e-320", "nan", "inf", "-inf", "x"}},
    };
    return kinds;
}

// The kind an argument's name in a usage text says: a number unless it names another.
const KindValues& KindOf(std::string name) {
    // Lowered first so that "CAR" matches "car".
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const KindValues& kind : Kinds()) {
        for (const char* word : kind.words) {
            // Matching is by substring, so "SECONDS" contains "on" and is tried as a Switch.
            if (name.find(word) != std::string::npos) {
                return kind;
            }
        }
    }
    return Kinds().back();
}

// The names of the arguments a usage text gives: each word in <...> or [...], or written in
// capitals (two letters or more, as in "faulty_car CAR SECONDS").
std::vector<std::string> ArgumentNames(const std::string& usage) {
    std::vector<std::string> names;
    std::string word;
    const auto flush = [&] {
        const bool capitals = word.size() >= 2 && std::all_of(word.begin(), word.end(), [](unsigned char c) {
                                  return std::isupper(c) || c == '_' || std::isdigit(c);
                              }) && std::isupper(static_cast<unsigned char>(word[0]));
        if (capitals) {
            names.push_back(word);
        }
        word.clear();
    };
    for (std::size_t i = 0; i < usage.size(); ++i) {
        const char c = usage[i];
        // A name in brackets is taken whole, spaces included; a bracket with no closer is treated
        // as an ordinary separator.
        if (c == '<' || c == '[') {
            const std::size_t end = usage.find(c == '<' ? '>' : ']', i);
            // Rejects "<>" and "[]", whose brackets then act as separators.
            if (end != std::string::npos && end > i + 1) {
                names.push_back(usage.substr(i + 1, end - i - 1));
                // The loop's increment then steps past the closing bracket.
                i = end;
                continue;
            }
        }
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            word += c;
        } else {
            flush();
        }
    }
    // Catches a capital word that ends the text.
    flush();
    return names;
}

} // namespace

std::vector<std::string> ArgumentsByUsage(const std::string& usage) {
    const std::vector<std::string> names = ArgumentNames(usage);
    std::vector<std::string> lines;
    // No lines at all for a usage text with no argument names or more than eight.
    if (names.empty() || names.size() > 8) {
        return lines;
    }
    std::vector<const KindValues*> kinds;
    for (const std::string& name : names) {
        kinds.push_back(&KindOf(name));
    }
    // Each argument through the values of its kind, the others plain; then one too few and one
    // too many.
    for (std::size_t at = 0; at < kinds.size(); ++at) {
        for (const std::string& value : kinds[at]->values) {
            std::string line;
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                // For "CAR SECONDS" (Car, then Switch) and the Car value "255" this gives " 255
                // 1"; there is one line per value of every argument's kind.
                line += " " + (i == at ? value : std::string(kinds[i]->plain));
            }
            lines.push_back(line);
        }
    }
    std::string plain;
    for (const KindValues* kind : kinds) {
        plain += " " + std::string(kind->plain);
    }
    // rfind finds the space before the last argument, so " 0 1" becomes " 0", and a single
    // argument " x" becomes empty, running the command bare again.
    lines.push_back(plain.substr(0, plain.rfind(' ')));
    lines.push_back(plain + " 1");
    return lines;
}

// Lists only the non-zero counts, so two subscriptions and one command read "2 event
// subscriptions, 1 command", and nothing left gives an empty text.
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
    // A scene of kind None ends any game, so a scene list can include the state with no game.
    case GameKind::None: host.endGame(); break;
    }
}

// In each scene the commands run as soon as it is entered, before any time passes; the game is
// ended at the end so no game is left running.
void PlayScenes(Host& host, PluginId id, double seconds, bool byUsage) {
    for (const Scene& scene : kScenes) {
        Enter(host, scene);
        RunCommands(host, id, byUsage);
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
    // Reached only for a value outside the three kinds.
    return "?";
}

bool WithinLimits(const SettingInfo& setting, std::string& why) {
    const SettingKind kind = setting.kind();
    if (kind == SettingKind::Text) {
        return true;
    }
    const auto inside = [&](double x) {
        // isfinite turns NaN and infinities down whatever the limits.
        return std::isfinite(x) && (!setting.hasMin || x >= setting.min) && (!setting.hasMax || x <= setting.max);
    };
    // A plain number is tried first, even for a range setting, so a range setting holding "5" is
    // judged as a number.
    if (const auto number = ParseNumber(setting.value)) {
        if (!inside(*number)) {
            why = setting.name + " holds " + setting.value + ", outside its limits";
            return false;
        }
        return true;
    }
    if (const auto range = kind == SettingKind::Range ? ParseRange(setting.value) : std::nullopt) {
        // Both ends must lie within the limits and in order: with limits 0 and 60, "(60, 0)" is
        // outside because 60 > 0.
        if (!inside(range->lo) || !inside(range->hi) || range->lo > range->hi) {
            why = setting.name + " holds " + setting.value + ", outside its limits";
            return false;
        }
        return true;
    }
    // `why` is written only when the answer is false.
    why = setting.name + " (a " + KindName(kind) + " setting) holds " + QuoteWord(setting.value) + ", which is no " +
          (kind == SettingKind::Range ? "number or range" : "number");
    return false;
}

std::string RandomValueFor(const SettingInfo& setting, std::mt19937_64& random) {
    // With no limit on a side, ±100 stands in, so a setting without limits draws from [-100, 100).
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
    // A text setting gets "text " and a number from 0 to 99999.
    return "text " + std::to_string(random() % 100000);
}

bool StillMapped(const std::string& path) {
    // RTLD_NOLOAD gives a handle only when the library is already mapped, never loading it; the
    // dlclose that follows gives back the reference this call took.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
        return true;
    }
    return false;
}

bool SameLibrary(const std::string& a, const std::string& b) {
    std::error_code error;
    // equivalent compares the files themselves, so two paths or a link to the same file match; the
    // error_code form does not throw, and a missing file gives false.
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, error);
}

int ChildProcesses() { return internal::ChildProcessCount(); }

int Tasks() { return internal::ThreadCount(); }

int AwaitThreadsBackTo(int count, std::chrono::steady_clock::duration most) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + most;
    int tasks = Tasks();
    // Polls every millisecond; the last count is returned, so a caller compares it with `count` to
    // learn whether the threads went back in time.
    while (tasks > count && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tasks = Tasks();
    }
    return tasks;
}

int OpenFiles() { return internal::OpenDescriptorCount(); }

long MemoryKiB() {
#if VARNEX_SANITIZER_HEAP
    // Bytes divided by 1024, so both branches answer in KiB; the VmRSS branch gives -1 when the
    // field is absent.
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
    // VARNEX_SANITIZERS, when the build defines it, must be a string literal, since it is joined
    // to the text beside it; nullptr means no sanitizer build.
    return "the sanitizers " VARNEX_SANITIZERS;
#elif VARNEX_ADDRESS_SANITIZER
    return "AddressSanitizer";
#elif VARNEX_THREAD_SANITIZER
    return "ThreadSanitizer";
#else
    return nullptr;
#endif
}

namespace {

// Whether the file at `path` exists, and what it holds.
bool ReadWhole(const std::string& path, std::string& bytes) {
    // Binary, so the bytes compared later are exactly those on disk.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

SettingsFileWatch::SettingsFileWatch() : path_(app::DefaultConfigPath()) {
    // The snapshot is taken here, so the watch must be made before the plug-in runs; an empty path
    // counts as no file.
    existed_ = !path_.empty() && ReadWhole(path_, bytes_);
}

namespace {

// A path under the home as "~/...": the home of a check is its scratch folder, whose name is new
// in every run, and a report line is the same in every run with the same seed.
std::string InHome(const std::string& path) {
    const char* home = std::getenv("HOME");
    const std::string prefix = home != nullptr && *home != '\0' ? std::string(home) + "/" : "";
    // The prefix carries the trailing slash, so with HOME=/tmp/s1 "/tmp/s1/a.cfg" becomes
    // "~/a.cfg" while "/tmp/s10/a.cfg" is left whole.
    return !prefix.empty() && path.rfind(prefix, 0) == 0 ? "~/" + path.substr(prefix.size()) : path;
}

} // namespace

std::string SettingsFileWatch::changed() const {
    std::string now;
    const bool exists = !path_.empty() && ReadWhole(path_, now);
    // Nothing changed when existence and bytes both match, which also covers a file that neither
    // existed before nor exists now.
    if (exists == existed_ && now == bytes_) {
        return "";
    }
    if (!exists) {
        return "the plug-in removed " + InHome(path_) + " itself";
    }
    return "the plug-in wrote " + InHome(path_) + " itself (" + Plural(static_cast<long long>(now.size()), "byte", "bytes") +
           (existed_ ? ")" : ", where there was no file)") + ": in a user's run it replaces the user's settings";
}

} // namespace varnex::validate
