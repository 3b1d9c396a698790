// SPDX-License-Identifier: MIT
// The host's output: the console log, the chat box and the call journal, with their listeners.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Listeners.h"
#include "varnex/host/Host.h"

namespace varnex::detail {

struct PluginRecord;
class GameState;

// `text` cut to kMaxOutputLineBytes, marked as cut (see Host.h); unchanged when it is no longer.
void CutLongLine(std::string& text);

class Output {
public:
    // Keeps the capacities of `options`; lines are stamped with `clock`'s time. Both must outlive
    // the output.
    Output(const HostOptions& options, const GameState& clock);

    // A line of `source` (kHostId: the host).
    void log(PluginId source, std::string text);
    // "error: REASON", or "error: ORIGIN: REASON" when `origin` is not empty.
    void logError(std::string_view origin, std::string_view reason);
    void logError(std::string_view text) { logError({}, text); }
    // "warning: ORIGIN: REASON": about what fails nothing.
    void logWarning(std::string_view origin, std::string_view reason);
    void chat(PluginId source, std::string sender, std::string text);
    // One SDK call of `record` (null: the host). Callers check journaling() first: the entry's
    // text costs time on every call.
    void journal(const PluginRecord* record, const char* operation, std::string arguments);
    bool journaling() const { return journaling_; }
    void setJournaling(bool on) { journaling_ = on; }

    // The lines kept, oldest first; valid until the next write or clear.
    const std::deque<LogLine>& consoleLog() const { return consoleLog_; }
    const std::deque<ChatLine>& chatBox() const { return chatBox_; }
    const std::deque<JournalEntry>& journalEntries() const { return journal_; }
    void clearConsoleLog() {
        consoleLog_.clear();
        logBytes_ = 0;
    }
    void clearChat() {
        chatBox_.clear();
        chatBytes_ = 0;
    }
    void clearJournal() {
        journal_.clear();
        journalBytes_ = 0;
    }
    // The bytes of text the console log holds now (for the bound above).
    std::size_t consoleLogBytes() const { return logBytes_; }
    std::size_t chatBytes() const { return chatBytes_; }

    // Listeners see every line as it is written (see Host::onConsoleLine).
    ::varnex::Subscription onConsoleLine(std::function<void(const LogLine&)> listener) { return logListeners_.add(std::move(listener)); }
    ::varnex::Subscription onChatLine(std::function<void(const ChatLine&)> listener) { return chatListeners_.add(std::move(listener)); }
    ::varnex::Subscription onJournalEntry(std::function<void(const JournalEntry&)> listener) {
        return journalListeners_.add(std::move(listener));
    }

private:
    void logProblem(bool error, std::string_view origin, std::string_view reason);
    void keep(LogLine line);

    const GameState& clock_;
    std::size_t logCapacity_;
    std::size_t chatCapacity_;
    std::size_t journalCapacity_;
    bool journaling_ = false;
    std::deque<LogLine> consoleLog_;
    std::deque<ChatLine> chatBox_;
    std::deque<JournalEntry> journal_;
    std::size_t logBytes_ = 0;
    std::size_t chatBytes_ = 0;
    std::size_t journalBytes_ = 0;
    Listeners<LogLine> logListeners_;
    Listeners<ChatLine> chatListeners_;
    Listeners<JournalEntry> journalListeners_;
};

} // namespace varnex::detail
