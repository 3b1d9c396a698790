// The host core behind varnex::Host and the SDK handles.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CVarStore.h"
#include "EventBus.h"
#include "Random.h"
#include "Scheduler.h"
#include "Session.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/Host.h"

namespace varnex {

namespace detail {

struct Command {
    std::string name;
    std::string description;
    unsigned char permissions = 0;
    Session* owner = nullptr; // null: a host command
    CVarManagerWrapper::NotifierCallback pluginCallback;
    HostCommandHandler hostHandler;
};

struct Car {
    VehicleInputParams held{};
    VehicleInputParams got{};
};

struct GameEvent {
    unsigned long long serial = 0;
    GameKind kind = GameKind::None;
    std::int64_t startFrame = 0;
    std::vector<Car> cars;
};

// One byte per thread, never read: its address names the thread. Initial-exec, so that finding
// it takes no call; the library is loaded with the program (or by dlopen into the static
// thread-local space the C library keeps for that), and one byte fits there.
[[gnu::visibility("hidden"), gnu::tls_model("initial-exec")]] extern constinit thread_local char tThreadMark;

} // namespace detail

class HostCore {
public:
    explicit HostCore(HostOptions options);
    ~HostCore();

    // ---- Output
    void log(PluginId source, std::string text);
    void logError(std::string_view text) { logError({}, text); }
    // "; did you mean "NAME"?" for the registered command or setting closest to an unknown
    // `name`, when one is close; else empty.
    std::string suggestName(std::string_view name) const;
    // An error line about `origin` (a console line's origin; empty: none).
    void logError(std::string_view origin, std::string_view reason);
    void logWarning(std::string_view origin, std::string_view reason);
    void chat(PluginId source, std::string sender, std::string text);
    bool journaling() const { return journalEnabled_; }
    void journal(const detail::Session* session, const char* operation, std::string arguments);

    // Runs a plug-in callback: counts it on the session's call stack and turns an exception
    // into an error line naming the plug-in and `what`, and false. A dead session's callbacks
    // never run.
    // With callback timing on, the time each callback takes is added to its plug-in's record.
    template <typename F>
    bool invoke(detail::Session* session, std::string_view what, F&& callback) {
        if (session != nullptr && !session->alive) {
            return false;
        }
        if (timing_ && session != nullptr) [[unlikely]] {
            const auto started = std::chrono::steady_clock::now();
            const bool ok = invokeUntimed(session, what, callback);
            recordCallbackTime(session, what, std::chrono::steady_clock::now() - started);
            return ok;
        }
        return invokeUntimed(session, what, callback);
    }

    // Adds one callback's duration to the session's record (see Host::conduct).
    void recordCallbackTime(detail::Session* session, std::string_view what, std::chrono::steady_clock::duration took);
    bool timing() const { return timing_; }
    void setTiming(bool on) { timing_ = on; }

    // The game thread is the one that created the core; SDK calls from any other are refused.
    // Told by the address of a thread-local byte, which is one instruction away, where
    // pthread_self is a call: every SDK call asks.
    bool onGameThread() const { return &detail::tThreadMark == gameThread_; }
    // A call from another thread: counted and noted for an error line, never carried out. It
    // touches only an atomic counter and a mutex-guarded note, so it is safe from any thread.
    // Always returns true (refused).
    bool refuseForeignThread(const detail::Session* session, const char* operation);
    // Writes the error lines for the calls refused since the last time; on the game thread.
    void reportForeignThreadCalls();
    std::int64_t foreignThreadCalls() const { return foreignCalls_.load(std::memory_order_relaxed); }

    // A call through a handle of an unloaded plug-in: counted, reported, refused.
    bool refuseStale(const detail::Session* session, const char* operation);

    // ---- Console
    bool execute(std::string_view line, const std::string& origin);
    bool executeStatement(const Statement& words, const std::string& origin);
    void registerHostCommand(std::string name, std::string description, HostCommandHandler handler);
    void registerPluginCommand(detail::Session* owner, std::string name, CVarManagerWrapper::NotifierCallback callback,
                               std::string description, unsigned char permissions);
    const detail::Command* findCommand(std::string_view name) const;

