// SPDX-License-Identifier: MIT
// The thread guard: SDK calls are carried out on the game thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace varnex::detail {

struct PluginRecord;
class Output;

// One byte per thread, never read: its address names the thread. Initial-exec, so that finding
// it takes no call; the library is loaded with the program (or by dlopen into the static
// thread-local space the C library keeps for that), and one byte fits there.
[[gnu::visibility("hidden"), gnu::tls_model("initial-exec")]] extern constinit thread_local char tThreadMark;

class ThreadGuard {
public:
    // The game thread is the one that constructs the guard. Refusals are reported to `output`,
    // which must outlive the guard.
    explicit ThreadGuard(Output& output) : output_(output) {}

    // Whether the caller runs on the game thread. Told by the address of a thread-local byte,
    // which is one instruction away, where pthread_self is a call: every SDK call asks.
    bool onGameThread() const { return &tThreadMark == gameThread_; }
    // The game thread's mark: onGameThread() is `&tThreadMark == gameThreadMark()`.
    const char* gameThreadMark() const { return gameThread_; }
    // A call from another thread: counted and noted for an error line, never carried out. It
    // touches only atomic counters and a mutex-guarded note, so it is safe from any thread.
    // Always returns true (refused).
    bool refuseForeignThread(const PluginRecord* record, const char* operation);
    // Writes the error lines for the calls refused since the last time. [game thread]
    void reportForeignThreadCalls();
    std::int64_t foreignThreadCalls() const { return foreignCalls_.load(std::memory_order_relaxed); }

private:
    Output& output_;
    const char* gameThread_ = &tThreadMark;
    std::atomic<std::int64_t> foreignCalls_{0};
    std::atomic<bool> foreignPending_{false};
    // Refused calls not yet reported: "plug-in operation" -> count. Bounded by the number of
    // distinct pairs, which the SDK's operations and the loaded plug-ins bound.
    std::mutex foreignMutex_;
    std::map<std::string, std::int64_t> foreignNotes_;
};

} // namespace varnex::detail
