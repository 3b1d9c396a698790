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

#include "../ConfigFile.h"
#include "Validator.h"
#include "varnex/PluginRegistrationRecord.h"
#include "varnex/VarnexPlugin.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/Host.h"
#include "varnex/host/ValueText.h"

#if defined(__SANITIZE_ADDRESS__)
// Set when the compiler's AddressSanitizer marker is defined. MemoryKiB and kMemoryKind switch on
// it.
#define VARNEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEX_ADDRESS_SANITIZER 1
#endif
#endif
#if VARNEX_ADDRESS_SANITIZER
// The sanitizer runtime's public interface (its header ships with Clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace varnex::validate {

namespace {

using Holder = std::shared_ptr<Varnex::Plugin::VarnexPlugin>;

// A passing result carries only the figure; expected and actual stay empty.
CheckResult Pass(std::string figure) { return CheckResult{Verdict::Pass, std::move(figure), "", ""}; }

// expected and actual describe the failure, and figure optionally keeps what was measured up to
// that point.
CheckResult Fail(std::string expected, std::string actual, std::string figure = "") {
    return CheckResult{Verdict::Fail, std::move(figure), std::move(expected), std::move(actual)};
}

// digits sets the decimals: Fixed(3.14159, 2) gives "3.14".
std::string Fixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

// A host that prints nothing and keeps little: checks read what they need from it.
std::unique_ptr<Host> QuietHost(std::uint64_t seed, std::size_t logLines = 4096) {
    HostOptions options;
    options.seed = seed;
    options.logCapacity = logLines;
    options.chatCapacity = 256;
    options.journalCapacity = 4096;
    return std::make_unique<Host>(options);
}

// Walks the log from the newest line back, so it returns the most recent line that starts with
// "error: ".
std::string LastError(const Host& host) {
    for (auto it = host.consoleLog().rbegin(); it != host.consoleLog().rend(); ++it) {
        if (it->text.rfind("error: ", 0) == 0) {
            return it->text;
        }
    }
    return "no error line";
}

// Keeps copies of the settings whose owner is the given plug-in.
std::vector<SettingInfo> SettingsOf(const Host& host, PluginId id) {
    std::vector<SettingInfo> owned;
    for (const SettingInfo& setting : host.settings()) {
        if (setting.owner == id) {
            owned.push_back(setting);
        }
    }
    return owned;
}

// Keeps the names of the commands whose owner is the given plug-in.
std::vector<std::string> CommandsOf(const Host& host, PluginId id) {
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
    // The length test requires at least one character before "_enabled". Settings without an upper
    // limit are left as they are.
    for (const SettingInfo& setting : SettingsOf(host, id)) {
        if (setting.name.size() > 8 && setting.name.ends_with("_enabled") && setting.hasMax) {
            host.setSetting(setting.name, FormatNumber(setting.max), "validate");
        }
    }
}

// Each command runs with no arguments, quoted as one word, under the source "validate".
void RunCommands(Host& host, PluginId id) {
    for (const std::string& command : CommandsOf(host, id)) {
        host.execute(QuoteWord(command), "validate");
    }
}

// RTLD_NOLOAD loads nothing: it returns a handle only when the library is already in the process.
// The extra reference that handle adds is dropped at once.
bool StillMapped(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
        return true;
    }
    return false;
}

// A number field of /proc/self/status, such as "VmRSS:" (in KiB) or "Threads:"; -1 if absent.
long StatusField(const char* field) {
    // A line such as "VmRSS:    5120 kB" gives 5120, because atol skips the blanks and stops at
    // the unit.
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

// What the cycles check watches for growth: resident memory; in a build with AddressSanitizer,
// whose quarantine keeps freed memory resident on purpose, the heap in use instead.
long MemoryKiB() {
#if VARNEX_ADDRESS_SANITIZER
    // Bytes are divided down to KiB so the result compares with the VmRSS figure.
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return StatusField("VmRSS:");
#endif
}

#if VARNEX_ADDRESS_SANITIZER
constexpr const char* kMemoryKind = "heap in use (AddressSanitizer build)";
#else
constexpr const char* kMemoryKind = "resident memory";
#endif

// -1 when the status file has no Threads line.
int Threads() { return static_cast<int>(StatusField("Threads:")); }

// Entries beginning with a dot ("." and "..") are not counted as open files.
int OpenFiles() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count - 1; // the one opendir holds
}

