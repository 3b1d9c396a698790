// The checks of varnex validate. Each runs in its own child process (see Validator.cpp) with a
// fresh, silent host, and reports what it measured.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "../ConfigFile.h"
#include "Validator.h"
#include "varnex/PluginRegistrationRecord.h"
#include "varnex/VarnexPlugin.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/Host.h"
#include "varnex/host/ValueText.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ in an AddressSanitizer build, while Clang reports it through
// __has_feature; the two branches let either compiler set VARNEX_ADDRESS_SANITIZER, which later
// picks the memory measure, its report name and the sanitizer label.
#define VARNEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
// The same two-way test for ThreadSanitizer: __SANITIZE_THREAD__ under GCC,
// __has_feature(thread_sanitizer) under Clang.
#define VARNEX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNEX_THREAD_SANITIZER 1
#endif
#endif
#if VARNEX_ADDRESS_SANITIZER || VARNEX_THREAD_SANITIZER
// Set in either sanitizer build so that MemoryKiB reads the sanitizer runtime's count of allocated
// bytes instead of resident memory, which such a runtime inflates.
#define VARNEX_SANITIZER_HEAP 1
// The sanitizer runtime's public interface (its header ships with Clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace varnex::validate {

namespace {

using Holder = std::shared_ptr<Varnex::Plugin::VarnexPlugin>;

// Every result built here fills all seven fields in order; the trailing empty text and two zeros
// leave the remaining fields blank for the caller to set, as result.measured and result.tally are
// set later.
CheckResult Pass(std::string figure) { return CheckResult{Verdict::Pass, std::move(figure), "", "", "", 0, 0.0}; }

// The figure comes last and defaults to empty, so a failure found before anything was measured
// needs only what was expected and what was seen.
CheckResult Fail(std::string expected, std::string actual, std::string figure = "") {
    return CheckResult{Verdict::Fail, std::move(figure), std::move(expected), std::move(actual), "", 0, 0.0};
}

// The precision is passed through "%.*f", so Fixed(2.345, 2) gives "2.35" and Fixed(50, 0) gives
// "50"; 64 bytes hold any double at the few digits the checks ask for.
std::string Fixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

// A host that prints nothing and keeps little: checks read what they need from it.
std::unique_ptr<Host> QuietHost(std::uint64_t seed, std::size_t logLines = 4096) {
    // The seed makes a host's random choices repeat across runs; the log capacity is the caller's,
    // while chat and journal keep fixed caps (256 and 4096 entries).
    HostOptions options;
    options.seed = seed;
    options.logCapacity = logLines;
    options.chatCapacity = 256;
    options.journalCapacity = 4096;
    return std::make_unique<Host>(options);
}

// Walks the console log from its newest line back, so the error returned is the one written last,
// usually the one that explains the call that just failed.
std::string LastError(const Host& host) {
    for (auto it = host.consoleLog().rbegin(); it != host.consoleLog().rend(); ++it) {
        // rfind with start position 0 can only match at the very beginning, so this is a prefix
        // test: a line that merely mentions "error: " later on is not taken.
        if (it->text.rfind("error: ", 0) == 0) {
            return it->text;
        }
    }
    return "no error line";
}

// The settings of a plug-in, found by its name: a setting keeps the id of the load that first
// registered it, and a plug-in loaded again owns it under its new id too.
std::vector<SettingInfo> SettingsOf(const Host& host, PluginId id) {
    // Matching by plug-in name, not by id, is what lets a check find its settings after an unload
    // and reload: a setting first registered under id 3 still belongs to the same plug-in loaded
    // again as id 7.
    std::vector<SettingInfo> owned;
    const std::string name = host.pluginName(id);
    for (const SettingInfo& setting : host.settings()) {
        // Host settings are skipped first, so that a name lookup on kHostId never counts the
        // host's own settings as the plug-in's.
        if (setting.owner != kHostId && host.pluginName(setting.owner) == name) {
            owned.push_back(setting);
        }
    }
    return owned;
}

std::vector<std::string> CommandsOf(const Host& host, PluginId id) {
    // Unlike SettingsOf, commands are matched by the exact id, so only the commands the current
    // load registered are run.
    std::vector<std::string> owned;
    for (const CommandInfo& command : host.commands()) {
        if (command.owner == id) {
            owned.push_back(command.name);
        }
    }
    return owned;
}

// Switches on everything a plug-in offers: each of its settings named *_enabled goes to its
// upper limit (for a mode setting, the mode that does the most).
void SwitchEverythingOn(Host& host, PluginId id) {
    for (const SettingInfo& setting : SettingsOf(host, id)) {
        // The size test requires at least one character before the eight-character suffix, so a
        // setting named just "_enabled" is left alone; a setting with no upper limit has nothing
        // to go to and is skipped too.
        if (setting.name.size() > 8 && setting.name.ends_with("_enabled") && setting.hasMax) {
            host.setSetting(setting.name, FormatNumber(setting.max), "validate");
        }
    }
}

// Runs each of the plug-in's commands bare and with arguments, as a user would type them.
void RunCommands(Host& host, PluginId id) {
    for (const std::string& command : CommandsOf(host, id)) {
        // Each command runs twice, bare and then with an integer, a quoted two-word text and a
        // negative decimal, so that a handler that reads arguments meets both no arguments and
        // mixed ones.
        host.execute(QuoteWord(command), "validate");
        host.execute(QuoteWord(command) + " 1 \"two words\" -3.5", "validate");
    }
}

// The game situations a real session goes through: freeplay with one car and with four, a match,
// and no game at all. Each check plays them, so that a plug-in sound in one of them alone is not
// taken for sound.
struct Scene {
    GameKind kind;
    int cars;
    const char* name;
};
// Order matters to callers that index by a counter modulo kSceneCount: the match follows freeplay,
// and the last entry ends the game.
constexpr Scene kScenes[] = {
    {GameKind::Freeplay, 1, "freeplay with 1 car"},
    {GameKind::Freeplay, 4, "freeplay with 4 cars"},
    {GameKind::Match, 2, "a match with 2 cars"},
    {GameKind::None, 0, "no game"},
};
// Four scenes, counted from the array itself so that adding a scene changes every loop that walks
// them.
constexpr std::size_t kSceneCount = sizeof kScenes / sizeof kScenes[0];

// Freeplay and a match take the scene's car count; the "no game" scene ends whatever game is
// running rather than starting one.
void Enter(Host& host, const Scene& scene) {
    switch (scene.kind) {
    case GameKind::Freeplay: host.startFreeplay(scene.cars); break;
    case GameKind::Match: host.startMatch(scene.cars); break;
    case GameKind::None: host.endGame(); break;
    }
}

// Every scene for `seconds` each, with the plug-in's commands run in each.
void PlayScenes(Host& host, PluginId id, double seconds) {
    // In each scene the commands run first, then the host advances `seconds` of frames, so a
    // command's effects and any actions it defers meet the frames of that scene.
    for (const Scene& scene : kScenes) {
        Enter(host, scene);
        RunCommands(host, id);
        host.runFor(seconds);
    }
    // Ending the game last leaves the host with no game running, whatever the final scene was, so
    // the caller starts its next steps from a known state.
    host.endGame();
}

// Child processes of this process, as the kernel lists them for each of its threads.
int ChildProcesses() {
    int count = 0;
    // Each thread has its own children file under /proc/self/task, listing the processes that
    // thread started; summing over every thread counts children of the whole process.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            // Skips the "." and ".." entries; every other entry is a thread id.
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream children(std::string("/proc/self/task/") + entry->d_name + "/children");
            long pid = 0;
            // The file is a space-separated list of process ids, so each number read is one child.
            while (children >> pid) {
                ++count;
            }
        }
        closedir(dir);
    }
    return count;
}

