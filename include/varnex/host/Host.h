// SPDX-License-Identifier: MIT
// The embedding API of the SDK library: one Host is one running host core. Whoever embeds it
// (the varnex program, tests, benchmarks, the validator) loads plug-ins through it, runs console
// lines, drives the game clock and observes the console log, the chat box and the call journal.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varnex/Export.h"
#include "varnex/HostNames.h"
#include "varnex/VehicleInputParams.h"
#include "varnex/host/SettingValue.h"
#include "varnex/host/Subscription.h"

namespace varnex {

class HostCore;

// A loaded plug-in's number for this host; 0 stands for the host itself.
using PluginId = std::uint32_t;
inline constexpr PluginId kHostId = 0;

inline constexpr int kFramesPerSecond = 120;
// The most cars a game event can have.
inline constexpr int kMaxCars = 64;
// The longest span one runFor call accepts: a week of simulated time.
inline constexpr double kMaxRunSeconds = 7 * 24 * 3600.0;

// Game events the host fires (named for plug-ins in varnex/HostNames.h).
inline constexpr const char* kEventFreeplayInit = Varnex::Plugin::Events::kFreeplayInit;
inline constexpr const char* kEventGameEventDestroyed = Varnex::Plugin::Events::kGameDestroyed;
inline constexpr const char* kEventSetVehicleInput = Varnex::Plugin::Events::kSetVehicleInput;
// The game's own setting for gravity, applied to the game while it runs.
inline constexpr const char* kGravitySetting = Varnex::Plugin::Settings::kGravity;

struct LogLine {
    double time = 0.0;          // host clock, seconds
    PluginId source = kHostId;  // who wrote it
    std::string text;
    // An error line of the host: `text` is "error: " + (origin.empty() ? "" : origin + ": ") + reason.
    bool error = false;
    // A warning of the host (about what fails nothing, such as a skipped line of a settings
    // file): `text` is "warning: " + origin + ": " + reason, and `error` is false.
    bool warning = false;
    std::string origin; // the line it is about ("script.cfg:3", "-c:1", "stdin:2"); may be empty
    std::string reason;
};

struct ChatLine {
    double time = 0.0;
    PluginId source = kHostId;
    std::string sender;
    std::string text;
};

// One SDK call a plug-in made: its operation (the SDK's name, such as "registerCvar") and its
// main arguments as text, quoted where they are texts, with " -> result" for queries.
struct JournalEntry {
    double time = 0.0;
    PluginId plugin = kHostId;
    std::string pluginName;
    std::string operation;
    std::string arguments;
};

// A setting as the host holds it. The host's store keeps its settings in this form, and hands
// out copies of it (Host::setting, Host::settings).
struct SettingInfo {
    std::string name;
    std::string value;
    std::string defaultValue;
    std::string description;
    bool searchable = true;
    bool hasMin = false;
    float min = 0.0f;
    bool hasMax = false;
    float max = 0.0f;
    bool saveToConfig = false;
    PluginId owner = kHostId; // who registered it first
    std::size_t handlers = 0;        // value-changed handlers attached now
    std::int64_t changes = 0;        // times the value changed
    std::int64_t pluginChanges = 0;  // of those, changes made while a plug-in's code ran
    std::int64_t handlerCalls = 0;   // value-changed handler calls made

