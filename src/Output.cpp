// SPDX-License-Identifier: MIT
// The console log, the chat box and the journal: each keeps its newest lines and tells its
// listeners of every one.
#include "Output.h"

#include "GameState.h"
#include "PluginRecord.h"

namespace varnex::detail {

namespace {

// What a kept line costs, in bytes: its texts and its record.
std::size_t BytesOf(const LogLine& line) { return sizeof line + line.text.size() + line.origin.size() + line.reason.size(); }
std::size_t BytesOf(const ChatLine& line) { return sizeof line + line.sender.size() + line.text.size(); }
std::size_t BytesOf(const JournalEntry& entry) {
    return sizeof entry + entry.pluginName.size() + entry.operation.size() + entry.arguments.size();
}

// Keeps `line` as the newest of `lines`, dropping the oldest ones while more than `capacity`
// lines or more than `byteCapacity` bytes are kept (the newest line always stays).
template <typename T>
void Append(std::deque<T>& lines, std::size_t& bytes, std::size_t capacity, std::size_t byteCapacity, T line) {
    if (capacity == 0) {
        return;
    }
    bytes += BytesOf(line);
    lines.push_back(std::move(line));
    while (lines.size() > capacity || (bytes > byteCapacity && lines.size() > 1)) {
        bytes -= BytesOf(lines.front());
        lines.pop_front();
    }
}

} // namespace

void CutLongLine(std::string& text) {
    if (text.size() <= kMaxOutputLineBytes) {
        return;
    }
    std::size_t cut = kMaxOutputLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) {
        --cut; // not inside a UTF-8 sequence
    }
    const std::string suffix = "\xE2\x80\xA6 [cut: " + std::to_string(text.size() - cut) + " bytes]";
    std::string kept;
    kept.reserve(cut + suffix.size()); // the long text's memory goes with it
    kept.append(text, 0, cut).append(suffix);
    text = std::move(kept);
}

Output::Output(const HostOptions& options, const GameState& clock)
    : clock_(clock), logCapacity_(options.logCapacity), chatCapacity_(options.chatCapacity),
      journalCapacity_(options.journalCapacity) {}

void Output::keep(LogLine line) {
    CutLongLine(line.text);
    CutLongLine(line.origin);
    CutLongLine(line.reason);
    logListeners_.notify(line);
    Append(consoleLog_, logBytes_, logCapacity_, kConsoleLogBytes, std::move(line));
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
    CutLongLine(line.sender);
    CutLongLine(line.text);
    chatListeners_.notify(line);
    Append(chatBox_, chatBytes_, chatCapacity_, kChatBoxBytes, std::move(line));
}

void Output::journal(const PluginRecord* record, const char* operation, std::string arguments) {
    JournalEntry entry{clock_.now(), record != nullptr ? record->id : kHostId,
                       record != nullptr ? record->name : std::string("host"), operation, std::move(arguments)};
    CutLongLine(entry.arguments);
    journalListeners_.notify(entry);
    Append(journal_, journalBytes_, journalCapacity_, kJournalBytes, std::move(entry));
}

} // namespace varnex::detail