// Tasks (threads) of this process, counted one by one.
int Tasks() {
    int count = 0;
    // Every entry of /proc/self/task except "." and ".." is one thread of this process.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}

std::string Plural(long long count, const char* one, const char* many) {
    // The count comes first and picks the word: Plural(1, "thread", "threads") gives "1 thread",
    // Plural(0, ...) and Plural(3, ...) give "0 threads" and "3 threads".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Kinds with a count of zero are left out and the rest are joined with commas in a fixed order, so
// nothing registered yields an empty text.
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

// The first console line that contains `part`, from line `from` on; empty when none.
std::string FirstLineWith(const Host& host, std::size_t from, const std::string& part) {
    // Scans forward from `from`, so only lines written after a caller recorded the log size are
    // searched, and the earliest match wins.
    for (std::size_t i = from; i < host.consoleLog().size(); ++i) {
        if (host.consoleLog()[i].text.find(part) != std::string::npos) {
            return host.consoleLog()[i].text;
        }
    }
    return {};
}

bool StillMapped(const std::string& path) {
    // With RTLD_NOLOAD dlopen loads nothing: it returns a handle only when the library is already
    // in the process, and then it adds a reference.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        // Drops the reference the probe just took, so asking whether the library is mapped does
        // not keep it mapped.
        dlclose(handle);
        return true;
    }
    return false;
}

// A number field of /proc/self/status, such as "VmRSS:" (in KiB) or "Threads:"; -1 if absent.
[[maybe_unused]] long StatusField(const char* field) {
    // Reads the process's status file afresh on each call, so the value is current.
    std::ifstream status("/proc/self/status");
    const std::size_t length = std::strlen(field);
    std::string line;
    while (std::getline(status, line)) {
        // A prefix compare: "VmRSS:" matches "VmRSS:   12345 kB", and atol skips the spaces after
        // the field name and stops at " kB", giving 12345.
        if (line.compare(0, length, field) == 0) {
            return std::atol(line.c_str() + length);
        }
    }
    return -1;
}

// What the cycles check watches for growth: resident memory; in a build with a sanitizer, whose
// runtime keeps freed memory and shadow memory resident on purpose, the heap in use instead.
long MemoryKiB() {
#if VARNEX_SANITIZER_HEAP
    // The runtime reports bytes; dividing by 1024 gives KiB, the same unit VmRSS uses, so the
    // growth in MiB is computed alike in either build.
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return StatusField("VmRSS:");
#endif
}

// Which sanitizer this program was built with, if any: its times are no guide to a normal build.
#if defined(VARNEX_SANITIZERS)
constexpr const char* kSanitizerBuild = "the sanitizers " VARNEX_SANITIZERS;
#elif VARNEX_ADDRESS_SANITIZER
// When the build names its sanitizers in VARNEX_SANITIZERS that list is used; otherwise the one
// detected sanitizer is named, and a normal build holds null, which the timing checks test for.
constexpr const char* kSanitizerBuild = "AddressSanitizer";
#elif VARNEX_THREAD_SANITIZER
constexpr const char* kSanitizerBuild = "ThreadSanitizer";
#else
constexpr const char* kSanitizerBuild = nullptr;
#endif

#if VARNEX_ADDRESS_SANITIZER
// Labels the figure MemoryKiB returns, so that a report line says which measure the growth was
// taken on.
constexpr const char* kMemoryKind = "heap in use (AddressSanitizer build)";
#elif VARNEX_THREAD_SANITIZER
constexpr const char* kMemoryKind = "heap in use (ThreadSanitizer build)";
#else
constexpr const char* kMemoryKind = "resident memory";
#endif

int OpenFiles() {
    int count = 0;
    // Counts the entries of /proc/self/fd, one per open descriptor of this process.
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    // The directory stream opened to list the descriptors is itself an open descriptor while the
    // list is read, so one is taken off to count only what was open before the call.
    return count - 1; // the one opendir holds
}

// What a setting holds, decided by its default as the host decides it.
enum class Kind { Number, Range, Text };

Kind KindOf(const SettingInfo& setting) {
    // A setting's kind comes from its default, not its current value: a number test first, then a
    // range test, and anything else is text. A default of "5" is a number, "(1, 2)" a range, "abc"
    // text.
    if (ParseNumber(setting.defaultValue)) {
        return Kind::Number;
    }
    if (ParseRange(setting.defaultValue)) {
        return Kind::Range;
    }
    return Kind::Text;
}

const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Number: return "number";
    case Kind::Range: return "range";
    case Kind::Text: return "text";
    }
    return "?";
}

// Where a number setting may stand; a range setting holds a number or a range inside its
// limits. A text setting holds any text: its limits do not apply to it.
bool WithinLimits(const SettingInfo& setting, std::string& why) {
    // A text setting passes whatever it holds; only number and range settings have limits that
    // apply.
    const Kind kind = KindOf(setting);
    if (kind == Kind::Text) {
        return true;
    }
    // A value is inside when it is finite and no smaller than a minimum or larger than a maximum
    // the setting has; NaN and the infinities are never inside.
    const auto inside = [&](double x) {
        return std::isfinite(x) && (!setting.hasMin || x >= setting.min) && (!setting.hasMax || x <= setting.max);
    };
    // A plain number is accepted for a range setting as well, judged against the same limits.
    if (const auto number = ParseNumber(setting.value)) {
        if (!inside(*number)) {
            why = setting.name + " holds " + setting.value + ", outside its limits";
            return false;
        }
        return true;
    }
    // Only a range setting may hold a range; its two ends must both be inside, and the low end may
    // not exceed the high one. With limits 0..10, "(2, 5)" passes while "(5, 2)" and "(2, 11)"
    // fail.
    if (const auto range = kind == Kind::Range ? ParseRange(setting.value) : std::nullopt) {
        if (!inside(range->lo) || !inside(range->hi) || range->lo > range->hi) {
            why = setting.name + " holds " + setting.value + ", outside its limits";
            return false;
        }
        return true;
    }
    // Reached when the value parses as neither: a number setting holding "(2, 5)" is told it holds
    // no number, a range setting holding "abc" no number or range.
    why = setting.name + " (a " + KindName(kind) + " setting) holds " + QuoteWord(setting.value) + ", which is no " +
          (kind == Kind::Range ? "number or range" : "number");
    return false;
}

// ---- 1. record

CheckResult CheckRecord(const CheckContext& context) {
    auto host = QuietHost(context.seed);
    // With the journal on, any SDK call made while the library loads, such as from a static
    // constructor, is recorded and fails the check below.
    host->setJournalEnabled(true);
    // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here rather than later
    // mid-session; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    void* library = dlopen(context.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return Fail("the library to load with RTLD_NOW | RTLD_LOCAL", dlerror());
    }
    // Its destructor closes the library on every return below, so no early failure leaves it
    // loaded.
    struct Closer {
        void* library;
        ~Closer() { dlclose(library); }
    } closer{library};
    // Nothing has been asked of the plug-in yet, so any journal entry or console line at this
    // point came from code that ran during dlopen.
    if (!host->journal().empty() || !host->consoleLog().empty()) {
        return Fail("loading to run no SDK call", "the host saw " + std::to_string(host->journal().size() + host->consoleLog().size()) + " calls");
    }
    void* symbol = dlsym(library, "exports");
    if (symbol == nullptr) {
        return Fail("an exported \"exports\" record", "none");
    }
    Dl_info info{};
    void* entryAddress = nullptr;
    // dladdr1 with RTLD_DL_SYMENT gives the symbol-table entry of "exports"; its size is checked
    // only when that entry is found, and a size other than 64 fails.
    if (dladdr1(symbol, &info, &entryAddress, RTLD_DL_SYMENT) != 0 && entryAddress != nullptr &&
        static_cast<const ElfW(Sym)*>(entryAddress)->st_size != 64) {
        const auto* entry = static_cast<const ElfW(Sym)*>(entryAddress);
        return Fail("\"exports\" to be 64 bytes", std::to_string(entry->st_size) + " bytes");
    }
    // The record is read as raw bytes at fixed offsets: interfaceBuild at 0, four text pointers at
    // 8, 16, 24 and 32, pluginType at 40, zero padding at 4 and 44, and the two entry points at 48
    // and 56.
    const auto* bytes = static_cast<const unsigned char*>(symbol);
    const auto field32 = [&](std::size_t offset) {
        std::int32_t value = 0;
        // memcpy reads each field whatever the alignment of the bytes, without treating the record
        // as an object of another type.
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    };
    const auto pointer = [&](std::size_t offset) {
        const void* value = nullptr;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    };
    if (field32(0) != Varnex::Plugin::kInterfaceBuild) {
        return Fail("interfaceBuild 73 at byte 0", std::to_string(field32(0)));
    }
    if (field32(4) != 0 || field32(44) != 0) {
        return Fail("zero bytes at 4-7 and 44-47", "bytes 4-7 hold " + std::to_string(field32(4)) + ", bytes 44-47 hold " + std::to_string(field32(44)));
    }
    if (field32(40) != Varnex::Plugin::kPluginTypeFreeplay) {
        return Fail("pluginType 1 at byte 40", std::to_string(field32(40)));
    }
    const char* names[] = {"sourceFile", "className", "displayName", "version"};
    std::string texts[4];
    for (int i = 0; i < 4; ++i) {
        // Pointer i sits at 8 + 8i, so sourceFile is at 8, className at 16, displayName at 24 and
        // version at 32.
        const char* text = static_cast<const char*>(pointer(8 + 8 * static_cast<std::size_t>(i)));
        if (text == nullptr) {
            return Fail(std::string(names[i]) + " to point at a text", "a null pointer");
        }
        // memchr looks at no more than 256 bytes, so a text that never ends is reported instead of
        // being read past its end when it is copied.
        const void* end = std::memchr(text, '\0', 256);
        if (end == nullptr) {
            return Fail(std::string(names[i]) + " terminated within 256 bytes", "no zero byte in the first 256");
        }
        texts[i] = text;
    }
    void* getPlugin = dlsym(library, "getPlugin");
    void* deleteMe = dlsym(library, "deleteMe");
    if (getPlugin == nullptr || deleteMe == nullptr) {
        return Fail("getPlugin and deleteMe exported by name",
                    std::string(getPlugin == nullptr ? "getPlugin" : "deleteMe") + " is not exported");
    }
    // The entry points stored in the record must be the very functions exported by name, so a host
    // that calls through either path reaches the same code.
    if (pointer(48) != getPlugin || pointer(56) != deleteMe) {
        return Fail("the entry fields to equal the exported getPlugin and deleteMe", "they differ");
    }
    // texts[1] is the className and texts[3] the version, read from the record above.
    return Pass("64-byte record, interface 73, type 1, " + texts[1] + " " + texts[3]);
}