    // What it can hold, fixed by its default (see KindOfDefault; NormalizeValue tells what a
    // value text would become).
    SettingKind kind() const { return KindOfDefault(defaultValue); }
};

// What a plug-in has registered with the host right now.
struct Registrations {
    std::size_t subscriptions = 0;
    std::size_t valueHandlers = 0;
    std::size_t bindings = 0;
    std::size_t commands = 0;
    std::size_t pendingActions = 0;
    std::size_t total() const { return subscriptions + valueHandlers + bindings + commands + pendingActions; }
};

// What the host counted of one plug-in's conduct since it was loaded; kept after unload.
struct PluginConduct {
    std::int64_t foreignThreadCalls = 0; // SDK calls from a thread other than the game thread (refused)
    std::int64_t takenNames = 0;         // registerCvar of a name the host or another plug-in owns (refused)
    // With callback timing on (Host::setCallbackTiming): onLoad, onUnload, commands, handlers,
    // event callbacks and deferred actions, each timed on the game thread. A callback that
    // causes another (a command run from a handler) includes its time.
    std::int64_t callbacks = 0;
    double callbackSeconds = 0.0;
    double worstCallbackSeconds = 0.0;
    std::string worstCallback; // what it was: "onUnload", "command NAME", an event name, ...
};

struct CommandInfo {
    std::string name;
    std::string usage; // "NAME ARGS...", for the host's game commands; empty for other commands
    std::string description;
    unsigned permissions = 0;
    PluginId owner = kHostId;
};

struct PluginInfo {
    PluginId id = kHostId;
    std::string name; // the plug-in's class name, as its record gives it
    std::string displayName;
    std::string version;
    std::string sourceFile;
    std::int32_t pluginType = 0;
    std::string path;
};

enum class GameKind { None, Freeplay, Match };

// One car on one frame: the input it held, and what it got after every handler.
struct CarFrame {
    VehicleInputParams held{};
    VehicleInputParams got{};
};

// What one frame did, for traces and plots.
struct FrameInfo {
    std::int64_t frame = 0;
    double hostTime = 0.0;
    GameKind game = GameKind::None; // the game event at the end of the frame
    bool carInputRan = false;       // the car input event fired in this frame (a game event ran)
    double gameTime = 0.0;          // game-event seconds, 0 without a game
    VehicleInputParams held{};      // the player's held input
    VehicleInputParams got{};       // what the player's car got after every handler (held when no game runs)
    // Every car of the game event at the end of the frame, by car number (cars[0] is the
    // player's, as `held` and `got`); empty when no game event runs.
    std::vector<CarFrame> cars;
};

// One game event the host fired, as recorded while event recording is on (Host::setEventRecording).
struct FiredEvent {
    std::int64_t frame = 0; // the frame it fired in (0 before the first frame)
    double time = 0.0;      // host clock, seconds
    std::string name;
    int car = -1;           // the car it was fired for; -1 for none
    // The subscribers it called, in the order called: a plug-in's number (kHostId for the host's
    // own) once per subscription. A subscriber that threw was called too.
    std::vector<PluginId> called;
};

// A deferred action that has not run yet.
struct PendingAction {
    PluginId owner = kHostId;
    std::string ownerName;    // the plug-in's name, "host" for the host's own
    double due = 0.0;         // host clock, seconds
    double scheduledAt = 0.0; // when it was asked for
    std::uint64_t number = 0; // the host's number for it, unique for the life of the host
    std::int64_t dueFrame = 0;       // the frame it is to run in
    std::int64_t scheduledFrame = 0; // the frame that ran last when it was asked for (0 before the first)
};

// The plug-in code that runs now: the innermost callback's plug-in and what the callback is
// ("onLoad", "onUnload", "command NAME", an event's name, "deferred action", "value-changed
// handler of NAME"). Both empty while only the host runs.
struct RunningCallback {
    std::string_view plugin;
    std::string_view callback;
};

// The five axes of VehicleInputParams, in the order of its fields.
inline constexpr int kAxisCount = 5;
inline constexpr std::size_t kAxisThrottle = 0;
inline constexpr std::size_t kAxisSteer = 1;
inline constexpr std::size_t kAxisPitch = 2;
inline constexpr std::size_t kAxisYaw = 3;
inline constexpr std::size_t kAxisRoll = 4;
inline constexpr const char* kAxisNames[kAxisCount] = {"throttle", "steer", "pitch", "yaw", "roll"};
// Axis `axis` (kAxisThrottle..kAxisRoll) of an input block.
inline float AxisValue(const VehicleInputParams& input, std::size_t axis) {
    const float values[kAxisCount] = {input.throttle, input.steer, input.pitch, input.yaw, input.roll};
    return values[axis];
}

// Counts since the host started.
struct GameStats {
    std::int64_t framesWithGame = 0;     // frames simulated while a game event ran
    std::int64_t framesInputChanged = 0; // of those, frames in which the player's car got another input than held
    std::int64_t framesAxisChanged[kAxisCount] = {}; // the same per axis, by kAxis... index
    std::int64_t framesRollChanged = 0;  // framesAxisChanged[kAxisRoll]
    std::int64_t gravityChanges = 0;     // changes of the gravity setting
    std::int64_t actionsRun = 0;         // deferred actions that ran
    std::int64_t lateActions = 0;        // deferred actions that ran after their due frame (a host fault)
};

// Bounds of the text the host keeps, whatever a plug-in writes. A console line, a chat sender or
// text, an error's origin or reason, or a journal entry's arguments longer than
// kMaxOutputLineBytes is cut there (at the start of a UTF-8 sequence) and ends in
// "… [cut: N bytes]", N being the bytes removed; listeners see the cut text. Besides their
// capacities in lines (HostOptions), the console log, the chat box and the journal drop their
// oldest lines once their texts and records take more bytes than these.
inline constexpr std::size_t kMaxOutputLineBytes = 64 * 1024;
inline constexpr std::size_t kConsoleLogBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kChatBoxBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kJournalBytes = 8 * 1024 * 1024;

struct HostOptions {
    // Seeds the generator that range settings draw from. Not set: a seed from the system,
    // readable with Host::seed() so that a run can be repeated.
    std::optional<std::uint64_t> seed;
    // How many lines the console log, the chat box and the journal keep in memory; older lines
    // are dropped (listeners see every line). Why so few: a host runs for days, and whoever
    // needs every line listens instead of reading back.
    std::size_t logCapacity = 4096;
    std::size_t chatCapacity = 1024;
    std::size_t journalCapacity = 16384;
    // Where a bare plug-in name (no '/') is looked up, in order; the first folder holding NAME.so
    // wins (see findPlugin).
    std::vector<std::string> pluginDirs{};
    // Asked between frames of a `wait` command: true stops the wait at once (a stop signal,
    // say). Called on the game thread; it must not call into the host. Empty: never.
    std::function<bool()> stopRequested{};
};

// A host-side console command. Returns false when it failed; it writes its own error line.
// `origin` names where the line came from ("script.cfg:3", "-c", "console").
using HostCommandHandler = std::function<bool(const std::vector<std::string>& words, const std::string& origin)>;

// Not copyable; every member runs on the thread that owns the Host (the game thread: the one that
// constructed it), and every plug-in callback runs on it, one at a time, from inside the member
// that caused it. SDK calls a plug-in makes from any other thread are refused (see
// foreignThreadCalls).
class VARNEX_EXPORT Host {
public:
    explicit Host(HostOptions options = {});
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    // Unloads every plug-in, the last loaded first.
    ~Host();

