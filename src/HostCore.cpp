// The host core: output, console, game state and the frame loop.
#include "HostCore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "SdkAccess.h"
#include "varnex/host/ConsoleParser.h"

namespace varnex {

constinit thread_local char detail::tThreadMark = 0;

namespace {

// executeCommand from inside a command may nest; past this a line is refused.
constexpr int kMaxExecuteDepth = 32;

template <typename T>
void Append(std::deque<T>& lines, std::size_t capacity, T line) {
    if (capacity == 0) {
        return;
    }
    if (lines.size() >= capacity) {
        lines.pop_front();
    }
    lines.push_back(std::move(line));
}

std::uint64_t SystemSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// One console word that needs no quotes and is no comment.
bool IsCommandName(std::string_view name) {
    if (name.empty() || name.front() == '#' || name.substr(0, 2) == "//") {
        return false;
    }
    return name.find_first_of(" \t\r\n\";") == std::string_view::npos;
}

std::string Join(const Statement& words, std::size_t from) {
    std::string joined;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (i > from) {
            joined += ' ';
        }
        joined += words[i];
    }
    return joined;
}

// Edits (insert, delete, replace, swap of two neighbours) that turn `a` into `b`, or more than
// `limit` when it is further than that.
std::size_t EditDistance(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (gap > limit) {
        return limit + 1;
    }
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

} // namespace

std::string HostCore::suggestName(std::string_view name) const {
    // A typo of a short name is a different short name; longer names allow more slips.
    const std::size_t limit = std::clamp<std::size_t>(name.size() / 5, 1, 3);
    std::string best;
    std::size_t bestDistance = limit + 1;
    const auto consider = [&](const std::string& candidate) {
        const std::size_t distance = EditDistance(name, candidate, limit);
        if (distance < bestDistance || (distance == bestDistance && candidate < best)) {
            best = candidate;
            bestDistance = distance;
        }
    };
    for (const auto& [commandName, command] : commands) {
        consider(command.name);
    }
    for (const detail::CVar* cvar : cvars.all()) {
        if (cvar->searchable) {
            consider(cvar->name);
        }
    }
    return best.empty() ? std::string() : "; did you mean " + QuoteWord(best) + "?";
}

HostCore::HostCore(HostOptions hostOptions)
    : options(hostOptions), random(hostOptions.seed.value_or(0)), cvars(*this), events(*this) {
    seed = options.seed ? *options.seed : SystemSeed();
    random = Random(seed);
    gravitySetting_ = &cvars.registerCVar(nullptr, kGravitySetting, "-650", "Gravity of the game, in units per second squared (negative pulls down)",
                       true, true, -5000.0f, true, 5000.0f, false, nullptr);
    lastGravity_ = gravity();
}

HostCore::~HostCore() {
    while (!loaded.empty()) {
        detail::Session* session = loaded.back();
        if (!unloadPlugin(session->name)) {
            break;
        }
    }
}

void HostCore::reseedCRandom(const detail::Session& session) const {
    // splitmix64 of the seed and the plug-in's number: each plug-in loaded gets its own sequence,
    // and the same run gives the same sequences.
    std::uint64_t z = seed + 0x9e3779b97f4a7c15ull * (static_cast<std::uint64_t>(session.id) + 1u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    std::srand(static_cast<unsigned>(z & 0xffffffffu));
}

// ---- Output

void HostCore::log(PluginId source, std::string text) {
    LogLine line;
    line.time = now();
    line.source = source;
    line.text = std::move(text);
    for (const auto& listener : logListeners) {
        listener(line);
    }
    Append(consoleLog, options.logCapacity, std::move(line));
}

void HostCore::logWarning(std::string_view origin, std::string_view reason) { logProblem(false, origin, reason); }

void HostCore::logError(std::string_view origin, std::string_view reason) { logProblem(true, origin, reason); }

void HostCore::logProblem(bool error, std::string_view origin, std::string_view reason) {
    LogLine line;
    line.time = now();
    line.text = error ? "error: " : "warning: ";
    line.error = error;
    line.warning = !error;
    line.origin = std::string(origin);
    line.reason = std::string(reason);
    if (!origin.empty()) {
        line.text.append(origin).append(": ");
    }
    line.text.append(reason);
    for (const auto& listener : logListeners) {
        listener(line);
    }
    Append(consoleLog, options.logCapacity, std::move(line));
}

void HostCore::chat(PluginId source, std::string sender, std::string text) {
    ChatLine line{now(), source, std::move(sender), std::move(text)};
    for (const auto& listener : chatListeners) {
        listener(line);
    }
    Append(chatBox, options.chatCapacity, std::move(line));
}

void HostCore::journal(const detail::Session* session, const char* operation, std::string arguments) {
    JournalEntry entry{now(), session != nullptr ? session->id : kHostId,
                       session != nullptr ? session->name : std::string("host"), operation, std::move(arguments)};
    for (const auto& listener : journalListeners) {
        listener(entry);
    }
    Append(journalEntries, options.journalCapacity, std::move(entry));
}

void HostCore::callbackFailed(const detail::Session* session, std::string_view what, std::string_view reason) {
    const std::string name = session != nullptr ? session->name : std::string("host");
    logError(name + ": " + std::string(what) + " threw: " + std::string(reason));
}

bool HostCore::refuseStale(const detail::Session* session, const char* operation) {
    if (session == nullptr || session->alive) {
        return false;
    }
    ++staleCalls;
    logError(session->name + ": " + operation + " called through a handle of an unloaded plug-in; refused");
    return true;
}

void HostCore::recordCallbackTime(detail::Session* session, std::string_view what, std::chrono::steady_clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    ++session->callbacks;
    session->callbackSeconds += seconds;
    if (seconds > session->worstSeconds) {
        session->worstSeconds = seconds;
        session->worstCallback = std::string(what);
    }
}

bool HostCore::refuseForeignThread(const detail::Session* session, const char* operation) {
    foreignCalls_.fetch_add(1, std::memory_order_relaxed);
    // The session and its name never change while the plug-in can run, so reading them is safe.
    const std::string who = session != nullptr ? session->name : std::string("host");
    if (session != nullptr) {
        const_cast<detail::Session*>(session)->foreignThreadCalls.fetch_add(1, std::memory_order_relaxed);
    }
    {
        const std::lock_guard<std::mutex> lock(foreignMutex_);
        ++foreignNotes_[who + ": " + operation];
    }
    foreignPending_.store(true, std::memory_order_release);
    return true;
}

void HostCore::reportForeignThreadCalls() {
    if (!foreignPending_.load(std::memory_order_acquire)) {
        return;
    }
    std::map<std::string, std::int64_t> notes;
    {
        const std::lock_guard<std::mutex> lock(foreignMutex_);
        notes.swap(foreignNotes_);
        foreignPending_.store(false, std::memory_order_relaxed);
    }
    for (const auto& [call, count] : notes) {
        logError(call + " called from a thread other than the game thread; refused" +
                 (count > 1 ? " (" + std::to_string(count) + " calls)" : std::string()));
    }
}

// ---- Console

bool HostCore::execute(std::string_view line, const std::string& origin) {
    const ParsedLine parsed = ParseConsoleLine(line);
    if (!parsed.error.empty()) {
        logError(origin, parsed.error);
        return false;
    }
    if (executeDepth_ >= kMaxExecuteDepth) {
        logError(origin, "console commands nested more than " + std::to_string(kMaxExecuteDepth) + " deep; refused");
        return false;
    }
    ++executeDepth_;
    bool ok = true;
    for (const Statement& statement : parsed.statements) {
        ok = executeStatement(statement, origin) && ok;
    }
    --executeDepth_;
    reportForeignThreadCalls();
    return ok;
}

bool HostCore::executeStatement(const Statement& words, const std::string& origin) {
    const std::string& name = words.front();
    if (const auto it = commands.find(name); it != commands.end()) {
        detail::Command& command = it->second;
        if (command.hostHandler) {
            // Copied: a host command may change the command table (plug-in unload).
            const HostCommandHandler handler = command.hostHandler;
            return handler(words, origin);
        }
        detail::Session* owner = command.owner;
        // Copied for the same reason; the copy is destroyed before the plug-in can be dropped,
        // since it cannot be dropped while its own callback runs.
        const CVarManagerWrapper::NotifierCallback callback = command.pluginCallback;
        return invoke(owner, "command " + name, [&] { callback(words); });
    }
    if (detail::CVar* cvar = cvars.find(name)) {
        if (words.size() == 1) {
            std::string info = cvar->name + " " + QuoteWord(cvar->text) + " (default " + QuoteWord(cvar->defaultValue);
            if (cvar->hasMin) {
                info += ", min " + FormatNumber(cvar->min);
            }
            if (cvar->hasMax) {
                info += ", max " + FormatNumber(cvar->max);
            }
            info += ")";
            if (!cvar->description.empty()) {
                info += ": " + cvar->description;
            }
            log(kHostId, std::move(info));
            return true;
        }
        return cvars.setFromText(*cvar, Join(words, 1), origin);
    }
    logError(origin, "unknown command or setting " + QuoteWord(name) + suggestName(name));
    return false;
}

void HostCore::registerHostCommand(std::string name, std::string description, HostCommandHandler handler) {
    detail::Command command;
    command.name = name;
    command.description = std::move(description);
    command.hostHandler = std::move(handler);
    commands[std::move(name)] = std::move(command);
}

void HostCore::registerPluginCommand(detail::Session* owner, std::string name, CVarManagerWrapper::NotifierCallback callback,
                                     std::string description, unsigned char permissions) {
    const std::string who = owner != nullptr ? owner->name : std::string("host");
    if (!IsCommandName(name)) {
        logError(who + ": registerNotifier: " + QuoteWord(name) + " is no command name (one word, no quotes or ';')");
        return;
    }
    if (cvars.find(name) != nullptr) {
        logError(who + ": registerNotifier: " + QuoteWord(name) + " is already a setting");
        return;
    }
    if (const auto it = commands.find(name); it != commands.end() && it->second.owner != owner) {
        logError(who + ": registerNotifier: " + QuoteWord(name) + " is already a command of " +
                 (it->second.owner != nullptr ? it->second.owner->name : std::string("the host")));
        return;
    }
    detail::Command command;
    command.name = name;
    command.description = std::move(description);
    command.permissions = permissions;
    command.owner = owner;
    command.pluginCallback = std::move(callback);
    commands[std::move(name)] = std::move(command);
}

const detail::Command* HostCore::findCommand(std::string_view name) const {
    const auto it = commands.find(name);
    return it == commands.end() ? nullptr : &it->second;
}

std::string HostCore::nameOf(PluginId id) const {
    if (id == kHostId) {
        return "host";
    }
    for (const auto& session : sessions) {
        if (session->id == id) {
            return session->name;
        }
    }
    return {};
}

// ---- Game

bool HostCore::startGame(GameKind kind, int carCount) {
    if (carCount < 1 || carCount > kMaxCars) {
        logError("a game event needs 1 to " + std::to_string(kMaxCars) + " cars, not " + std::to_string(carCount) +
                 "; nothing started");
        return false;
    }
    if (game_) {
        endGame();
    }
    detail::GameEvent event;
    event.serial = nextGameSerial_++;
    event.kind = kind;
    event.startFrame = frame_;
    event.cars.resize(static_cast<std::size_t>(carCount));
    game_ = std::move(event);
    if (kind == GameKind::Freeplay) {
        events.fire(events.slot(kEventFreeplayInit), -1, 0, nullptr);
    }
    return true;
}

bool HostCore::firePlayerInput() {
    if (!game_) {
        logError(std::string("fireEvent \"") + kEventSetVehicleInput +
                 "\": no game event runs, so there is no car whose input it could carry; refused");
        return false;
    }
    const unsigned long long serial = game_->serial;
    VehicleInputParams params = playerInput;
    events.fire(*carInputSlot_, 0, serial, &params);
    if (game_ && game_->serial == serial) {
        game_->cars.front().got = params;
    }
    return true;
}

void HostCore::endGame() {
    if (!game_) {
        return;
    }
    const unsigned long long serial = game_->serial;
    events.fire(events.slot(kEventGameEventDestroyed), -1, 0, nullptr);
    // A handler may have started another game event; only the one being destroyed ends.
    if (game_ && game_->serial == serial) {
        game_.reset();
    }
}

float HostCore::gameSeconds() const {
    if (!game_) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<double>(frame_ - game_->startFrame) / kFramesPerSecond);
}

float HostCore::gravity() {
    return static_cast<float>(gravitySetting_->number);
}

void HostCore::fireCarInput() {
    detail::EventSlot& slot = *carInputSlot_;
    const unsigned long long serial = game_->serial;
    for (std::size_t i = 0; game_ && game_->serial == serial && i < game_->cars.size(); ++i) {
        VehicleInputParams params = i == 0 ? playerInput : game_->cars[i].held;
        events.fire(slot, static_cast<int>(i), serial, &params);
        if (game_ && game_->serial == serial) {
            game_->cars[i].got = params;
        }
    }
}

void HostCore::stepFrame() {
    // Actions scheduled from here on, even with no delay, wait for the next frame.
    reportForeignThreadCalls();
    const std::uint64_t watermark = scheduler.nextSeq();
    ++frame_;
    const bool gameRan = game_.has_value();
    if (gameRan) {
        fireCarInput();
    }
    const double time = now();
    detail::DeferredAction action;
    while (scheduler.popDue(time, watermark, action)) {
        detail::Session* owner = action.owner;
        if (detail::Scheduler::wasDueEarlier(action, time)) {
            ++stats.lateActions;
        }
        if (owner == nullptr || owner->alive) {
            GameWrapper* game = owner != nullptr ? owner->game.get() : nullptr;
            ++stats.actionsRun;
            invoke(owner, "deferred action", [&] { action.callback(game); });
        }
        action.callback = nullptr;
    }

    FrameInfo info;
    info.frame = frame_;
    info.carInputRan = gameRan;
    info.hostTime = time;
    info.held = playerInput;
    info.got = playerInput;
    if (game_) {
        info.game = game_->kind;
        info.gameTime = gameSeconds();
        info.got = game_->cars.front().got;
    }
    if (gameRan) {
        ++stats.framesWithGame;
        const float* held = &info.held.throttle;
        const float* got = &info.got.throttle;
        bool changed = false;
        for (int axis = 0; axis < kAxisCount; ++axis) {
            // Bitwise: a NaN written by a plug-in counts as a change, and -0 for 0 does too.
            if (std::memcmp(&held[axis], &got[axis], sizeof(float)) != 0) {
                ++stats.framesAxisChanged[static_cast<std::size_t>(axis)];
                changed = true;
            }
        }
        stats.framesInputChanged += changed ? 1 : 0;
        stats.framesRollChanged = stats.framesAxisChanged[kAxisRoll];
    }
    for (const auto& listener : frameListeners) {
        listener(info);
    }
}

} // namespace varnex