// ---- 2. instance

CheckResult CheckInstance(const CheckContext& context) {
    // This check drives the library directly, with no host, through the two entry points of its
    // exports record.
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
        // deleteMe runs twice before any getPlugin: calling it with nothing to delete, and calling
        // it again, must do no harm.
        deleteMe();
        deleteMe();
        // getPlugin returns the address of the library's holder as an integer; two calls must give
        // the same address, and it is read as a Holder below.
        const std::uintptr_t first = getPlugin();
        const std::uintptr_t second = getPlugin();
        auto* holder = reinterpret_cast<Holder*>(first);
        // The tests run in order so that the holder is dereferenced only when the address is
        // nonzero; two zero addresses count as equal and are reported as an empty holder.
        if (first == 0 || first != second || !*holder) {
            result = Fail("getPlugin twice to give one address holding an instance", first == second ? "an empty holder" : "two addresses");
        } else if (holder->use_count() != 1) {
            result = Fail("one share of the instance in the holder", std::to_string(holder->use_count()) + " shares");
        } else {
            // Copies the instance into a share of its own, as a host holds one, before deleteMe
            // runs.
            Holder hostShare = *holder;
            auto marker = std::make_shared<int>(0);
            // The aliasing constructor gives the instance's cvars a share of `marker` without
            // pointing at a real wrapper, so marker.use_count() tells whether the instance, and
            // with it this share, still exists.
            hostShare->cvars = std::shared_ptr<CVarManagerWrapper>(marker, reinterpret_cast<CVarManagerWrapper*>(marker.get()));
            deleteMe();
            deleteMe();
            if (*holder) {
                result = Fail("deleteMe to empty the holder", "it still holds an instance");
            } else if (marker.use_count() != 2) {
                result = Fail("the host's share to keep the instance alive after deleteMe", "the instance was torn down");
            } else {
                // After deleteMe emptied the holder, getPlugin must build a new instance whose
                // address differs from the one the host still holds.
                getPlugin();
                if (!*holder || holder->get() == hostShare.get()) {
                    result = Fail("getPlugin after deleteMe to create a fresh instance", "it gave the old one back");
                } else if ((*holder)->cvars || (*holder)->game) {
                    result = Fail("a fresh instance with empty handles", "its handles are set");
                }
                // Empties the holder of the fresh instance, then drops the host's share of the old
                // one; with both gone, only this local's share of `marker` remains, so a count of
                // 1 shows the old instance was destroyed.
                deleteMe();
                hostShare.reset();
                if (marker.use_count() != 1) {
                    result = Fail("the instance torn down when the host's share goes", "it was not");
                }
            }
        }
    }
    // Closes the one handle this check opened, after every share of the instance is gone, so the
    // library can leave the process.
    dlclose(library);
    // A library still found after its only handle was closed is reported only when nothing else
    // failed, so an earlier failure keeps its own message.
    if (result.verdict == Verdict::Pass && StillMapped(context.plugin)) {
        result = Fail("dlclose to unload the library", "RTLD_NOLOAD still finds it");
    }
    return result;
}

// ---- 3. cycles

CheckResult CheckCycles(const CheckContext& context) {
    auto host = QuietHost(context.seed, 64);
    // At least 20 cycles run, so that with the baseline taken at cycle 10 at least 10 cycles
    // remain over which to judge growth.
    const int cycles = std::max(context.figures.cycles, 20);
    constexpr int kBaselineCycle = 10;
    // What this process holds before the plug-in ever loaded; after every unload it must hold
    // no more.
    const int filesBefore = OpenFiles();
    long baselineKiB = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const std::string at = "cycle " + std::to_string(cycle) + ": ";
        const auto id = host->loadPlugin(context.plugin);
        if (!id) {
            return Fail("every load to succeed", at + LastError(*host));
        }
        SwitchEverythingOn(*host, *id);
        // After the scenes a freeplay is started and the commands are run once more just before
        // unload, so that the unload happens with a game running and with actions the commands may
        // have left pending.
        PlayScenes(*host, *id, 0.25);
        host->startFreeplay();
        RunCommands(*host, *id);
        host->step(1);
        // Every check after the unload is made right away, on the same cycle, so the message names
        // the cycle where something was first left behind.
        host->unloadPlugin(host->pluginName(*id));
        const Registrations left = host->registrations(*id);
        if (left.total() != 0) {
            return Fail("nothing of the plug-in registered after unload", at + Describe(left) + " left");
        }
        if (StillMapped(context.plugin)) {
            return Fail("RTLD_NOLOAD to find no library after unload", at + "the library stays loaded");
        }
        if (const int files = OpenFiles(); files > filesBefore) {
            return Fail("no open descriptor left after unload",
                        at + Plural(files - filesBefore, "descriptor", "descriptors") + " more open than before the first load");
        }
        if (const int children = ChildProcesses(); children > 0) {
            return Fail("no child process left after unload", at + Plural(children, "child process", "child processes") + " running");
        }
        // Ends the game and empties the log and chat so the next cycle starts from the same host
        // state and these buffers do not add to memory.
        host->endGame();
        host->clearConsoleLog();
        host->clearChat();
        // The baseline is taken after ten cycles, once the host and runtime have reached their
        // steady size; growth is then measured from it to the end, for example from cycle 10 to
        // cycle 500.
        if (cycle == kBaselineCycle) {
            baselineKiB = MemoryKiB();
        }
    }
    // Growth may come out negative when memory fell after the baseline; the report then shows it
    // without a plus sign.
    const double growthMiB = static_cast<double>(MemoryKiB() - baselineKiB) / 1024.0;
    const std::string figure = std::to_string(cycles) + " cycles through " + std::to_string(kSceneCount) +
                               " game situations, no descriptor, process or registration left";
    const std::string measured = std::string(kMemoryKind) + " " + (growthMiB >= 0 ? "+" : "") + Fixed(growthMiB, 2) +
                                 " MiB from cycle " + std::to_string(kBaselineCycle);
    if (growthMiB > context.figures.memoryGrowthMiB) {
        CheckResult result = Fail(std::string(kMemoryKind) + " to grow by at most " + Fixed(context.figures.memoryGrowthMiB, 2) +
                                      " MiB from cycle " + std::to_string(kBaselineCycle),
                                  Fixed(growthMiB, 2) + " MiB", figure);
        result.measured = measured;
        return result;
    }
    CheckResult result = Pass(figure);
    result.measured = measured;
    return result;
}

// ---- 4. after-unload