// Where a number setting may stand; a range must lie inside too.
bool WithinLimits(const SettingInfo& setting, std::string& why) {
    // A setting whose default is neither a number nor a range holds free text: any text, a
    // reversed "(60, 0)" too, is a value it may hold.
    if (!ParseNumber(setting.defaultValue) && !ParseRange(setting.defaultValue)) {
        return true;
    }
    // A missing limit leaves that side open.
    const auto inside = [&](double x) {
        return (!setting.hasMin || x >= setting.min) && (!setting.hasMax || x <= setting.max);
    };
    // A plain number must lie within the limits: with min 0 and max 10, a stored 11 fails.
    if (const auto number = ParseNumber(setting.value)) {
        if (!inside(*number)) {
            why = setting.name + " holds " + setting.value + ", outside its limits";
            return false;
        }
        return true;
    }
    // Both ends of a range must lie within the limits and be in order, so "(60, 0)" fails on its
    // order even when both ends are inside.
    if (const auto range = ParseRange(setting.value)) {
        if (!inside(range->lo) || !inside(range->hi) || range->lo > range->hi) {
            why = setting.name + " holds " + setting.value + ", outside its limits";
            return false;
        }
        return true;
    }
    // Text that is neither a number nor a range fails only when the setting has a limit.
    if (setting.hasMin || setting.hasMax) {
        why = setting.name + " holds " + QuoteWord(setting.value) + ", which is no number";
        return false;
    }
    return true;
}

// ---- 1. record

