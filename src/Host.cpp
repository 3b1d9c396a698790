// varnex::Host: the embedding API over the host core.
#include "varnex/host/Host.h"

#include <algorithm>
#include <cmath>

#include "HostCore.h"
#include "varnex/host/ValueText.h"

namespace varnex {

namespace {

SettingInfo Describe(const detail::CVar& cvar) {
    SettingInfo info;
    info.name = cvar.name;
    info.value = cvar.text;
    info.defaultValue = cvar.defaultValue;
    info.description = cvar.description;
    info.searchable = cvar.searchable;
    info.hasMin = cvar.hasMin;
    info.min = cvar.min;
    info.hasMax = cvar.hasMax;
    info.max = cvar.max;
    info.saveToConfig = cvar.saveToConfig;
    info.owner = cvar.owner;
    info.handlers = static_cast<std::size_t>(std::count_if(cvar.handlers.begin(), cvar.handlers.end(),
                                                           [](const auto& handler) { return handler->active; }));
    info.changes = cvar.changes;
    info.pluginChanges = cvar.pluginChanges;
    info.handlerCalls = cvar.handlerCalls;
    return info;
}

} // namespace

Host::Host(HostOptions options) : core_(std::make_unique<HostCore>(options)) {}
Host::~Host() = default;

HostCore& Host::core() { return *core_; }

const std::deque<LogLine>& Host::consoleLog() const { return core_->consoleLog; }
const std::deque<ChatLine>& Host::chat() const { return core_->chatBox; }
const std::deque<JournalEntry>& Host::journal() const { return core_->journalEntries; }
void Host::clearConsoleLog() { core_->consoleLog.clear(); }
void Host::clearChat() { core_->chatBox.clear(); }
void Host::clearJournal() { core_->journalEntries.clear(); }
void Host::onConsoleLine(std::function<void(const LogLine&)> listener) { core_->logListeners.push_back(std::move(listener)); }
void Host::onChatLine(std::function<void(const ChatLine&)> listener) { core_->chatListeners.push_back(std::move(listener)); }
void Host::onJournalEntry(std::function<void(const JournalEntry&)> listener) {
    core_->journalListeners.push_back(std::move(listener));
}
void Host::setJournalEnabled(bool enabled) { core_->journalEnabled_ = enabled; }
bool Host::journalEnabled() const { return core_->journaling(); }
void Host::log(std::string text) { core_->log(kHostId, std::move(text)); }
void Host::logError(std::string_view text) { core_->logError(text); }
std::string Host::suggestName(std::string_view name) const { return core_->suggestName(name); }
void Host::logError(std::string_view origin, std::string_view reason) { core_->logError(origin, reason); }
void Host::logWarning(std::string_view origin, std::string_view reason) { core_->logWarning(origin, reason); }

bool Host::execute(std::string_view line, const std::string& origin) { return core_->execute(line, origin); }

void Host::registerCommand(std::string name, std::string description, HostCommandHandler handler) {
    core_->registerHostCommand(std::move(name), std::move(description), std::move(handler));
}

std::vector<CommandInfo> Host::commands() const {
    std::vector<CommandInfo> list;
    for (const auto& [name, command] : core_->commands) {
        list.push_back(CommandInfo{name, command.description, command.permissions,
                                   command.owner != nullptr ? command.owner->id : kHostId});
    }
    return list;
}

const std::string* Host::settingValue(std::string_view name) const {
    const detail::CVar* cvar = core_->cvars.find(name);
    return cvar != nullptr ? &cvar->text : nullptr;
}

std::optional<SettingInfo> Host::setting(std::string_view name) const {
    const detail::CVar* cvar = core_->cvars.find(name);
    if (cvar == nullptr) {
        return std::nullopt;
    }
    return Describe(*cvar);
}

std::vector<SettingInfo> Host::settings() const {
    std::vector<SettingInfo> list;
    for (const detail::CVar* cvar : core_->cvars.all()) {
        list.push_back(Describe(*cvar));
    }
    return list;
}

bool Host::setSetting(std::string_view name, std::string_view value, const std::string& origin) {
    detail::CVar* cvar = core_->cvars.find(name);
    if (cvar == nullptr) {
        core_->logError(origin, "unknown setting " + std::string(name));
        return false;
    }
    return core_->cvars.setFromText(*cvar, value, origin);
}

void Host::registerSetting(std::string name, std::string defaultValue, std::string description, bool hasMin, float min,
                           bool hasMax, float max, bool saveToConfig) {
    core_->cvars.registerCVar(nullptr, std::move(name), std::move(defaultValue), std::move(description), true, hasMin, min,
                              hasMax, max, saveToConfig, nullptr);
}

void Host::setPendingValue(std::string name, std::string value, std::string origin) {
    core_->cvars.setPending(std::move(name), std::move(value), std::move(origin));
}

std::vector<std::pair<std::string, std::string>> Host::pendingValues() const { return core_->cvars.pending(); }

std::optional<PluginId> Host::loadPlugin(const std::string& path) { return core_->loadPlugin(path); }
bool Host::unloadPlugin(std::string_view name) { return core_->unloadPlugin(name); }

std::vector<PluginInfo> Host::plugins() const {
    std::vector<PluginInfo> list;
    for (const detail::Session* session : core_->loaded) {
        const auto& record = session->record;
        const auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
        list.push_back(PluginInfo{session->id, session->name, text(record.displayName), text(record.version),
                                  text(record.sourceFile), record.pluginType, session->path});
    }
    return list;
}

std::string Host::pluginName(PluginId id) const { return core_->nameOf(id); }
Registrations Host::registrations(PluginId id) const {
    Registrations counts;
    if (id == kHostId || id > core_->sessions.size()) {
        return counts;
    }
    const detail::Session* session = core_->sessions[id - 1].get();
    counts.subscriptions = core_->events.subscriptionCount(session);
    counts.pendingActions = core_->scheduler.countOwnedBy(session);
    for (const detail::CVar* cvar : core_->cvars.all()) {
        counts.valueHandlers += static_cast<std::size_t>(std::count_if(
            cvar->handlers.begin(), cvar->handlers.end(),
            [session](const auto& handler) { return handler->active && handler->owner == session; }));
        counts.bindings += static_cast<std::size_t>(std::count_if(
            cvar->bindings.begin(), cvar->bindings.end(), [session](const auto& binding) { return binding.owner == session; }));
    }
    for (const auto& [name, command] : core_->commands) {
        counts.commands += command.owner == session ? 1u : 0u;
    }
    return counts;
}

std::int64_t Host::staleCalls() const { return core_->staleCalls; }
std::int64_t Host::foreignThreadCalls() const { return core_->foreignThreadCalls(); }

PluginConduct Host::conduct(PluginId id) const {
    PluginConduct conduct;
    if (id == kHostId || id > core_->sessions.size()) {
        return conduct;
    }
    const detail::Session& session = *core_->sessions[id - 1];
    conduct.foreignThreadCalls = session.foreignThreadCalls.load(std::memory_order_relaxed);
    conduct.takenNames = session.takenNames;
    conduct.callbacks = session.callbacks;
    conduct.callbackSeconds = session.callbackSeconds;
    conduct.worstCallbackSeconds = session.worstSeconds;
    conduct.worstCallback = session.worstCallback;
    return conduct;
}

void Host::setCallbackTiming(bool enabled) { core_->setTiming(enabled); }

bool Host::startFreeplay(int cars) { return core_->startGame(GameKind::Freeplay, cars); }
bool Host::startMatch(int cars) { return core_->startGame(GameKind::Match, cars); }
void Host::endGame() { core_->endGame(); }
GameKind Host::gameKind() const { return core_->game() ? core_->game()->kind : GameKind::None; }
double Host::gameSeconds() const { return core_->gameSeconds(); }
int Host::carCount() const { return core_->game() ? static_cast<int>(core_->game()->cars.size()) : 0; }
void Host::setPlayerInput(const VehicleInputParams& input) { core_->playerInput = input; }
const VehicleInputParams& Host::playerInput() const { return core_->playerInput; }

VehicleInputParams Host::carInput(int car) const {
    const auto& game = core_->game();
    if (!game || car < 0 || static_cast<std::size_t>(car) >= game->cars.size()) {
        return {};
    }
    return game->cars[static_cast<std::size_t>(car)].got;
}

float Host::gravity() const { return core_->gravity(); }

bool Host::fireEvent(std::string_view eventName) {
    if (eventName == kEventSetVehicleInput) {
        return core_->firePlayerInput();
    }
    core_->events.fire(core_->events.slot(eventName), -1, 0, nullptr);
    return true;
}

const GameStats& Host::stats() const { return core_->stats; }

bool Host::step(std::int64_t frames) {
    if (core_->running != nullptr) {
        core_->logError("the game clock cannot advance from inside a callback of " + core_->running->name + "; refused");
        return false;
    }
    for (std::int64_t i = 0; i < frames; ++i) {
        core_->stepFrame();
    }
    return true;
}

bool Host::runFor(double seconds) {
    if (!(seconds >= 0.0) || seconds > kMaxRunSeconds) {
        core_->logError("runFor: " + FormatNumber(seconds) + " s is not a span of 0 to " + FormatNumber(kMaxRunSeconds) +
                        " seconds; the clock did not move");
        return false;
    }
    return step(static_cast<std::int64_t>(std::llround(seconds * kFramesPerSecond)));
}

std::int64_t Host::frame() const { return core_->frame_; }
double Host::now() const { return core_->now(); }
std::size_t Host::pendingActions() const { return core_->scheduler.size(); }
void Host::onFrame(std::function<void(const FrameInfo&)> listener) { core_->frameListeners.push_back(std::move(listener)); }
std::uint64_t Host::seed() const { return core_->seed; }

} // namespace varnex