CheckResult CheckAfterUnload(const CheckContext& context) {
    // The large log keeps every line written after unload, so the first stale call's message can
    // be found.
    auto host = QuietHost(context.seed, 100000);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    SwitchEverythingOn(*host, *id);
    PlayScenes(*host, *id, 0.25);
    // Ends in freeplay with four cars and runs the commands just before unload, so the unload
    // happens with a game running and with any actions the commands deferred still pending.
    host->startFreeplay(4);
    RunCommands(*host, *id);
    host->step(1);
    // Counts and positions are taken before the unload: pending actions for the report, stale
    // calls and log size as the base for what the unload leaves behind.
    const std::size_t pending = host->pendingActions();
    const std::int64_t staleBefore = host->staleCalls();
    const std::size_t linesBefore = host->consoleLog().size();
    host->unloadPlugin(host->pluginName(*id));

    // Every event the host fires, again and again, and every action that was pending falls due.
    const int seconds = std::max(1, static_cast<int>(std::lround(context.figures.afterUnloadSeconds)));
    int events = 0;
    for (int second = 0; second < seconds; ++second) {
        // Each second plays the next scene in turn, so for 10 seconds every one of the four scenes
        // comes up at least twice.
        Enter(*host, kScenes[static_cast<std::size_t>(second) % kSceneCount]);
        // Events are fired outright, as well as through the frames, so that any handler the
        // plug-in left subscribed would be reached.
        host->fireEvent(kEventFreeplayInit);
        host->fireEvent(kEventSetVehicleInput);
        events += 3;
        host->runFor(1.0);
        // The running count of events adds one per frame per car; the count is taken after runFor,
        // so it uses the cars of the scene just played.
        events += kFramesPerSecond * host->carCount();
        host->fireEvent(kEventGameEventDestroyed);
        ++events;
        host->endGame();
        ++events;
    }
    // Only calls made after the unload count, as a difference from the count taken before it.
    const std::int64_t stale = host->staleCalls() - staleBefore;
    const std::string figure = std::to_string(seconds) + " s of frames after unload, " + std::to_string(events) + " events, " +
                               std::to_string(pending) + " actions were pending";
    if (stale != 0) {
        std::string first;
        // Searches only lines written after the unload, stopping at the first that reports a call
        // through a handle of the unloaded plug-in.
        for (std::size_t i = linesBefore; i < host->consoleLog().size(); ++i) {
            if (host->consoleLog()[i].text.find("called through a handle of an unloaded plug-in") != std::string::npos) {
                first = host->consoleLog()[i].text;
                break;
            }
        }
        return Fail("no call from the plug-in after unload", std::to_string(stale) + " calls, the first: " + first, figure);
    }
    if (host->registrations(*id).total() != 0) {
        return Fail("nothing of the plug-in registered after unload", Describe(host->registrations(*id)) + " left", figure);
    }
    if (host->pendingActions() != 0) {
        return Fail("no pending action left", std::to_string(host->pendingActions()) + " actions", figure);
    }
    return Pass(figure);
}

// ---- 5. settings

// The values each kind of setting is tried with: limits and hostile numbers for a number, the
// range cases too for a range, and any text for a text setting, which must keep it exactly.
std::vector<std::string> HostileValues(const SettingInfo& setting, Kind kind, std::mt19937_64& random, int randomCount) {
    std::vector<std::string> values;
    // Drawing bytes from 1, never 0, keeps every random value free of a zero byte, so it passes
    // through command text unchanged.
    std::uniform_int_distribution<int> byte(1, 255);
    if (kind == Kind::Text) {
        // Text settings get quoting and separator characters, texts that look like numbers or
        // ranges, and comment markers; a text setting must store any of them as given.
        for (const char* value : {"", "0", "(60, 0)", "(0, 60)", ";", "a;b", "\"", "\\", "nan", "1e309", " padded ", "//x", "#x"}) {
            values.emplace_back(value);
        }
        values.emplace_back(4096, 'x');
        // The default is tried too, so a set to the value the setting already holds is also
        // covered.
        values.emplace_back(setting.defaultValue);
        std::uniform_int_distribution<int> printable(0x20, 0x7e);
        for (int i = 0; i < randomCount; ++i) {
            std::string text;
            // Random texts run from 0 to 39 characters; every fourth one (i % 4 == 3) uses any
            // byte except zero, the others only printable ASCII.
            const int length = byte(random) % 40;
            for (int j = 0; j < length; ++j) {
                text += static_cast<char>(i % 4 == 3 ? byte(random) : printable(random));
            }
            values.push_back(text);
        }
        return values;
    }
    // Each limit is tried at its value and one step past it: with a minimum of 0 and a maximum of
    // 100, the values are 0, -1, 100 and 101.
    if (setting.hasMin) {
        values.push_back(FormatNumber(setting.min));
        values.push_back(FormatNumber(static_cast<double>(setting.min) - 1.0));
    }
    if (setting.hasMax) {
        values.push_back(FormatNumber(setting.max));
        values.push_back(FormatNumber(static_cast<double>(setting.max) + 1.0));
    }
    // Fixed hostile inputs: signed zero, NaN and infinity in two spellings, an empty value, a
    // comma decimal, an overflowing and a subnormal literal, words and a separator.
    for (const char* value : {"0", "-0", "nan", "NaN", "inf", "-inf", "", "0,5", "1e309", "1e-320", "abc", ";"}) {
        values.emplace_back(value);
    }
    // Two 4096-character values: one of digits, too large for any number type, and one of letters.
    values.emplace_back(4096, '7');
    values.emplace_back(std::string(4096, 'x'));
    if (kind == Kind::Range) {
        // Range settings also get an unfinished range, a reversed one, ranges with no width,
        // infinite, NaN and overflowing ends, and one missing its comma.
        for (const char* value : {"(5,", "(60, 0)", "(1, 2)", "(0, 0)", "(-inf, inf)", "(nan, 1)", "(1e309, 2)", "(1 2)"}) {
            values.emplace_back(value);
        }
    }
    // Random numbers are drawn around the limits, a quarter span past each end: limits 0..100 give
    // draws from -25 to 125; with no limits, -1000..1000 gives -1500 to 1500.
    const double lo = setting.hasMin ? setting.min : -1000.0;
    const double hi = setting.hasMax ? setting.max : 1000.0;
    // A span of at least 1 keeps the draw interval open when both limits are equal.
    const double span = std::max(hi - lo, 1.0);
    std::uniform_real_distribution<double> near(lo - span * 0.25, hi + span * 0.25);
    // Number settings use shapes 0 to 3: decimal, integer, random bytes, decimal with an exponent
    // of 1 to 255; range settings add 4 (ordered range) and 5 (ends in any order).
    std::uniform_int_distribution<int> shape(0, kind == Kind::Range ? 5 : 3);
    for (int i = 0; i < randomCount; ++i) {
        switch (shape(random)) {
        case 0: values.push_back(FormatNumber(near(random))); break;
        case 1: values.push_back(std::to_string(std::llround(near(random)))); break;
        case 2: {
            std::string junk;
            const int length = byte(random) % 24;
            for (int j = 0; j < length; ++j) {
                junk += static_cast<char>(byte(random));
            }
            values.push_back(junk);
            break;
        }
        case 3: values.push_back(FormatNumber(near(random)) + "e" + std::to_string(byte(random) % 400)); break;
        case 4: {
            const double a = near(random);
            const double b = near(random);
            values.push_back("(" + FormatNumber(std::min(a, b)) + ", " + FormatNumber(std::max(a, b)) + ")");
            break;
        }
        default: values.push_back("(" + FormatNumber(near(random)) + ", " + FormatNumber(near(random)) + ")"); break;
        }
    }
    return values;
}