CheckResult CheckRecord(const CheckContext& context) {
    // The journal is switched on before dlopen, so any SDK call made while the library loads shows
    // up in the check below.
    auto host = QuietHost(context.seed);
    host->setJournalEnabled(true);
    void* library = dlopen(context.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return Fail("the library to load with RTLD_NOW | RTLD_LOCAL", dlerror());
    }
    // Closer unloads the library on every return path after this point.
    struct Closer {
        void* library;
        ~Closer() { dlclose(library); }
    } closer{library};
    if (!host->journal().empty() || !host->consoleLog().empty()) {
        return Fail("loading to run no SDK call", "the host saw " + std::to_string(host->journal().size() + host->consoleLog().size()) + " calls");
    }
    void* symbol = dlsym(library, "exports");
    if (symbol == nullptr) {
        return Fail("an exported \"exports\" record", "none");
    }
    Dl_info info{};
    void* entryAddress = nullptr;
    // dladdr1 with RTLD_DL_SYMENT gives the ELF symbol entry, whose st_size is the object's
    // declared size. When the lookup fails, the size test is skipped rather than failed.
    if (dladdr1(symbol, &info, &entryAddress, RTLD_DL_SYMENT) != 0 && entryAddress != nullptr &&
        static_cast<const ElfW(Sym)*>(entryAddress)->st_size != 64) {
        const auto* entry = static_cast<const ElfW(Sym)*>(entryAddress);
        return Fail("\"exports\" to be 64 bytes", std::to_string(entry->st_size) + " bytes");
    }
    // Fields are copied out at fixed byte offsets: 32-bit values at 0, 4, 40 and 44, pointers at 8
    // through 32 for the texts and at 48 and 56 for the entries.
    const auto* bytes = static_cast<const unsigned char*>(symbol);
    const auto field32 = [&](std::size_t offset) {
        std::int32_t value = 0;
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
        const char* text = static_cast<const char*>(pointer(8 + 8 * static_cast<std::size_t>(i)));
        if (text == nullptr) {
            return Fail(std::string(names[i]) + " to point at a text", "a null pointer");
        }
        // A text is accepted only when its zero byte lies within the first 256 bytes.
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
    // The record's entry pointers must be the same addresses that dlsym finds for the exported
    // names.
    if (pointer(48) != getPlugin || pointer(56) != deleteMe) {
        return Fail("the entry fields to equal the exported getPlugin and deleteMe", "they differ");
    }
    return Pass("64-byte record, interface 73, type 1, " + texts[1] + " " + texts[3]);
}

// ---- 2. instance

CheckResult CheckInstance(const CheckContext& context) {
    void* library = dlopen(context.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return Fail("the library to load", dlerror());
    }
    // This check reads the same record through the shared struct type, rather than by byte
    // offsets.
    const auto* record = static_cast<const Varnex::Plugin::PluginRegistrationRecord*>(dlsym(library, "exports"));
    if (record == nullptr || record->getPluginEntry == nullptr || record->deleteMeEntry == nullptr) {
        dlclose(library);
        return Fail("an exports record with both entry points", "none");
    }
    const auto getPlugin = record->getPluginEntry;
    const auto deleteMe = record->deleteMeEntry;
    // result starts as Pass, and the first failure found replaces it. The cleanup after the block
    // runs either way.
    CheckResult result = Pass("same address twice, one instance, host share outlives deleteMe, fresh instance after");
    {
        // deleteMe before any getPlugin, and twice in a row, must do no harm.
        deleteMe();
        deleteMe();
        const std::uintptr_t first = getPlugin();
        const std::uintptr_t second = getPlugin();
        // getPlugin's return value is read as the address of a shared_ptr holder inside the
        // library.
        auto* holder = reinterpret_cast<Holder*>(first);
        if (first == 0 || first != second || !*holder) {
            result = Fail("getPlugin twice to give one address holding an instance", first == second ? "an empty holder" : "two addresses");
        } else if (holder->use_count() != 1) {
            result = Fail("one share of the instance in the holder", std::to_string(holder->use_count()) + " shares");
        } else {
            Holder hostShare = *holder;
            // cvars shares ownership with marker through the aliasing constructor. marker's count
            // is 2 while the instance lives and drops to 1 once the instance is destroyed.
            auto marker = std::make_shared<int>(0);
            hostShare->cvars = std::shared_ptr<CVarManagerWrapper>(marker, reinterpret_cast<CVarManagerWrapper*>(marker.get()));
            deleteMe();
            deleteMe();
            if (*holder) {
                result = Fail("deleteMe to empty the holder", "it still holds an instance");
            } else if (marker.use_count() != 2) {
                result = Fail("the host's share to keep the instance alive after deleteMe", "the instance was torn down");
            } else {
                // The fresh instance must differ from the old one, which hostShare keeps alive,
                // and must start with cvars and game empty.
                getPlugin();
                if (!*holder || holder->get() == hostShare.get()) {
                    result = Fail("getPlugin after deleteMe to create a fresh instance", "it gave the old one back");
                } else if ((*holder)->cvars || (*holder)->game) {
                    result = Fail("a fresh instance with empty handles", "its handles are set");
                }
                // Once deleteMe has run and hostShare is dropped, the old instance must be
                // destroyed, which brings marker back to one share.
                deleteMe();
                hostShare.reset();
                if (marker.use_count() != 1) {
                    result = Fail("the instance torn down when the host's share goes", "it was not");
                }
            }
        }
    }
    dlclose(library);
    // The library is checked for unloading only when everything before it passed.
    if (result.verdict == Verdict::Pass && StillMapped(context.plugin)) {
        result = Fail("dlclose to unload the library", "RTLD_NOLOAD still finds it");
    }
    return result;
}

// ---- 3. cycles

CheckResult CheckCycles(const CheckContext& context) {
    auto host = QuietHost(context.seed, 64);
    // At least one cycle is run. The baseline is taken at cycle 10, or at the last cycle when
    // there are fewer. With 500 cycles, growth is measured over cycles 11 to 500; with 4, the end
    // is compared with itself.
    const int cycles = std::max(context.figures.cycles, 1);
    const int baselineCycle = std::min(10, cycles);
    long baselineKiB = 0;
    int baselineFiles = 0;
    int baselineThreads = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const auto id = host->loadPlugin(context.plugin);
        if (!id) {
            return Fail("every load to succeed", "cycle " + std::to_string(cycle) + ": " + LastError(*host));
        }
        // Each cycle exercises the plug-in: freeplay, every *_enabled setting raised, half a
        // second, every command, then half a second more, so actions may still be pending at
        // unload.
        host->startFreeplay();
        SwitchEverythingOn(*host, *id);
        host->runFor(0.5);
        RunCommands(*host, *id);
        host->runFor(0.5);
        host->unloadPlugin(host->pluginName(*id));
        const Registrations left = host->registrations(*id);
        if (left.total() != 0) {
            return Fail("nothing of the plug-in registered after unload",
                        "cycle " + std::to_string(cycle) + ": " + std::to_string(left.subscriptions) + " subscriptions, " +
                            std::to_string(left.valueHandlers) + " handlers, " + std::to_string(left.bindings) + " bindings, " +
                            std::to_string(left.commands) + " commands, " + std::to_string(left.pendingActions) + " actions");
        }
        if (StillMapped(context.plugin)) {
            return Fail("RTLD_NOLOAD to find no library after unload", "cycle " + std::to_string(cycle) + ": the library stays loaded");
        }
        // The game, the log and the chat are cleared before the baseline is read, so their
        // contents do not count as growth.
        host->endGame();
        host->clearConsoleLog();
        host->clearChat();
        if (cycle == baselineCycle) {
            baselineKiB = MemoryKiB();
            baselineFiles = OpenFiles();
            baselineThreads = Threads();
        }
    }
    // A baseline of 51200 KiB and 52224 KiB at the end gives +1.00 MiB.
    const double growthMiB = static_cast<double>(MemoryKiB() - baselineKiB) / 1024.0;
    const std::string figure = std::to_string(cycles) + " cycles, " + kMemoryKind + " " + (growthMiB >= 0 ? "+" : "") +
                               Fixed(growthMiB, 2) + " MiB from cycle " + std::to_string(baselineCycle);
    if (growthMiB > context.figures.memoryGrowthMiB) {
        return Fail(std::string(kMemoryKind) + " to grow by at most " + Fixed(context.figures.memoryGrowthMiB, 2) + " MiB from cycle " +
                        std::to_string(baselineCycle),
                    Fixed(growthMiB, 2) + " MiB", figure);
    }
    // The counts of open files and threads must match the baseline exactly.
    if (OpenFiles() != baselineFiles || Threads() != baselineThreads) {
        return Fail("the counts of open files and threads to stay",
                    "open files " + std::to_string(baselineFiles) + " -> " + std::to_string(OpenFiles()) + ", threads " +
                        std::to_string(baselineThreads) + " -> " + std::to_string(Threads()),
                    figure);
    }
    return Pass(figure);
}