    // ---- Console log, chat box, journal
    // Lines kept in memory, oldest first. The references stay valid until the next host call.
    const std::deque<LogLine>& consoleLog() const;
    const std::deque<ChatLine>& chat() const;
    const std::deque<JournalEntry>& journal() const;
    void clearConsoleLog();
    void clearChat();
    void clearJournal();
    // Listeners see each line as it is written, in order, for as long as the Subscription they
    // return is held (see Subscription.h; detach() keeps one for the life of the host). They must
    // not call back into the host. A listener that can see the host's destructor (which unloads
    // the plug-ins, whose onUnload may log) must be valid then, or its Subscription gone first.
    [[nodiscard]] Subscription onConsoleLine(std::function<void(const LogLine&)> listener);
    [[nodiscard]] Subscription onChatLine(std::function<void(const ChatLine&)> listener);
    [[nodiscard]] Subscription onJournalEntry(std::function<void(const JournalEntry&)> listener);
    // Journal recording costs time on every SDK call; it is off until switched on.
    void setJournalEnabled(bool enabled);
    bool journalEnabled() const;
    // Writes a host line to the console log.
    void log(std::string text);
    // Writes "error: " + text to the console log, as an error line with no origin.
    void logError(std::string_view text);
    // Writes "error: ORIGIN: REASON" to the console log, as an error line about `origin`.
    void logError(std::string_view origin, std::string_view reason);
    // Writes "warning: ORIGIN: REASON" to the console log, as a warning about `origin`.
    void logWarning(std::string_view origin, std::string_view reason);

    // ---- Console
    // Runs a console line (see ConsoleParser.h). Returns false when any statement failed; each
    // failure wrote an error line naming `origin` and the reason.
    // Every host has the game commands (see gameCommands): `plugin load NAME|PATH | unload NAME
    // | reload NAME | list`, `freeplay [CARS]`, `match [CARS]`, `leave`, `wait SECONDS` (runs the
    // frames one at a time and stops early when HostOptions::stopRequested says so) and
    // `input [car N] AXIS VALUE | input [car N] release` (the held input of car N, by default
    // car 0, the player's). Bad words give one error line about `origin` (the
    // usage line when their number is wrong) and change nothing.
    bool execute(std::string_view line, const std::string& origin);
    // Adds a host command, or replaces the host command of that name. Plug-ins cannot take its name.
    void registerCommand(std::string name, std::string description, HostCommandHandler handler);
    // Every command, host and plug-in ones, sorted by name.
    std::vector<CommandInfo> commands() const;
    // The host's game commands, with their usage lines, in the order a help list shows them.
    std::vector<CommandInfo> gameCommands() const;
    // "; did you mean "NAME"?" for the command or searchable setting a few edits away from the
    // unknown `name` (the closest; ties by name), else empty. The unknown-name error uses it.
    std::string suggestName(std::string_view name) const;