CheckResult CheckSettings(const CheckContext& context) {
    // Values are set through the console, as a user types them, and read back through the host's
    // record of the setting.
    auto host = QuietHost(context.seed, 256);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    // Seeded by the run's seed, so the random values repeat from run to run.
    std::mt19937_64 random(context.seed);
    long sets = 0;
    long accepted = 0;
    // Counts of settings by kind, indexed by the Kind value: 0 number, 1 range, 2 text.
    int kinds[3] = {0, 0, 0};
    std::size_t scene = 0;
    for (const SettingInfo& initial : SettingsOf(*host, *id)) {
        const Kind kind = KindOf(initial);
        ++kinds[static_cast<int>(kind)];
        const std::vector<std::string> values = HostileValues(initial, kind, random, context.figures.randomValues);
        for (std::size_t v = 0; v < values.size(); ++v) {
            const std::string& value = values[v];
            // The game situation changes every few values, so that every kind of value meets each.
            if (v % 64 == 0) {
                Enter(*host, kScenes[scene++ % kSceneCount]);
            }
            // The state before the set, to compare the change and handler counters with
            // afterwards.
            const SettingInfo before = *host->setting(initial.name);
            const bool ok = host->execute(QuoteWord(initial.name) + " " + QuoteWord(value), "validate");
            // At most 40 characters of the value go into a message, with "..." when it was cut.
            const std::string shown = QuoteWord(value.substr(0, 40)) + (value.size() > 40 ? "..." : "");
            // A text setting is compared right after the command, before the frame runs, so what
            // is compared is what the set stored.
            if (kind == Kind::Text && ok) {
                const auto stored = host->setting(initial.name);
                if (stored && stored->value != value) {
                    return Fail("a text setting to keep any text exactly",
                                initial.name + " was set to " + shown + " and holds " + QuoteWord(stored->value.substr(0, 40)));
                }
            }
            // One frame lets deferred handlers and actions run before the setting is read again.
            host->step(1);
            ++sets;
            const auto after = host->setting(initial.name);
            if (!after) {
                return Fail("the setting to stay registered", initial.name + " is gone after " + shown);
            }
            std::string why;
            if (!WithinLimits(*after, why)) {
                return Fail("every stored value within its limits", why + " after " + shown);
            }
            // Each accepted change must reach every handler registered before the set exactly
            // once: with 2 handlers, 1 change must give 2 calls and 0 changes 0 calls.
            const std::int64_t changes = after->changes - before.changes;
            const std::int64_t calls = after->handlerCalls - before.handlerCalls;
            accepted += changes > 0 ? 1 : 0;
            if (calls != changes * static_cast<std::int64_t>(before.handlers)) {
                return Fail("each accepted change to call each value-changed handler once",
                            initial.name + " <- " + shown + ": " + std::to_string(changes) + " changes, " +
                                std::to_string(calls) + " handler calls for " + std::to_string(before.handlers) + " handlers");
            }
        }
    }
    // The settings are counted again at the end, from the host as it stands after every value was
    // tried.
    return Pass(std::to_string(SettingsOf(*host, *id).size()) + " settings (" + std::to_string(kinds[0]) + " number, " +
                std::to_string(kinds[1]) + " range, " + std::to_string(kinds[2]) + " text), " + std::to_string(sets) +
                " values set in " + std::to_string(kSceneCount) + " game situations, " + std::to_string(accepted) + " changed them");
}

// ---- 6. long session

std::string LongSessionFigure(const CheckContext& context, long long maxPending) {
    // Builds the pass figure from the run's settings; the pending count is given by the caller so
    // that a merge of parts reports the highest of them.
    return std::to_string(std::max(context.figures.longSeeds, 1)) + " seeds x " + Fixed(context.figures.longMinutes, 1) +
           " min through " + std::to_string(kSceneCount) + " game situations, at most " + std::to_string(maxPending) +
           " pending actions, every axis of every car finite within -1..1";
}

// Split into parts, each part runs a block of the seeds in order; the first failing part holds the
// first failing seed, so the merged result is what one process running every seed would give.
CheckResult MergeLongSession(const std::vector<CheckResult>& parts, const CheckContext& context) {
    // The parts come in seed order, so the first part that did not pass holds the first failing
    // seed and is returned as it is.
    long long maxPending = 0;
    for (const CheckResult& part : parts) {
        if (part.verdict != Verdict::Pass) {
            return part;
        }
        // Each passing part carries its highest pending count in tally; the merge keeps the
        // highest of all.
        maxPending = std::max(maxPending, part.tally);
    }
    CheckResult result = Pass(LongSessionFigure(context, maxPending));
    result.tally = maxPending;
    return result;
}

CheckResult CheckLongSession(const CheckContext& context) {
    // At least one seed is run, even when the setting asks for none.
    const int seeds = std::max(context.figures.longSeeds, 1);
    const auto frames = static_cast<std::int64_t>(std::llround(context.figures.longMinutes * 60.0 * kFramesPerSecond));
    std::size_t maxPending = 0;
    constexpr std::size_t kPendingBound = 10000;
    const int parts = std::max(context.parts, 1);
    // Part `part` of `parts` runs the seeds from seeds*part/parts up to seeds*(part+1)/parts: 20
    // seeds in 3 parts give 0..5, 6..12 and 13..19, each seed exactly once.
    const int firstSeed = seeds * context.part / parts;
    const int endSeed = seeds * (context.part + 1) / parts;
    for (int s = firstSeed; s < endSeed; ++s) {
        // Seed s of the run is the context's seed plus s, the same whichever part runs it.
        const std::uint64_t seed = context.seed + static_cast<std::uint64_t>(s);
        auto host = QuietHost(seed, 64);
        const auto id = host->loadPlugin(context.plugin);
        if (!id) {
            return Fail("the plug-in to load", LastError(*host));
        }
        SwitchEverythingOn(*host, *id);
        std::mt19937_64 random(seed);
        // Roll input alternates between rest and bursts: off for 60 to 600 frames, then on for 6
        // to 72 frames at a random amount in -1..1.
        std::uniform_int_distribution<int> gap(60, 600);  // frames between bursts
        std::uniform_int_distribution<int> burst(6, 72);  // frames of manual roll
        std::uniform_real_distribution<float> amount(-1.0f, 1.0f);
        std::int64_t nextChange = gap(random);
        bool rolling = false;
        // The session goes through every game situation in turn, a quarter of it each.
        const std::int64_t phase = std::max<std::int64_t>(frames / static_cast<std::int64_t>(kSceneCount), 1);
        for (std::int64_t frame = 1; frame <= frames; ++frame) {
            // Switches scene at frames 1, phase+1, 2*phase+1 and so on; the modulo wraps the index
            // should the frames not split evenly.
            if ((frame - 1) % phase == 0) {
                Enter(*host, kScenes[static_cast<std::size_t>((frame - 1) / phase) % kSceneCount]);
            }
            // Each change flips the roll on or off and draws when the next change falls: a burst
            // length while rolling, a gap while at rest.
            if (frame == nextChange) {
                VehicleInputParams input{};
                rolling = !rolling;
                input.roll = rolling ? amount(random) : 0.0f;
                host->setPlayerInput(input);
                nextChange = frame + (rolling ? burst(random) : gap(random));
            }
            host->step(1);
            // Reads back what each car got this frame and checks all five axes; any NaN, infinity
            // or value outside -1..1 fails at that seed, frame and car.
            for (int car = 0; car < host->carCount(); ++car) {
                const VehicleInputParams got = host->carInput(car);
                const float axes[] = {got.throttle, got.steer, got.pitch, got.yaw, got.roll};
                const char* names[] = {"throttle", "steer", "pitch", "yaw", "roll"};
                for (int axis = 0; axis < 5; ++axis) {
                    if (!std::isfinite(axes[axis]) || axes[axis] < -1.0f || axes[axis] > 1.0f) {
                        return Fail("every axis a car gets finite and within -1..1",
                                    "seed " + std::to_string(seed) + ", frame " + std::to_string(frame) + ", car " +
                                        std::to_string(car) + ": " + names[axis] + " " + std::to_string(axes[axis]));
                    }
                }
            }
            // The highest pending count over every frame of every seed of this part is what is
            // reported and bounded.
            maxPending = std::max(maxPending, host->pendingActions());
            if (maxPending > kPendingBound) {
                return Fail("at most " + std::to_string(kPendingBound) + " pending actions",
                            std::to_string(maxPending) + " at seed " + std::to_string(seed) + ", frame " + std::to_string(frame));
            }
        }
        const GameStats& stats = host->stats();
        // Read once each seed ends, from the host's own count of actions that ran after their due
        // frame.
        if (stats.lateActions != 0) {
            return Fail("every deferred action to run on its due frame", std::to_string(stats.lateActions) + " ran late at seed " + std::to_string(seed));
        }
    }
    CheckResult result = Pass(LongSessionFigure(context, static_cast<long long>(maxPending)));
    // tally carries the highest pending count to MergeLongSession when the seeds are split over
    // parts.
    result.tally = static_cast<long long>(maxPending);
    return result;
}