// ---- 4. after-unload

CheckResult CheckAfterUnload(const CheckContext& context) {
    auto host = QuietHost(context.seed, 100000);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    host->startFreeplay();
    SwitchEverythingOn(*host, *id);
    host->runFor(0.5);
    RunCommands(*host, *id);
    // One more frame lets the commands' actions be queued. The pending count read next appears
    // only in the figure.
    host->step(1);
    const std::size_t pending = host->pendingActions();
    // Counts are taken before unload, so only stale calls and log lines that come after it are
    // judged.
    const std::int64_t staleBefore = host->staleCalls();
    const std::size_t linesBefore = host->consoleLog().size();
    host->unloadPlugin(host->pluginName(*id));

    // Every event the host fires, again and again, and every action that was pending falls due.
    const int seconds = std::max(1, static_cast<int>(std::lround(context.figures.afterUnloadSeconds)));
    int events = 0;
    for (int second = 0; second < seconds; ++second) {
        // Even seconds start freeplay and odd ones call startMatch(2), so both kinds of game run
        // after unload.
        second % 2 == 0 ? host->startFreeplay() : host->startMatch(2);
        host->fireEvent(kEventFreeplayInit);
        host->fireEvent(kEventSetVehicleInput);
        // events is counted for the figure only: 3 for the start and the two fired events, one per
        // car per frame, and 1 for the end.
        events += 3;
        host->runFor(1.0);
        events += kFramesPerSecond * host->carCount();
        host->endGame();
        ++events;
    }
    const std::int64_t stale = host->staleCalls() - staleBefore;
    const std::string figure = std::to_string(seconds) + " s of frames after unload, " + std::to_string(events) + " events, " +
                               std::to_string(pending) + " actions were pending";
    // The first log line after unload that carries the stale-call text is quoted. It stays empty
    // when none of the kept lines has that text.
    if (stale != 0) {
        std::string first;
        for (std::size_t i = linesBefore; i < host->consoleLog().size(); ++i) {
            if (host->consoleLog()[i].text.find("called through a handle of an unloaded plug-in") != std::string::npos) {
                first = host->consoleLog()[i].text;
                break;
            }
        }
        return Fail("no call from the plug-in after unload", std::to_string(stale) + " calls, the first: " + first, figure);
    }
    if (host->registrations(*id).total() != 0) {
        return Fail("nothing of the plug-in registered after unload", "something stayed", figure);
    }
    if (host->pendingActions() != 0) {
        return Fail("no pending action left", std::to_string(host->pendingActions()) + " actions", figure);
    }
    return Pass(figure);
}

