// SPDX-License-Identifier: MIT
// What the checks of varnex validate share: results, a quiet host, the game situations every check
// plays, what a plug-in owns in a host, and what this process holds (descriptors, threads,
// children, memory). Everything here runs in a check's own process, on its game thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Validator.h"
#include "varnex/VarnexPlugin.h"
#include "varnex/host/Host.h"

namespace varnex::validate {

// The instance holder a plug-in's getPlugin returns the address of.
using Holder = std::shared_ptr<Varnex::Plugin::VarnexPlugin>;

// ---- Results

CheckResult Pass(std::string figure);
CheckResult Fail(std::string expected, std::string actual, std::string figure = "");
// A pass with a reservation: what was expected and why it could not be told.
CheckResult Warn(std::string figure, std::string expected, std::string actual);
CheckResult Skip(std::string why);

// `value` with `digits` digits after the point.
std::string Fixed(double value, int digits);
// "1 thread", "2 threads".
std::string Plural(long long count, const char* one, const char* many);

// ---- The host

// A host that prints nothing and keeps `logLines` console lines: checks read what they need
// from it. Owned by the caller.
std::unique_ptr<Host> QuietHost(std::uint64_t seed, std::size_t logLines = 4096);

// The last error line of the host's console log, or "no error line".
std::string LastError(const Host& host);

// The first console line that contains `part`, from line `from` on; empty when none.
std::string FirstLineWith(const Host& host, std::size_t from, const std::string& part);

// The settings of a plug-in, found by its name: a setting keeps the id of the load that first
// registered it, and a plug-in loaded again owns it under its new id too.
std::vector<SettingInfo> SettingsOf(const Host& host, PluginId id);

// Every setting the plug-in `id` does not own (with kHostId: every setting), by name.
std::map<std::string, SettingInfo> NotOwnedBy(const Host& host, PluginId id);

// Switches on everything a plug-in offers: each of its settings named *_enabled goes to its
// upper limit (for a mode setting, the mode that does the most).
void SwitchEverythingOn(Host& host, PluginId id);

// Runs each of the plug-in's commands bare and with arguments, as a user would type them, and
// with `byUsage` also with the arguments its usage text names (ArgumentsByUsage): not where a
// check repeats them hundreds of times (cycles), which judges what is left, not the arguments.
void RunCommands(Host& host, PluginId id, bool byUsage = true);

// Arguments for a command by the kinds its usage text (its description) names: each word in <...>
// or [...] or in capitals is an argument; a name with "car", "index", "player"... is a car number
// (tried with the numbers just past 4 and 8 cars, huge and negative ones), "text", "name"... any
// text, "on", "bool"... a switch, anything else a number (limits of the integer types, 1e308, NaN,
// infinities, a word). Each argument goes through its kind's values with the others plain; then one
// argument too few and one too many. Each entry starts with a space. Empty when it names none.
std::vector<std::string> ArgumentsByUsage(const std::string& usage);

// "2 event subscriptions, 1 command": what is left registered, empty when nothing is.
std::string Describe(const Registrations& left);

// The host's settings file (in a check, the scratch home's): what it held when the watch was made,
// so that a plug-in that writes it itself is told. In a user's run such a plug-in replaces the
// user's own file, which only the host writes (and then from the values it holds).
class SettingsFileWatch {
public:
    SettingsFileWatch();
    // Empty while the file is as it was; else what became of it ("the plug-in wrote PATH itself
    // (N bytes, it did not exist)").
    std::string changed() const;

private:
    std::string path_;
    bool existed_ = false;
    std::string bytes_;
};

// ---- Game situations

// The game situations a real session goes through: freeplay with one car and with four, a match,
// and no game at all. Each check plays them, so that a plug-in sound in one of them alone is not
// taken for sound.
struct Scene {
    GameKind kind;
    int cars;
    const char* name;
};
inline constexpr Scene kScenes[] = {
    {GameKind::Freeplay, 1, "freeplay with 1 car"},
    {GameKind::Freeplay, 4, "freeplay with 4 cars"},
    {GameKind::Match, 2, "a match with 2 cars"},
    {GameKind::None, 0, "no game"},
};
inline constexpr std::size_t kSceneCount = std::size(kScenes);

// Puts the host in `scene`: the game event it names starts, or the running one ends.
void Enter(Host& host, const Scene& scene);

// Every scene for `seconds` each, with the plug-in's commands run in each; no game after.
void PlayScenes(Host& host, PluginId id, double seconds, bool byUsage = true);

// ---- Settings by kind

// "number", "range", "text": a setting's kind (SettingInfo::kind) for a report line.
const char* KindName(SettingKind kind);

// Whether a setting stands where it may: a number setting within its limits; a range setting a
// number or a range inside its limits; a text setting holds any text. When not, `why` says what
// it holds.
bool WithinLimits(const SettingInfo& setting, std::string& why);

// A value a user could give the setting: within its limits for a number or a range, a short
// text for a text setting.
std::string RandomValueFor(const SettingInfo& setting, std::mt19937_64& random);

// ---- This process

// Whether the system loader still has the library at `path` loaded (RTLD_NOLOAD).
bool StillMapped(const std::string& path);
// Whether two paths name one file; false when either is empty or missing.
bool SameLibrary(const std::string& a, const std::string& b);
// Child processes of this process, as the kernel lists them for each of its threads (the
// process state's count, internal/ProcessSnapshot.h).
int ChildProcesses();
// Tasks (threads) of this process.
int Tasks();
// Waits, polling every millisecond, until this process has no more tasks than `count`; at most
// `most`. The tasks it has at the end. Why: the kernel may list a thread for a moment after a
// join of it returned.
int AwaitThreadsBackTo(int count, std::chrono::steady_clock::duration most);
// Open descriptors of this process.
int OpenFiles();
// What the cycles check watches for growth, in KiB: resident memory; in a build with a sanitizer,
// whose runtime keeps freed memory and shadow memory resident on purpose, the heap in use.
long MemoryKiB();
// What MemoryKiB measures, for a report line: "resident memory" or "heap in use (... build)".
const char* MemoryKind();
// Which sanitizers this program was built with, for a report line; null in a normal build.
// Why: the times of such a build are no guide to a normal one.
const char* SanitizerBuild();

} // namespace varnex::validate