// ---- 7. tick budget

CheckResult CheckTickBudget(const CheckContext& context) {
    auto host = QuietHost(context.seed, 64);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    SwitchEverythingOn(*host, *id);
    host->startFreeplay();
    host->runFor(1.0);
    const int frames = std::max(context.figures.tickFrames, 100);
    using Clock = std::chrono::steady_clock;
    // Times each frame on the wall clock and gives the median and the 99th percentile of the
    // sorted times: with 100 frames these are the 51st and the 100th value.
    const auto measure = [&] {
        std::vector<double> micros;
        micros.reserve(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            const auto start = Clock::now();
            host->step(1);
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        std::sort(micros.begin(), micros.end());
        return std::pair<double, double>{micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
    };
    // The same window is measured twice; both are reported through the smaller median and the
    // smaller p99.
    const auto [median, p99] = measure();
    const auto [median2, p99again] = measure();
    const double budget = context.figures.tickBudgetMicros;
    const std::string figure = "2 x " + std::to_string(frames) + " frames timed, budget " + Fixed(budget, 0) + " us at the 99th percentile";
    const std::string measured = "median " + Fixed(std::min(median, median2), 2) + " us, p99 " + Fixed(std::min(p99, p99again), 2) +
                                 " us per frame";
    CheckResult result = Pass(figure);
    // Over budget is judged on the smaller p99, so both runs must exceed it.
    if (std::min(p99, p99again) > budget) {
        // Over budget: a machine busy with other work shows as two runs that disagree, and a
        // sanitizer build is several times slower than the build users run.
        const bool noisy = std::max(p99, p99again) > 2.0 * std::min(p99, p99again) || std::max(median, median2) > 2.0 * std::min(median, median2);
        // A sanitizer build is checked first: its slowdown makes any over-budget time a warning,
        // noisy or not.
        if (kSanitizerBuild != nullptr) {
            result = CheckResult{Verdict::Warn, figure, "p99 within " + Fixed(budget, 0) + " us",
                                 std::string("over budget in a build with ") + kSanitizerBuild + ", whose times say nothing of a normal build", "", 0, 0.0};
        } else if (noisy) {
            result = CheckResult{Verdict::Warn, figure, "p99 within " + Fixed(budget, 0) + " us", "over budget, but the machine is too noisy to tell", "", 0, 0.0};
        } else {
            result = Fail("p99 within " + Fixed(budget, 0) + " us per frame", Fixed(std::min(p99, p99again), 2) + " us", figure);
        }
    }
    result.measured = measured;
    return result;
}

// ---- 8. config

std::string RandomValueFor(const SettingInfo& setting, std::mt19937_64& random) {
    // With no limits a value is drawn from -100..100; with limits, between them.
    const double lo = setting.hasMin ? setting.min : -100.0;
    const double hi = setting.hasMax ? setting.max : 100.0;
    std::uniform_real_distribution<double> within(lo, hi);
    // The range test comes first here, as a value of kind range is drawn as two numbers put in
    // order, so the range is never reversed.
    if (ParseRange(setting.defaultValue)) {
        double a = within(random);
        double b = within(random);
        return "(" + FormatNumber(std::min(a, b)) + ", " + FormatNumber(std::max(a, b)) + ")";
    }
    if (ParseNumber(setting.defaultValue)) {
        return FormatNumber(within(random));
    }
    // A text setting gets "text " and a number below 100000.
    return "text " + std::to_string(random() % 100000);
}

CheckResult CheckConfig(const CheckContext& context) {
    namespace fs = std::filesystem;
    // mkdtemp replaces the six X's with a unique name and creates the folder, so parallel checks
    // do not share a settings file.
    char folderTemplate[] = "/tmp/varnex-validate-config-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (folder == nullptr) {
        return Fail("a temporary folder", std::strerror(errno));
    }
    // Its destructor removes the folder and everything in it on every return; the error code keeps
    // a failed removal from throwing.
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code error;
            fs::remove_all(path, error);
        }
    } cleanup{folder};
    const std::string path = std::string(folder) + "/config.cfg";

    std::map<std::string, std::string> saved;
    std::string firstBytes;
    {
        auto host = QuietHost(context.seed);
        const auto id = host->loadPlugin(context.plugin);
        if (!id) {
            return Fail("the plug-in to load", LastError(*host));
        }
        std::mt19937_64 random(context.seed);
        for (const SettingInfo& setting : SettingsOf(*host, *id)) {
            // Only settings marked to be saved get a random value, since only these are expected
            // in the file.
            if (setting.saveToConfig) {
                host->setSetting(setting.name, RandomValueFor(setting, random), "validate");
                // What the host stored is remembered, not what was sent, as the stored form is
                // what the file must give back.
                saved[setting.name] = host->setting(setting.name)->value;
            }
        }
        if (!app::WriteConfig(*host, path)) {
            return Fail("the settings file to be written", LastError(*host));
        }
        // The rendered text is the reference: a reload and a fresh host must both render exactly
        // these bytes.
        firstBytes = app::RenderConfig(*host);
        const std::string name = host->pluginName(*id);
        // Unload and load again in the same host: the plug-in must find its values as they were.
        host->unloadPlugin(name);
        if (!host->loadPlugin(context.plugin)) {
            return Fail("the plug-in to load again", LastError(*host));
        }
        if (app::RenderConfig(*host) != firstBytes) {
            return Fail("a reload to keep every value", "the values differ after unload and load");
        }
    }
    {
        // A different seed, and the file read before the plug-in loads, so every value must come
        // from the file.
        auto host = QuietHost(context.seed + 1);
        // The file is read into the host before the plug-in loads, so the plug-in's registrations
        // meet the saved values.
        app::ReadConfig(*host, path);
        const auto id = host->loadPlugin(context.plugin);
        if (!id) {
            return Fail("the plug-in to load with the saved settings", LastError(*host));
        }
        for (const auto& [name, value] : saved) {
            const auto setting = host->setting(name);
            if (!setting || setting->value != value) {
                return Fail("every saved value back exactly", name + ": saved " + QuoteWord(value) + ", read back " +
                                                                   (setting ? QuoteWord(setting->value) : std::string("nothing")));
            }
        }
        if (app::RenderConfig(*host) != firstBytes) {
            return Fail("saving again to give the same bytes", "the files differ");
        }
    }
    // Damaged files never bring the host down.
    std::mt19937_64 random(context.seed);
    // 4096 bytes from the seeded generator, zero bytes included.
    std::string noise(4096, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xff);
    }
    // Four damaged files: empty, cut in half, random bytes, and the saved file missing its last
    // three bytes.
    const std::string damaged[] = {"", firstBytes.substr(0, firstBytes.size() / 2), noise, firstBytes.substr(0, firstBytes.size() - 3)};
    for (const std::string& text : damaged) {
        // Truncates and rewrites the same path for each damaged text; the temporary stream is
        // closed at the end of the statement, before the host reads the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        auto host = QuietHost(context.seed + 2);
        app::ReadConfig(*host, path);
        const auto id = host->loadPlugin(context.plugin);
        if (!id) {
            return Fail("the plug-in to load whatever the settings file holds", LastError(*host));
        }
        // Each damaged file must still let the plug-in load and play a quarter second of freeplay.
        host->startFreeplay();
        host->runFor(0.25);
    }
    return Pass(std::to_string(saved.size()) + " values saved and read back exactly; empty, truncated and random files survived");
}

// ---- 9. ownership

// What must not change of a setting the plug-in does not own.
std::string Shape(const SettingInfo& setting) {
    // Every property but the owner, joined into one text, so that two settings compare by one
    // string comparison; value is part of it, so callers blank it when the value may change.
    return QuoteWord(setting.value) + " default " + QuoteWord(setting.defaultValue) + " " + QuoteWord(setting.description) +
           (setting.hasMin ? " min " + FormatNumber(setting.min) : std::string(" no min")) +
           (setting.hasMax ? " max " + FormatNumber(setting.max) : std::string(" no max")) +
           (setting.searchable ? " searchable" : "") + (setting.saveToConfig ? " saved" : "");
}