// ---- 5. settings

std::vector<std::string> HostileValues(const SettingInfo& setting, std::mt19937_64& random, int randomCount) {
    // The limits and one step past each come first, then fixed edge texts, two 4096-character
    // strings, and randomCount seeded values.
    std::vector<std::string> values;
    if (setting.hasMin) {
        values.push_back(FormatNumber(setting.min));
        values.push_back(FormatNumber(static_cast<double>(setting.min) - 1.0));
    }
    if (setting.hasMax) {
        values.push_back(FormatNumber(setting.max));
        values.push_back(FormatNumber(static_cast<double>(setting.max) + 1.0));
    }
    for (const char* value : {"0", "-0", "nan", "NaN", "inf", "-inf", "", "0,5", "1e309", "(5,", "(60, 0)", "(1, 2)", "1e-320"}) {
        values.emplace_back(value);
    }
    values.emplace_back(4096, '7');
    values.emplace_back(std::string(4096, 'x'));
    // Missing limits default to -1000 and 1000. Draws reach a quarter of the span past each side,
    // so limits 0 and 10 give draws from -2.5 to 12.5. The span is at least 1.
    const double lo = setting.hasMin ? setting.min : -1000.0;
    const double hi = setting.hasMax ? setting.max : 1000.0;
    const double span = std::max(hi - lo, 1.0);
    std::uniform_real_distribution<double> near(lo - span * 0.25, hi + span * 0.25);
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<int> byte(1, 255);
    for (int i = 0; i < randomCount; ++i) {
        // Kinds: 0 a decimal, 1 a rounded whole number, 2 a range in order, 3 a range in either
        // order, 4 up to 23 random non-zero bytes, default a number with an exponent from 0 to
        // 399.
        switch (kind(random)) {
        case 0: values.push_back(FormatNumber(near(random))); break;
        case 1: values.push_back(std::to_string(std::llround(near(random)))); break;
        case 2: {
            double a = near(random);
            double b = near(random);
            values.push_back("(" + FormatNumber(std::min(a, b)) + ", " + FormatNumber(std::max(a, b)) + ")");
            break;
        }
        case 3: values.push_back("(" + FormatNumber(near(random)) + ", " + FormatNumber(near(random)) + ")"); break;
        case 4: {
            std::string junk;
            const int length = byte(random) % 24;
            for (int j = 0; j < length; ++j) {
                junk += static_cast<char>(byte(random));
            }
            values.push_back(junk);
            break;
        }
        default: values.push_back(FormatNumber(near(random)) + "e" + std::to_string(byte(random) % 400)); break;
        }
    }
    return values;
}