    // ---- Settings
    std::optional<SettingInfo> setting(std::string_view name) const;
    // The value text of a setting, null when none has that name. Cheap enough to call every
    // frame; the pointer is valid until the next host call.
    const std::string* settingValue(std::string_view name) const;
    std::vector<SettingInfo> settings() const; // sorted by name
    // Sets a setting from text as a console line would; false (and an error line) when it cannot.
    bool setSetting(std::string_view name, std::string_view value, const std::string& origin);
    // Registers a setting of the host's own (as registerCvar does for a plug-in).
    void registerSetting(std::string name, std::string defaultValue, std::string description, bool hasMin,
                         float min, bool hasMax, float max, bool saveToConfig);
    // A value for a setting that may not exist yet (a saved settings file): applied now if the
    // setting exists, else when it is registered. A bad value then gives a warning naming
    // `origin` and leaves the setting as it was.
    void setPendingValue(std::string name, std::string value, std::string origin);
    // Values still waiting for their setting, by name.
    std::vector<std::pair<std::string, std::string>> pendingValues() const;

    // ---- Plug-ins
    // Loads a plug-in library and runs its onLoad. On failure writes one error line naming the
    // file and the reason, leaves nothing of the plug-in registered and returns nothing.
    // After onLoad the C library's generator (srand/rand) is seeded from seed() and the
    // plug-in's number, so a run repeats whatever onLoad seeded it with.
    // Several plug-ins may be loaded at once (each file once); their handlers of one event run
    // in load order.
    std::optional<PluginId> loadPlugin(const std::string& path);
    // The library a plug-in name or path stands for: a text with a '/' is a path, as it is; a
    // bare name is NAME.so (".so" added unless there) in the first of HostOptions::pluginDirs that
    // holds it as a regular file. Nothing when no folder does.
    std::optional<std::string> findPlugin(const std::string& nameOrPath) const;
    // loadPlugin(findPlugin(nameOrPath)); when findPlugin finds nothing, the error line is
    // "plugin load "NAME": no NAME.so in DIR1, DIR2" (or "in any plug-in folder" without folders).
    std::optional<PluginId> loadPluginNamed(const std::string& nameOrPath);
    // Runs onUnload, drops the plug-in's callbacks, releases it and closes the library.
    // False (and an error line) when no plug-in has that name, or when it is called from inside
    // one of that plug-in's own callbacks.
    bool unloadPlugin(std::string_view name);
    // The loaded plug-ins, in load order.
    std::vector<PluginInfo> plugins() const;
    // Listeners see each plug-in once its load succeeded (after onLoad), and once its unload is
    // done (onUnload run, what it registered dropped, the library closed). They run on the game
    // thread, must not call back into the host, and must stay valid as long as the host can
    // unload a plug-in: the destructor unloads the plug-ins still loaded.
    void onPluginLoaded(std::function<void(const PluginInfo& plugin)> listener);
    void onPluginUnloaded(std::function<void(const PluginInfo& plugin)> listener);
    std::string pluginName(PluginId id) const;
    // Zero for every kind once the plug-in is unloaded.
    Registrations registrations(PluginId id) const;
    // Calls that plug-ins made through their host handles after they were unloaded.
    std::int64_t staleCalls() const;
    // SDK calls refused because they came from another thread than the one that owns the Host.
    // Such a call is counted and noted at once (safe from any thread); its error line, "error:
    // NAME: OPERATION called from a thread other than the game thread; refused", is written on
    // the game thread at the next frame, console line, load or unload.
    std::int64_t foreignThreadCalls() const;
    // Zeroes for an id that never was a plug-in of this host.
    PluginConduct conduct(PluginId id) const;
    // Times every plug-in callback from now on (off by default: it costs two clock reads each).
    void setCallbackTiming(bool enabled);
    // Faults of plug-in code since the host was built: exceptions out of a callback, changes to
    // the process state the host keeps (signal handling, the game thread's signal mask, the
    // umask, the working folder, descriptors 0 to 2: each is put back and reported with an error
    // line naming the plug-in), and input axes out of -1..1 (clamped, reported once per plug-in
    // and axis). A console line during which one happens returns false.
    std::int64_t pluginFaults() const;
    // The name of the plug-in whose code runs now (the innermost callback), or "" when only the
    // host runs. [game thread; also for an exit handler that runs inside a plug-in's call]
    std::string runningPlugin() const;
    // The same with the callback, as views valid while that callback runs. It allocates nothing
    // and takes no lock, so that a handler of a crash signal raised by plug-in code can say where
    // it was. [game thread, or a signal handler on it]
    RunningCallback runningCallback() const;