// Keeps the settings owned by the host and by every plug-in whose name differs; with kHostId,
// whose name no plug-in has, that is every setting.
std::map<std::string, SettingInfo> NotOwnedBy(const Host& host, PluginId id) {
    std::map<std::string, SettingInfo> settings;
    const std::string name = host.pluginName(id);
    for (const SettingInfo& setting : host.settings()) {
        // Compared by name, like SettingsOf, so a setting of an earlier load of the same plug-in
        // still counts as its own.
        if (setting.owner == kHostId || host.pluginName(setting.owner) != name) {
            settings[setting.name] = setting;
        }
    }
    return settings;
}

bool SameLibrary(const std::string& a, const std::string& b) {
    std::error_code error;
    // equivalent compares the files, not the text of the paths; the error code turns a missing
    // file into false instead of an exception.
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, error);
}

CheckResult CheckOwnership(const CheckContext& context) {
    auto host = QuietHost(context.seed, 100000);
    std::optional<PluginId> companion;
    // The companion loads first, so its settings are already registered when `before` is taken and
    // are watched with the host's.
    if (!context.companion.empty() && !SameLibrary(context.companion, context.plugin)) {
        companion = host->loadPlugin(context.companion);
    }
    const auto before = NotOwnedBy(*host, kHostId); // every setting there is now
    const std::size_t linesBefore = host->consoleLog().size();
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    SwitchEverythingOn(*host, *id);
    PlayScenes(*host, *id, 0.25);
    const PluginConduct conduct = host->conduct(*id);
    // The first console line reporting a refused registration is kept for the failure message; the
    // search starts after the companion's lines.
    const std::string taken = FirstLineWith(*host, linesBefore, "registerCvar: ");
    host->unloadPlugin(host->pluginName(*id));
    const std::string figure = std::to_string(before.size()) + " settings of the host" + (companion ? " and the companion" : "") +
                               " watched";
    if (conduct.takenNames > 0) {
        return Fail("the plug-in to register only names of its own",
                    Plural(conduct.takenNames, "registration", "registrations") + " of a name it does not own, the first: " + taken,
                    figure);
    }
    // Settings of others may change value through the plug-in's legitimate writes, within their
    // limits; everything else about them stays.
    for (const auto& [name, was] : before) {
        const auto now = host->setting(name);
        if (!now) {
            return Fail("the settings of others to stay registered", name + " is gone", figure);
        }
        SettingInfo shapeWas = was;
        SettingInfo shapeNow = *now;
        // The value is blanked on both sides, since others' values may change; any other
        // difference in the shape fails.
        shapeWas.value = shapeNow.value = "";
        if (Shape(shapeWas) != Shape(shapeNow) || now->owner != was.owner) {
            return Fail("the settings of others to keep their default, limits, description and flags",
                        name + " was " + Shape(was) + ", now " + Shape(*now), figure);
        }
        std::string why;
        if (!WithinLimits(*now, why)) {
            return Fail("the settings of others to stay within their limits", why, figure);
        }
    }
    return Pass(figure + ", none taken over");
}

// ---- 10. threads

CheckResult CheckThreads(const CheckContext& context) {
    auto host = QuietHost(context.seed, 100000);
    // A runtime may start a helper thread with the first thread of the process (the sanitizers
    // do): one thread started and joined here puts it in the count before the plug-in runs.
    std::thread([] {}).join();
    // Taken after the helper thread above was joined, so only threads the plug-in starts can raise
    // the count.
    const int tasksBefore = Tasks();
    const int cycles = std::max(context.figures.threadCycles, 1);
    std::int64_t foreign = 0;
    std::string firstForeign;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        // The log size at the start of each cycle, so the first refused call is searched for only
        // in that cycle's lines.
        const std::size_t lines = host->consoleLog().size();
        const auto id = host->loadPlugin(context.plugin);
        if (!id) {
            return Fail("every load to succeed", "cycle " + std::to_string(cycle) + ": " + LastError(*host));
        }
        SwitchEverythingOn(*host, *id);
        PlayScenes(*host, *id, 0.25);
        host->unloadPlugin(host->pluginName(*id));
        host->step(1); // the error lines of refused calls are written on the next frame
        // The count is read after the frame that follows the unload, so calls refused on that
        // frame are included.
        foreign += host->conduct(*id).foreignThreadCalls;
        if (firstForeign.empty()) {
            firstForeign = FirstLineWith(*host, lines, "called from a thread other than the game thread");
        }
        // Any thread still running after the unload frame fails that cycle at once.
        if (const int tasks = Tasks(); tasks > tasksBefore) {
            return Fail("no thread of the plug-in left running after unload",
                        "cycle " + std::to_string(cycle) + ": " + Plural(tasks - tasksBefore, "thread", "threads") +
                            " more than before the first load");
        }
    }
    const std::string figure = std::to_string(cycles) + " cycles, no thread left, " + Plural(foreign, "SDK call", "SDK calls") +
                               " from another thread";
    if (foreign > 0) {
        return Fail("every SDK call made on the game thread",
                    Plural(foreign, "call", "calls") + " from another thread, refused; the first: " + firstForeign, figure);
    }
    return Pass(figure);
}

// ---- 11. callback-time

// One session with every callback timed: load, every setting set, every game situation with the
// commands run, unload.
PluginConduct TimedSession(const CheckContext& context, std::uint64_t seed, std::string& error) {
    // A fresh host for each session, with callback timing on; the same seed gives the same random
    // values in each.
    auto host = QuietHost(seed, 256);
    host->setCallbackTiming(true);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        error = LastError(*host);
        return {};
    }
    SwitchEverythingOn(*host, *id);
    std::mt19937_64 random(seed);
    // Every setting the plug-in owns is set once, so every value-changed handler runs and is
    // timed.
    for (const SettingInfo& setting : SettingsOf(*host, *id)) {
        host->setSetting(setting.name, RandomValueFor(setting, random), "validate");
    }
    PlayScenes(*host, *id, 1.0);
    host->unloadPlugin(host->pluginName(*id));
    // The plug-in's conduct is read after unload, so onUnload is timed too.
    return host->conduct(*id);
}

CheckResult CheckCallbackTime(const CheckContext& context) {
    std::string error;
    const PluginConduct first = TimedSession(context, context.seed, error);
    if (!error.empty()) {
        return Fail("the plug-in to load", error);
    }
    const double budget = context.figures.callbackBudgetMs;
    // Compares in milliseconds; worstCallbackSeconds of 0.02 is 20 ms, over a budget of 16.
    const auto over = [&](const PluginConduct& c) { return c.worstCallbackSeconds * 1000.0 > budget; };
    // A thread can lose the processor for a while on a busy machine: an over-budget callback
    // counts only when the same callback is over budget in the same session played three times.
    PluginConduct conduct = first;
    bool every = over(first);
    // Up to two more sessions run only while every session so far was over budget; the loop stops
    // at the first that was not.
    for (int again = 0; every && again < 2; ++again) {
        const PluginConduct next = TimedSession(context, context.seed, error);
        if (!error.empty()) {
            return Fail("the plug-in to load again", error);
        }
        // Later sessions must be over budget on the same worst callback; a different worst
        // callback means no one callback was slow each time.
        every = over(next) && next.worstCallback == conduct.worstCallback;
        // The session with the smallest worst time is kept for the report.
        if (next.worstCallbackSeconds < conduct.worstCallbackSeconds) {
            conduct = next;
        }
    }
    const bool twice = every;
    const std::string figure = Plural(conduct.callbacks, "callback", "callbacks") + " timed, budget " + Fixed(budget, 1) + " ms each";
    const std::string measured = "worst " + Fixed(conduct.worstCallbackSeconds * 1000.0, 3) + " ms (" + conduct.worstCallback +
                                 "), all together " + Fixed(conduct.callbackSeconds * 1000.0, 1) + " ms";
    CheckResult result = Pass(figure);
    if (twice) {
        const std::string held = conduct.worstCallback + " held the game thread for " +
                                 Fixed(conduct.worstCallbackSeconds * 1000.0, 1) + " ms, in three sessions";
        if (kSanitizerBuild != nullptr) {
            // A sanitizer build runs callbacks several times slower than a normal one.
            result = CheckResult{Verdict::Warn, figure, "every callback to return within " + Fixed(budget, 1) + " ms",
                                 held + ", in a build with " + kSanitizerBuild + ", whose times say nothing of a normal build",
                                 "", 0, 0.0};
        } else {
            result = Fail("every callback to return within " + Fixed(budget, 1) + " ms", held, figure);
        }
    }
    result.measured = measured;
    return result;
}