CheckResult CheckSettings(const CheckContext& context) {
    auto host = QuietHost(context.seed, 256);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    host->startFreeplay();
    // The same seed gives the same values, so a failure can be repeated.
    std::mt19937_64 random(context.seed);
    long sets = 0;
    long accepted = 0;
    for (const SettingInfo& initial : SettingsOf(*host, *id)) {
        for (const std::string& value : HostileValues(initial, random, context.figures.randomValues)) {
            const SettingInfo before = *host->setting(initial.name);
            // Values are set through a console line with both words quoted, as a user would type
            // them.
            host->execute(QuoteWord(initial.name) + " " + QuoteWord(value), "validate");
            // One frame runs before the setting is read back.
            host->step(1);
            ++sets;
            const auto after = host->setting(initial.name);
            if (!after) {
                return Fail("the setting to stay registered", initial.name + " is gone after " + QuoteWord(value.substr(0, 40)));
            }
            std::string why;
            if (!WithinLimits(*after, why)) {
                return Fail("every stored value within its limits", why + " after " + QuoteWord(value.substr(0, 40)));
            }
            // Both figures are differences of the host's counters. One accepted change with 3
            // handlers must show 3 calls, and a refused value must show 0.
            const std::int64_t changes = after->changes - before.changes;
            const std::int64_t calls = after->handlerCalls - before.handlerCalls;
            accepted += changes > 0 ? 1 : 0;
            if (calls != changes * static_cast<std::int64_t>(before.handlers)) {
                return Fail("each accepted change to call each value-changed handler once",
                            initial.name + " <- " + QuoteWord(value.substr(0, 40)) + ": " + std::to_string(changes) + " changes, " +
                                std::to_string(calls) + " handler calls for " + std::to_string(before.handlers) + " handlers");
            }
        }
    }
    return Pass(std::to_string(SettingsOf(*host, *id).size()) + " settings, " + std::to_string(sets) + " values set, " +
                std::to_string(accepted) + " changed them");
}

// ---- 6. long session

