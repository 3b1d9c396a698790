// SPDX-License-Identifier: MIT
// Calls from other threads than the game thread: counted at once, reported on the game thread.
#include "ThreadGuard.h"

#include "Output.h"
#include "PluginRecord.h"

namespace varnex::detail {

constinit thread_local char tThreadMark = 0;

bool ThreadGuard::refuseForeignThread(const PluginRecord* record, const char* operation) {
    foreignCalls_.fetch_add(1, std::memory_order_relaxed);
    // The record and its name never change while the plug-in can run, so reading them is safe.
    const std::string who = record != nullptr ? record->name : std::string("host");
    if (record != nullptr) {
        const_cast<PluginRecord*>(record)->foreignThreadCalls.fetch_add(1, std::memory_order_relaxed);
    }
    {
        const std::lock_guard<std::mutex> lock(foreignMutex_);
        ++foreignNotes_[who + ": " + operation];
    }
    foreignPending_.store(true, std::memory_order_release);
    return true;
}

void ThreadGuard::reportForeignThreadCalls() {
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
        output_.logError(call + " called from a thread other than the game thread; refused" +
                         (count > 1 ? " (" + std::to_string(count) + " calls)" : std::string()));
    }
}

} // namespace varnex::detail