// ---- 12. multi

struct Footprint {
    Registrations registrations;
    std::map<std::string, std::string> values;
};

Footprint FootprintOf(const Host& host, PluginId id) {
    // A plug-in's registrations and the value of each setting it owns, to compare before and after
    // the other plug-in's unload.
    Footprint footprint{host.registrations(id), {}};
    for (const SettingInfo& setting : SettingsOf(host, id)) {
        footprint.values[setting.name] = setting.value;
    }
    return footprint;
}

// Each registration count that differs is listed as "name old -> new", then each setting whose
// value changed or that is gone; empty when nothing changed.
std::string Differences(const Footprint& was, const Footprint& now) {
    const Registrations& a = was.registrations;
    const Registrations& b = now.registrations;
    std::string text;
    const auto add = [&](const char* what, std::size_t x, std::size_t y) {
        if (x != y) {
            text += (text.empty() ? "" : ", ") + std::string(what) + " " + std::to_string(x) + " -> " + std::to_string(y);
        }
    };
    add("event subscriptions", a.subscriptions, b.subscriptions);
    add("value-changed handlers", a.valueHandlers, b.valueHandlers);
    add("bindings", a.bindings, b.bindings);
    add("commands", a.commands, b.commands);
    add("pending actions", a.pendingActions, b.pendingActions);
    // Only settings present before are examined, so a setting that appears afterwards is not
    // listed.
    for (const auto& [name, value] : was.values) {
        const auto it = now.values.find(name);
        if (it == now.values.end() || it->second != value) {
            text += (text.empty() ? "" : ", ") + name + " " + QuoteWord(value) + " -> " +
                    (it == now.values.end() ? std::string("gone") : QuoteWord(it->second));
        }
    }
    return text;
}

CheckResult CheckMulti(const CheckContext& context) {
    if (context.companion.empty()) {
        return CheckResult{Verdict::Skip, "", "", "no companion plug-in found (give --companion PATH)", "", 0, 0.0};
    }
    if (SameLibrary(context.companion, context.plugin)) {
        return CheckResult{Verdict::Skip, "", "", "the plug-in under test is the companion itself", "", 0, 0.0};
    }
    auto host = QuietHost(context.seed, 256);
    // Index 0 is the plug-in under test and 1 the companion; `ids` holds each one's id while it is
    // loaded.
    const std::string paths[2] = {context.plugin, context.companion};
    std::optional<PluginId> ids[2];
    std::mt19937_64 random(context.seed);
    // The rounds come straight from the run's settings, with no lower bound.
    const int rounds = context.figures.multiCycles;
    int loads = 0;
    int unloads = 0;
    for (int round = 1; round <= rounds; ++round) {
        const std::string at = "round " + std::to_string(round) + ": ";
        // One of the two, at random, changes state: loaded ones are unloaded, the others load.
        const int which = static_cast<int>(random() % 2);
        const int other = 1 - which;
        if (!ids[which]) {
            ids[which] = host->loadPlugin(paths[which]);
            if (!ids[which]) {
                return Fail("every load to succeed beside the other plug-in", at + LastError(*host));
            }
            ++loads;
            SwitchEverythingOn(*host, *ids[which]);
        } else {
            // The other's settings stay registered while it is unloaded too: they are watched then.
            const std::string name = host->pluginName(*ids[which]);
            // Taken before the unload: every setting this plug-in does not own, and the other
            // plug-in's footprint if it is loaded.
            const auto othersBefore = NotOwnedBy(*host, *ids[which]);
            const Footprint before = ids[other] ? FootprintOf(*host, *ids[other]) : Footprint{};
            host->unloadPlugin(name);
            for (const auto& [setting, was] : othersBefore) {
                const auto now = host->setting(setting);
                // A setting owned by neither the host nor the plug-in being unloaded must keep its
                // value and stay registered through the unload.
                if (was.owner != kHostId && host->pluginName(was.owner) != name && (!now || now->value != was.value)) {
                    return Fail("one plug-in's unload to leave the other's settings alone",
                                at + "unloading " + name + " changed " + setting + " " + QuoteWord(was.value) + " -> " +
                                    (now ? QuoteWord(now->value) : std::string("gone")));
                }
            }
            ++unloads;
            if (const Registrations left = host->registrations(*ids[which]); left.total() != 0) {
                return Fail("nothing of an unloaded plug-in left registered", at + host->pluginName(*ids[which]) + ": " + Describe(left));
            }
            if (ids[other]) {
                if (const std::string changed = Differences(before, FootprintOf(*host, *ids[other])); !changed.empty()) {
                    return Fail("one plug-in's unload to leave the other's settings, commands, handlers and actions alone",
                                at + "unloading " + (which == 0 ? "the plug-in under test" : "the companion") + " changed " +
                                    host->pluginName(*ids[other]) + ": " + changed);
                }
            }
            // Forgets the id, so the next round that picks this plug-in loads it again.
            ids[which].reset();
        }
        // Each round plays the next scene in turn, with the commands of each loaded plug-in run in
        // it before a tenth of a second of frames.
        const Scene& scene = kScenes[static_cast<std::size_t>(round) % kSceneCount];
        Enter(*host, scene);
        for (const auto& id : ids) {
            if (id) {
                RunCommands(*host, *id);
            }
        }
        host->runFor(0.1);
    }
    return Pass(std::to_string(rounds) + " rounds beside the companion, " + std::to_string(loads) + " loads and " +
                std::to_string(unloads) + " unloads in random order, neither disturbed the other");
}

} // namespace

const std::vector<Check>& AllChecks() {
    // Built once, on the first call, and returned by reference after. The long-session entry
    // passes MergeLongSession to combine its parts.
    static const std::vector<Check> checks = {
        {"record", "loads with RTLD_NOW | RTLD_LOCAL; the 64-byte exports record: interface 73, plug-in type, zero padding, texts ended within 256 bytes, entries equal to the exported getPlugin and deleteMe; loading runs no SDK call", CheckRecord},
        {"instance", "getPlugin twice gives one address and one instance; deleteMe before getPlugin and twice is harmless; the host's share outlives deleteMe; getPlugin after deleteMe gives a fresh instance", CheckInstance},
        {"cycles", "load, onLoad, freeplay with 1 and 4 cars, a match and no game with commands run and actions pending, unload, dlclose, N times (default 500): after every unload nothing registered or mapped, no descriptor or child process more than before; memory grows at most 1 MiB from cycle 10", CheckCycles},
        {"after-unload", "after unload, 10 s of frames in every game situation with every event fired and every pending action due: no call from the plug-in, nothing left", CheckAfterUnload},
        {"settings", "each setting by its kind: numbers at and past their limits and hostile numbers, ranges also malformed and reversed ranges, texts any text kept exactly, plus 1,000 seeded values each, in every game situation: values stay within limits, each change calls each handler once", CheckSettings},
        {"long-session", "10 simulated minutes for each of 20 seeds through freeplay with 1 and 4 cars, a match and no game, with manual roll bursts and every timer on: every axis of every car finite within -1..1, actions on their due frame, pending actions bounded; split over the jobs by seed", CheckLongSession, false, MergeLongSession},
        {"tick-budget", "the per-frame cost with the plug-in's input handler, median and 99th percentile, against a budget (default 50 us), with no other check running; WARN when the machine is too noisy to tell or the build has sanitizers", CheckTickBudget, true},
        {"config", "random values saved, the plug-in reloaded, the file read into a fresh host: every value back exactly and the same bytes saved again; empty, truncated and random files do no harm", CheckConfig},
        {"ownership", "beside the companion plug-in: registering a name the host or another plug-in owns is refused and fails; after the plug-in ran and unloaded, the others' settings keep their default, limits, description and flags", CheckOwnership},
        {"threads", "load, every game situation, unload, 5 times: no SDK call from another thread than the game thread, and no thread more than before the first load after each unload", CheckThreads},
        {"callback-time", "onLoad, onUnload and every command, handler, event callback and deferred action timed on the game thread against a budget (default 16 ms)", CheckCallbackTime},
        {"multi", "the plug-in and the companion plug-in loaded and unloaded in random order for N rounds (default 100): one's unload leaves the other's settings, commands, handlers and pending actions alone", CheckMulti},
    };
    return checks;
}

} // namespace varnex::validate