    // ---- Plug-ins
    std::optional<PluginId> loadPlugin(const std::string& path);
    bool unloadPlugin(std::string_view name);
    detail::Session* findLoaded(std::string_view name) const;
    std::string nameOf(PluginId id) const;

    // ---- Game
    bool startGame(GameKind kind, int cars);
    // The car input event for the player's car alone, with a block of the held input; what the
    // handlers leave is what the car got. False (and an error line) without a game event.
    bool firePlayerInput();
    void endGame();
    const std::optional<detail::GameEvent>& game() const { return game_; }
    float gameSeconds() const;
    float gravity();
    void stepFrame();

    double now() const { return static_cast<double>(frame_) / kFramesPerSecond; }

    HostOptions options;
    Random random;
    detail::CVarStore cvars;
    detail::EventBus events;
    detail::Scheduler scheduler;

    std::deque<LogLine> consoleLog;
    std::deque<ChatLine> chatBox;
    std::deque<JournalEntry> journalEntries;
    std::vector<std::function<void(const LogLine&)>> logListeners;
    std::vector<std::function<void(const ChatLine&)>> chatListeners;
    std::vector<std::function<void(const JournalEntry&)>> journalListeners;
    std::vector<std::function<void(const FrameInfo&)>> frameListeners;

    std::map<std::string, detail::Command, std::less<>> commands;
    std::vector<std::unique_ptr<detail::Session>> sessions; // every session ever, see Session.h
    std::vector<detail::Session*> loaded;                    // in load order

    std::optional<detail::GameEvent> game_;
    VehicleInputParams playerInput{};
    GameStats stats;
    std::int64_t frame_ = 0;
    std::int64_t staleCalls = 0;
    std::uint64_t seed = 0;
    // The plug-in whose code runs now (the innermost callback), null while only the host runs.
    detail::Session* running = nullptr;

    // Seeds the C library's generator (srand) from the run's seed and the plug-in's number.
    void reseedCRandom(const detail::Session& session) const;

private:
    void logProblem(bool error, std::string_view origin, std::string_view reason);
    // Counts a callback on the session's call stack and marks its plug-in as the one running.
    struct CallScope {
        CallScope(HostCore& c, detail::Session* s) : core(c), session(s), outer(c.running) {
            if (session != nullptr) {
                ++session->callDepth;
                core.running = session;
            }
        }
        ~CallScope() {
            if (session != nullptr) {
                --session->callDepth;
                core.running = outer;
            }
        }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;
        HostCore& core;
        detail::Session* session;
        detail::Session* outer;
    };

    template <typename F>
    bool invokeUntimed(detail::Session* session, std::string_view what, F& callback) {
        CallScope scope(*this, session);
        try {
            callback();
            return true;
        } catch (const std::exception& error) {
            callbackFailed(session, what, error.what());
        } catch (...) {
            callbackFailed(session, what, "an exception that is not a std::exception");
        }
        return false;
    }

    void callbackFailed(const detail::Session* session, std::string_view what, std::string_view reason);
    void failLoad(detail::Session* session);
    void releasePlugin(detail::Session* session);
    void fireCarInput();

    bool journalEnabled_ = false;
    bool timing_ = false;
    const char* gameThread_ = &detail::tThreadMark;
    // The car input event's slot, found once: it fires for every car on every frame, and a
    // slot, once made, stays where it is for the life of the host.
    detail::EventSlot* carInputSlot_ = &events.slot(kEventSetVehicleInput);
    // The game's gravity setting, which the host registers first and owns: no plug-in can take
    // it or have it removed, so it stays where it is. Read on every frame.
    detail::CVar* gravitySetting_ = nullptr;
    std::atomic<std::int64_t> foreignCalls_{0};
    std::atomic<bool> foreignPending_{false};
    // Refused calls not yet reported: "plug-in operation" -> count. Bounded by the number of
    // distinct pairs, which the SDK's operations and the loaded plug-ins bound.
    std::mutex foreignMutex_;
    std::map<std::string, std::int64_t> foreignNotes_;
    int executeDepth_ = 0;
    unsigned long long nextGameSerial_ = 1;
    float lastGravity_ = 0.0f;

    friend class varnex::Host;
};

} // namespace varnex
