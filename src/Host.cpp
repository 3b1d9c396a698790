// SPDX-License-Identifier: MIT
// varnex::Host: the embedding API over the host core.
#include "varnex/host/Host.h"

#include <algorithm>
#include <cmath>

#include "GameCommands.h"
#include "HostCore.h"
#include "varnex/host/ValueText.h"

namespace varnex {

namespace {

// Copies a command's name, usage, description and permissions; the owner is the owning plug-in's
// id, or kHostId when the command has no owner record.
CommandInfo DescribeCommand(const detail::Command& command) {
    return CommandInfo{command.name, command.usage, command.description, command.permissions,
                       command.owner != nullptr ? command.owner->id : kHostId};
}

} // namespace

// Every Host member forwards to one part of the core that the unique_ptr owns.
Host::Host(HostOptions options) : core_(std::make_unique<HostCore>(std::move(options))) {}
// Defined here, where HostCore is a complete type, so the unique_ptr can delete it. Destroying the
// core unloads every plug-in before its parts go away.
Host::~Host() = default;

// These are references to the output part's own deques, which live as long as the host; the clear
// calls below empty the same deques.
const std::deque<LogLine>& Host::consoleLog() const { return core_->output().consoleLog(); }
const std::deque<ChatLine>& Host::chat() const { return core_->output().chatBox(); }
const std::deque<JournalEntry>& Host::journal() const { return core_->output().journalEntries(); }
void Host::clearConsoleLog() { core_->output().clearConsoleLog(); }
void Host::clearChat() { core_->output().clearChat(); }
void Host::clearJournal() { core_->output().clearJournal(); }
// The Subscription comes straight from the output part. The old-API entry points in HostCompat
// detach it, so their listeners stay for the host's whole life.
Subscription Host::onConsoleLine(std::function<void(const LogLine&)> listener) {
    return core_->output().onConsoleLine(std::move(listener));
}
Subscription Host::onChatLine(std::function<void(const ChatLine&)> listener) {
    return core_->output().onChatLine(std::move(listener));
}
Subscription Host::onJournalEntry(std::function<void(const JournalEntry&)> listener) {
    return core_->output().onJournalEntry(std::move(listener));
}
void Host::setJournalEnabled(bool enabled) { core_->output().setJournaling(enabled); }
bool Host::journalEnabled() const { return core_->output().journaling(); }
// Host lines are written with kHostId as their origin, the same id that host-owned commands
// report.
void Host::log(std::string text) { core_->output().log(kHostId, std::move(text)); }
void Host::logError(std::string_view text) { core_->output().logError(text); }
std::string Host::suggestName(std::string_view name) const { return core_->console().suggestName(name); }
void Host::logError(std::string_view origin, std::string_view reason) { core_->output().logError(origin, reason); }
void Host::logWarning(std::string_view origin, std::string_view reason) { core_->output().logWarning(origin, reason); }

// Returns the console's verdict on the line; origin names who sent it.
bool Host::execute(std::string_view line, const std::string& origin) { return core_->console().execute(line, origin); }

void Host::registerCommand(std::string name, std::string description, HostCommandHandler handler) {
    core_->console().registerHostCommand(std::move(name), {}, std::move(description), std::move(handler));
}

// Lists every command the console holds, host-owned and plug-in-owned, in the order the console's
// container iterates.
std::vector<CommandInfo> Host::commands() const {
    std::vector<CommandInfo> list;
    for (const auto& [name, command] : core_->console().commands()) {
        list.push_back(DescribeCommand(command));
    }
    return list;
}

// Follows the order of GameCommandNames and lists only names the console still finds; a name with
// no command behind it is skipped rather than reported.
std::vector<CommandInfo> Host::gameCommands() const {
    std::vector<CommandInfo> list;
    for (const std::string& name : detail::GameCommandNames()) {
        if (const detail::Command* command = core_->console().findCommand(name)) {
            list.push_back(DescribeCommand(*command));
        }
    }
    return list;
}

// Points at the setting's own value string, not at a copy, or is null for an unknown name.
const std::string* Host::settingValue(std::string_view name) const {
    const detail::CVar* cvar = core_->cvars().find(name);
    return cvar != nullptr ? &cvar->value : nullptr;
}

// An unknown name gives nullopt; otherwise the SettingInfo is built from the setting as it stands
// now.
std::optional<SettingInfo> Host::setting(std::string_view name) const {
    const detail::CVar* cvar = core_->cvars().find(name);
    if (cvar == nullptr) {
        return std::nullopt;
    }
    return SettingInfo(*cvar);
}

std::vector<SettingInfo> Host::settings() const {
    std::vector<SettingInfo> list;
    for (const detail::CVar* cvar : core_->cvars().all()) {
        list.push_back(SettingInfo(*cvar));
    }
    return list;
}

// An unknown name logs "unknown setting NAME" under origin and returns false without touching the
// store. Otherwise the store converts the text and its result is returned.
bool Host::setSetting(std::string_view name, std::string_view value, const std::string& origin) {
    detail::CVar* cvar = core_->cvars().find(name);
    if (cvar == nullptr) {
        core_->output().logError(origin, "unknown setting " + std::string(name));
        return false;
    }
    return core_->cvars().setFromText(*cvar, value, origin);
}

// Registered with a null owner record, so the setting belongs to the host rather than to any
// plug-in.
void Host::registerSetting(std::string name, std::string defaultValue, std::string description, bool hasMin, float min,
                           bool hasMax, float max, bool saveToConfig) {
    core_->cvars().registerCVar(nullptr, std::move(name), std::move(defaultValue), std::move(description), true, hasMin,
                                min, hasMax, max, saveToConfig, nullptr);
}

void Host::setPendingValue(std::string name, std::string value, std::string origin) {
    core_->cvars().setPending(std::move(name), std::move(value), std::move(origin));
}

std::vector<std::pair<std::string, std::string>> Host::pendingValues() const { return core_->cvars().pending(); }

std::optional<PluginId> Host::loadPlugin(const std::string& path) { return core_->loader().load(path); }
std::optional<std::string> Host::findPlugin(const std::string& nameOrPath) const { return core_->loader().find(nameOrPath); }
std::optional<PluginId> Host::loadPluginNamed(const std::string& nameOrPath) {
    return core_->loader().loadNamed(nameOrPath);
}
bool Host::unloadPlugin(std::string_view name) { return core_->loader().unload(name); }

// One PluginInfo per record the loader reports as loaded, in the loader's order.
std::vector<PluginInfo> Host::plugins() const {
    std::vector<PluginInfo> list;
    for (const detail::PluginRecord* record : core_->loader().loaded()) {
        list.push_back(detail::PluginLoader::infoOf(*record));
    }
    return list;
}

void Host::onPluginLoaded(std::function<void(const PluginInfo&)> listener) { core_->loader().onLoaded(std::move(listener)); }
void Host::onPluginUnloaded(std::function<void(const PluginInfo&)> listener) {
    core_->loader().onUnloaded(std::move(listener));
}

std::string Host::pluginName(PluginId id) const { return core_->loader().nameOf(id); }

// An unknown id gives all-zero counts. Value handlers count only while active and owned by the
// record; bindings and commands count by owner alone. Every setting is scanned, so the cost grows
// with the total number of settings.
Registrations Host::registrations(PluginId id) const {
    Registrations counts;
    const detail::PluginRecord* record = core_->loader().record(id);
    if (record == nullptr) {
        return counts;
    }
    counts.subscriptions = core_->events().subscriptionCount(record);
    counts.pendingActions = core_->scheduler().countOwnedBy(record);
    for (const detail::CVar* cvar : core_->cvars().all()) {
        counts.valueHandlers += static_cast<std::size_t>(std::count_if(
            cvar->callbacks.begin(), cvar->callbacks.end(),
            [record](const auto& handler) { return handler->active && handler->owner == record; }));
        counts.bindings += static_cast<std::size_t>(
            std::count_if(cvar->bindings.begin(), cvar->bindings.end(),
                          [record](const auto& binding) { return binding.owner == record; }));
    }
    for (const auto& [name, command] : core_->console().commands()) {
        counts.commands += command.owner == record ? 1u : 0u;
    }
    return counts;
}

std::int64_t Host::staleCalls() const { return core_->loader().staleCalls(); }
std::int64_t Host::foreignThreadCalls() const { return core_->threads().foreignThreadCalls(); }

// An unknown id gives a default PluginConduct. The timing fields grow only while callback timing
// is on.
PluginConduct Host::conduct(PluginId id) const {
    PluginConduct conduct;
    const detail::PluginRecord* record = core_->loader().record(id);
    if (record == nullptr) {
        return conduct;
    }
    // The counter is atomic and read with relaxed order: only the count matters, not its order
    // relative to other memory.
    conduct.foreignThreadCalls = record->foreignThreadCalls.load(std::memory_order_relaxed);
    conduct.takenNames = record->takenNames;
    conduct.callbacks = record->callbacks;
    conduct.callbackSeconds = record->callbackSeconds;
    conduct.worstCallbackSeconds = record->worstSeconds;
    conduct.worstCallback = record->worstCallback;
    return conduct;
}

// Only timed invokes with a non-null record are measured; teardown calls never are.
void Host::setCallbackTiming(bool enabled) { core_->setTiming(enabled); }
std::int64_t Host::pluginFaults() const { return core_->faults(); }
// Empty while only the host runs, i.e. no plug-in callback is on the stack.
std::string Host::runningPlugin() const { return core_->running() != nullptr ? core_->running()->name : std::string(); }
RunningCallback Host::runningCallback() const {
    const detail::PluginRecord* running = core_->running();
    return running != nullptr ? RunningCallback{running->name, core_->runningWhat()} : RunningCallback{};
}

// Freeplay and match both go through startGame; only the kind differs.
bool Host::startFreeplay(int cars) { return core_->game().startGame(GameKind::Freeplay, cars); }
bool Host::startMatch(int cars) { return core_->game().startGame(GameKind::Match, cars); }
void Host::endGame() { core_->game().endGame(); }
// None whenever no game event exists.
GameKind Host::gameKind() const { return core_->game().event() ? core_->game().event()->kind : GameKind::None; }
double Host::gameSeconds() const { return core_->game().gameSeconds(); }
bool Host::addCar() { return core_->game().addCar(); }
bool Host::removeLastCar() { return core_->game().removeLastCar(); }
// Zero whenever no game event exists.
int Host::carCount() const { return core_->game().event() ? static_cast<int>(core_->game().event()->cars.size()) : 0; }
bool Host::setHeldInput(int car, const VehicleInputParams& input) { return core_->game().setHeldInput(car, input); }
VehicleInputParams Host::heldInput(int car) const { return core_->game().heldInput(car); }
void Host::setPlayerInput(const VehicleInputParams& input) { core_->game().setPlayerInput(input); }
const VehicleInputParams& Host::playerInput() const { return core_->game().playerInput(); }

// No game, a negative car or one past the end gives a default input. For example, with 2 cars, car
// 2 returns {}; car 1 returns that car's `got` input.
VehicleInputParams Host::carInput(int car) const {
    const auto& game = core_->game().event();
    if (!game || car < 0 || static_cast<std::size_t>(car) >= game->cars.size()) {
        return {};
    }
    return game->cars[static_cast<std::size_t>(car)].got;
}

float Host::gravity() const { return core_->game().gravity(); }

// The vehicle-input event takes the game's own player-input path and returns its result. Any other
// name is fired on the bus slot for that name with -1, 0 and null arguments, and returns true
// whether or not anything listened.
bool Host::fireEvent(std::string_view eventName) {
    if (eventName == kEventSetVehicleInput) {
        return core_->game().firePlayerInput();
    }
    core_->events().fire(core_->events().slot(eventName), -1, 0, nullptr);
    return true;
}

const GameStats& Host::stats() const { return core_->game().stats(); }
void Host::setEventRecording(bool enabled) { core_->events().setRecording(enabled); }
bool Host::eventRecording() const { return core_->events().recording(); }
const std::deque<FiredEvent>& Host::firedEvents() const { return core_->events().fired(); }
void Host::clearFiredEvents() { core_->events().clearFired(); }

// Returns the game's step result. Repeated-failure tallies are flushed on every call, even when no
// frame ran.
bool Host::step(std::int64_t frames) {
    const bool stepped = core_->game().step(frames);
    // Embedders step one frame at a time: the frames are checked on the frame count alone (and
    // before the embedder's next call into plug-in code); repeated exceptions are told here.
    core_->finishFrames(false);
    return stepped;
}

// Written as !(seconds >= 0.0) so that NaN is also refused: every comparison with NaN is false.
// Out of range, nothing steps and false is returned.
bool Host::runFor(double seconds) {
    if (!(seconds >= 0.0) || seconds > kMaxRunSeconds) {
        core_->output().logError("runFor: " + FormatNumber(seconds) + " s is not a span of 0 to " +
                                 FormatNumber(kMaxRunSeconds) + " seconds; the clock did not move");
        return false;
    }
    // Seconds become a whole frame count by llround, which takes the nearest integer and rounds
    // halves away from zero.
    return step(static_cast<std::int64_t>(std::llround(seconds * kFramesPerSecond)));
}

std::int64_t Host::frame() const { return core_->game().frame(); }
double Host::now() const { return core_->game().now(); }
std::size_t Host::pendingActions() const { return core_->scheduler().size(); }

// Host-owned actions (null owner) are shown with kHostId and the name "host". The last field
// converts the scheduled time to a frame number, rounded the same way as runFor.
std::vector<PendingAction> Host::scheduledActions() const {
    std::vector<PendingAction> list;
    for (const detail::DeferredAction* action : core_->scheduler().inOrder()) {
        const detail::PluginRecord* owner = action->owner;
        list.push_back(PendingAction{owner != nullptr ? owner->id : kHostId, owner != nullptr ? owner->name : "host",
                                     action->due, action->scheduledAt, action->seq, detail::Scheduler::dueFrame(*action),
                                     std::llround(action->scheduledAt * kFramesPerSecond)});
    }
    return list;
}

// Both are looked up by the action's number and return the game's verdict.
bool Host::runActionNow(std::uint64_t number) { return core_->game().runActionNow(number); }
bool Host::cancelAction(std::uint64_t number) { return core_->game().cancelAction(number); }

Subscription Host::onFrame(std::function<void(const FrameInfo&)> listener) {
    return core_->game().onFrame(std::move(listener));
}
std::uint64_t Host::seed() const { return core_->seed(); }

} // namespace varnex
