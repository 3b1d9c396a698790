// The console log, the chat box and the journal: each keeps its newest lines and tells its
// listeners of every one.
#include "Output.h"

#include "GameState.h"
#include "PluginRecord.h"

namespace varnex::detail {

namespace {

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

} // namespace

Output::Output(const HostOptions& options, const GameState& clock)
    : clock_(clock), logCapacity_(options.logCapacity), chatCapacity_(options.chatCapacity),
      journalCapacity_(options.journalCapacity) {}

void Output::keep(LogLine line) {
    logListeners_.notify(line);
    Append(consoleLog_, logCapacity_, std::move(line));
}

void Output::log(PluginId source, std::string text) {
    LogLine line;
    line.time = clock_.now();
    line.source = source;
    line.text = std::move(text);
    keep(std::move(line));
}

void Output::logWarning(std::string_view origin, std::string_view reason) { logProblem(false, origin, reason); }

void Output::logError(std::string_view origin, std::string_view reason) { logProblem(true, origin, reason); }

void Output::logProblem(bool error, std::string_view origin, std::string_view reason) {
    LogLine line;
    line.time = clock_.now();
    line.text = error ? "error: " : "warning: ";
    line.error = error;
    line.warning = !error;
    line.origin = std::string(origin);
    line.reason = std::string(reason);
    if (!origin.empty()) {
        line.text.append(origin).append(": ");
    }
    line.text.append(reason);
    keep(std::move(line));
}

void Output::chat(PluginId source, std::string sender, std::string text) {
    ChatLine line{clock_.now(), source, std::move(sender), std::move(text)};
    chatListeners_.notify(line);
    Append(chatBox_, chatCapacity_, std::move(line));
}

void Output::journal(const PluginRecord* record, const char* operation, std::string arguments) {
    JournalEntry entry{clock_.now(), record != nullptr ? record->id : kHostId,
                       record != nullptr ? record->name : std::string("host"), operation, std::move(arguments)};
    journalListeners_.notify(entry);
    Append(journal_, journalCapacity_, std::move(entry));
}

} // namespace varnex::detail