CheckResult CheckLongSession(const CheckContext& context) {
    const int seeds = std::max(context.figures.longSeeds, 1);
    // Ten minutes give 600 times kFramesPerSecond frames.
    const auto frames = static_cast<std::int64_t>(std::llround(context.figures.longMinutes * 60.0 * kFramesPerSecond));
    std::size_t maxPending = 0;
    constexpr std::size_t kPendingBound = 10000;
    for (int s = 0; s < seeds; ++s) {
        // Seeds run upward from context.seed, each with a host of its own.
        const std::uint64_t seed = context.seed + static_cast<std::uint64_t>(s);
        auto host = QuietHost(seed, 64);
        const auto id = host->loadPlugin(context.plugin);
        if (!id) {
            return Fail("the plug-in to load", LastError(*host));
        }
        SwitchEverythingOn(*host, *id);
        host->startFreeplay();
        std::mt19937_64 random(seed);
        std::uniform_int_distribution<int> gap(60, 600);  // frames between bursts
        std::uniform_int_distribution<int> burst(6, 72);  // frames of manual roll
        std::uniform_real_distribution<float> amount(-1.0f, 1.0f);
        // The input alternates: a quiet gap of 60 to 600 frames, then a burst of 6 to 72 frames at
        // a random roll, then roll 0 again.
        std::int64_t nextChange = gap(random);
        bool rolling = false;
        for (std::int64_t frame = 1; frame <= frames; ++frame) {
            if (frame == nextChange) {
                VehicleInputParams input{};
                rolling = !rolling;
                input.roll = rolling ? amount(random) : 0.0f;
                host->setPlayerInput(input);
                nextChange = frame + (rolling ? burst(random) : gap(random));
            }
            host->step(1);
            // After every frame, the roll the car gets must stay finite and within -1..1.
            const float roll = host->carInput(0).roll;
            if (!std::isfinite(roll) || roll < -1.0f || roll > 1.0f) {
                return Fail("the roll the car gets finite and within -1..1",
                            "seed " + std::to_string(seed) + ", frame " + std::to_string(frame) + ": roll " + std::to_string(roll));
            }
            // maxPending is the highest count seen over all seeds, and it goes into the figure.
            maxPending = std::max(maxPending, host->pendingActions());
            if (maxPending > kPendingBound) {
                return Fail("at most " + std::to_string(kPendingBound) + " pending actions",
                            std::to_string(maxPending) + " at seed " + std::to_string(seed) + ", frame " + std::to_string(frame));
            }
        }
        const GameStats& stats = host->stats();
        if (stats.lateActions != 0) {
            return Fail("every deferred action to run on its due frame", std::to_string(stats.lateActions) + " ran late at seed " + std::to_string(seed));
        }
    }
    return Pass(std::to_string(seeds) + " seeds x " + Fixed(context.figures.longMinutes, 1) + " min, at most " +
                std::to_string(maxPending) + " pending actions, every roll finite within -1..1");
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
    // One second runs before timing starts.
    host->runFor(1.0);
    // At least 100 frames are timed.
    const int frames = std::max(context.figures.tickFrames, 100);
    using Clock = std::chrono::steady_clock;
    const auto measure = [&] {
        std::vector<double> micros;
        micros.reserve(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            const auto start = Clock::now();
            host->step(1);
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        std::sort(micros.begin(), micros.end());
        // Percentiles are taken by index into the sorted times: with 1000 frames, the median is
        // micros[500] and the p99 is micros[990].
        return std::pair<double, double>{micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
    };
    const auto [median, p99] = measure();
    const auto [median2, p99again] = measure();
    const double budget = context.figures.tickBudgetMicros;
    const std::string figure = "median " + Fixed(std::min(median, median2), 2) + " us, p99 " + Fixed(std::min(p99, p99again), 2) +
                               " us per frame, budget " + Fixed(budget, 0) + " us";
    // The lower of the two runs is judged, so a single disturbed run cannot fail a plug-in.
    if (std::min(p99, p99again) <= budget) {
        return Pass(figure);
    }
    // Over budget: a machine busy with other work shows as two runs that disagree.
    const bool noisy = std::max(p99, p99again) > 2.0 * std::min(p99, p99again) || std::max(median, median2) > 2.0 * std::min(median, median2);
    if (noisy) {
        return CheckResult{Verdict::Warn, figure, "p99 within " + Fixed(budget, 0) + " us", "over budget, but the machine is too noisy to tell"};
    }
    return Fail("p99 within " + Fixed(budget, 0) + " us per frame", Fixed(std::min(p99, p99again), 2) + " us", figure);
}

// ---- 8. config

std::string RandomValueFor(const SettingInfo& setting, std::mt19937_64& random) {
    // Missing limits default to -100..100. The default value's form picks the kind of value: a
    // range, a number, or else text.
    const double lo = setting.hasMin ? setting.min : -100.0;
    const double hi = setting.hasMax ? setting.max : 100.0;
    std::uniform_real_distribution<double> within(lo, hi);
    if (ParseRange(setting.defaultValue)) {
        double a = within(random);
        double b = within(random);
        return "(" + FormatNumber(std::min(a, b)) + ", " + FormatNumber(std::max(a, b)) + ")";
    }
    if (ParseNumber(setting.defaultValue)) {
        return FormatNumber(within(random));
    }
    return "text " + std::to_string(random() % 100000);
}

CheckResult CheckConfig(const CheckContext& context) {
    namespace fs = std::filesystem;
    char folderTemplate[] = "/tmp/varnex-validate-config-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (folder == nullptr) {
        return Fail("a temporary folder", std::strerror(errno));
    }
    // Cleanup removes the temporary folder on every return path.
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
            if (setting.saveToConfig) {
                host->setSetting(setting.name, RandomValueFor(setting, random), "validate");
                // The stored value is remembered, not the text that was sent, so the read-back
                // below compares like with like.
                saved[setting.name] = host->setting(setting.name)->value;
            }
        }
        if (!app::WriteConfig(*host, path)) {
            return Fail("the settings file to be written", LastError(*host));
        }
        // firstBytes is the reference rendering. Both a reload in this host and a fresh host that
        // reads the file must render the same bytes.
        firstBytes = app::RenderConfig(*host);
        const std::string name = host->pluginName(*id);
        host->unloadPlugin(name);
        if (!host->loadPlugin(context.plugin)) {
            return Fail("the plug-in to load again", LastError(*host));
        }
        if (app::RenderConfig(*host) != firstBytes) {
            return Fail("a reload to keep every value", "the values differ after unload and load");
        }
    }
    {
        auto host = QuietHost(context.seed + 1);
        // The file is read before the plug-in registers its settings, so its values must reach
        // those settings when they register.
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
    std::string noise(4096, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xff);
    }
    // Four damaged files: empty, the first half, 4096 random bytes, and all but the last 3 bytes.
    const std::string damaged[] = {"", firstBytes.substr(0, firstBytes.size() / 2), noise, firstBytes.substr(0, firstBytes.size() - 3)};
    for (const std::string& text : damaged) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        auto host = QuietHost(context.seed + 2);
        app::ReadConfig(*host, path);
        const auto id = host->loadPlugin(context.plugin);
        if (!id) {
            return Fail("the plug-in to load whatever the settings file holds", LastError(*host));
        }
        // Each damaged file must still let the plug-in load and run for a quarter second.
        host->startFreeplay();
        host->runFor(0.25);
    }
    return Pass(std::to_string(saved.size()) + " values saved and read back exactly; empty, truncated and random files survived");
}

} // namespace