    // ---- Game
    // Starts freeplay with `cars` cars (car 0 is the player's) and fires the freeplay-start event.
    // A running game event ends first. False (an error line, nothing started, the running game
    // event goes on) when `cars` is not 1..kMaxCars.
    bool startFreeplay(int cars = 1);
    // Starts a game event that is not freeplay; the same rules.
    bool startMatch(int cars = 1);
    // Fires the game-event-destroyed event, then ends the game event. No game: does nothing.
    void endGame();
    // A car joins the running game event as car carCount() (the next number), from the next
    // frame on; it holds what setHeldInput gave that number. Cars join only at the end and
    // leave only from it, so that a car's number stays its own: removeLastCar takes the
    // highest-numbered car out, and a CarWrapper a plug-in kept for it is null from then on,
    // even once another car joins under that number. No game event is fired for either.
    // False (an error line, nothing changed) when no game event runs, when the game event has
    // kMaxCars cars (addCar) or only car 0, the player's, which never leaves (removeLastCar),
    // or when called from inside a plug-in's callback.
    bool addCar();
    bool removeLastCar();
    GameKind gameKind() const;
    double gameSeconds() const;
    int carCount() const;
    // The input car `car` (0..kMaxCars-1) holds, used by that car from every frame on, in this
    // game and later ones, until set again. False (an error line, nothing changed) for another
    // car number. Car 0 is the player's.
    bool setHeldInput(int car, const VehicleInputParams& input);
    // What car `car` holds; all zero for a number outside 0..kMaxCars-1.
    VehicleInputParams heldInput(int car) const;
    // The player's held input: setHeldInput(0, input) and heldInput(0).
    void setPlayerInput(const VehicleInputParams& input);
    const VehicleInputParams& playerInput() const;
    // The input a car really got on the last frame (after the handlers changed it).
    VehicleInputParams carInput(int car) const;
    float gravity() const;
    // Fires a game event by name, once, outside the frame loop. Plain subscribers get the name.
    // The car input event carries a real input block for the player's car: it needs a running
    // game event (else false and an error line, and no handler runs); handlers get car 0 and a
    // block of the held input, and what they leave is what carInput(0) gives afterwards.
    // Why: a handler of that event relies on its block; a null one would crash it.
    // Any other event: caller subscribers get a null car and null parameters.
    bool fireEvent(std::string_view eventName);
    const GameStats& stats() const;
    // Records every game event fired from now on (off by default: the car input event fires for
    // every car on every frame). The record keeps the newest 16384; switching off keeps them.
    void setEventRecording(bool enabled);
    bool eventRecording() const;
    // Oldest first; valid until the next host call.
    const std::deque<FiredEvent>& firedEvents() const;
    void clearFiredEvents();

    // ---- Clock
    // Runs frames of 1/120 s: each fires the car input event once per car while a game event
    // runs, records what each car got, then runs the deferred actions that fell due.
    // False (an error line, no frame run) when called from inside a plug-in's callback (say a
    // console command that a plug-in runs): a handler would run again inside itself.
    bool step(std::int64_t frames = 1);
    // Runs as many frames as fit in `seconds` (rounded to the nearest frame). False (an error
    // line, no frame run) when `seconds` is not a number from 0 to kMaxRunSeconds.
    bool runFor(double seconds);
    std::int64_t frame() const;
    double now() const;
    std::size_t pendingActions() const;
    // The deferred actions still to run, in the order they will run.
    std::vector<PendingAction> scheduledActions() const;
    // Runs the pending action numbered `number` (PendingAction::number) now, between frames, as
    // its frame would have run it, and drops it from the schedule. False (an error line, nothing
    // run) when no pending action has that number, or from inside a plug-in's callback.
    bool runActionNow(std::uint64_t number);
    // Drops the pending action numbered `number` unrun. False (an error line) as runActionNow.
    bool cancelAction(std::uint64_t number);
    // Sees each frame after it ran, while the Subscription is held (as onConsoleLine).
    [[nodiscard]] Subscription onFrame(std::function<void(const FrameInfo&)> listener);

    std::uint64_t seed() const;

private:
    std::unique_ptr<HostCore> core_;
};

} // namespace varnex