const std::vector<Check>& AllChecks() {
    // Built once, on the first call. Each entry holds a check's name, its description and its
    // function, in the order listed.
    static const std::vector<Check> checks = {
        {"record", "loads with RTLD_NOW | RTLD_LOCAL; the 64-byte exports record: interface 73, plug-in type, zero padding, texts ended within 256 bytes, entries equal to the exported getPlugin and deleteMe; loading runs no SDK call", CheckRecord},
        {"instance", "getPlugin twice gives one address and one instance; deleteMe before getPlugin and twice is harmless; the host's share outlives deleteMe; getPlugin after deleteMe gives a fresh instance", CheckInstance},
        {"cycles", "load, onLoad, a second of freeplay with actions pending, unload, dlclose, N times (default 500): nothing stays registered or mapped; memory grows at most 1 MiB from cycle 10; open files and threads stay", CheckCycles},
        {"after-unload", "after unload, 10 s of frames with every event fired and every pending action due: no call from the plug-in, nothing left", CheckAfterUnload},
        {"settings", "every setting at its limits, a step outside, 0, -0, NaN, inf, empty, 4 KiB, malformed and reversed ranges, and 1,000 seeded values, in freeplay: the host stays up, values stay within limits, each change calls each handler once", CheckSettings},
        {"long-session", "10 simulated minutes of freeplay for each of 20 seeds with manual roll bursts and every timer on: the car's roll finite within -1..1, actions on their due frame, pending actions bounded", CheckLongSession},
        {"tick-budget", "the per-frame cost with the plug-in's input handler, median and 99th percentile, against a budget (default 50 us); WARN when the machine is too noisy to tell", CheckTickBudget},
        {"config", "random values saved, the plug-in reloaded, the file read into a fresh host: every value back exactly and the same bytes saved again; empty, truncated and random files do no harm", CheckConfig},
    };
    return checks;
}

} // namespace varnex::validate
