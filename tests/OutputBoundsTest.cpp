// SPDX-License-Identifier: MIT
// What a plug-in that floods the host with text leaves in its memory: every line cut at the
// documented bound and marked as cut, and the kept console log and chat box within their bytes.
#include <gtest/gtest.h>

#include <numeric>

#include "Fixtures.h"

namespace {

using testing_support::FixturePath;
using testing_support::HostCase;

constexpr const char* kEllipsis = "\xE2\x80\xA6";

std::string Repeated(const std::string& unit, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        text += unit;
    }
    text.resize(bytes);
    return text;
}

// The host's own kept journal entries of `operation`, each as "OPERATION ARGUMENTS".
std::vector<std::string> KeptCalls(const varnex::Host& host, const std::string& operation) {
    std::vector<std::string> calls;
    for (const varnex::JournalEntry& entry : host.journal()) {
        if (entry.operation == operation) {
            calls.push_back(entry.arguments.empty() ? entry.operation : entry.operation + " " + entry.arguments);
        }
    }
    return calls;
}

// Empties what the host keeps: its console log, chat box and journal.
void ClearKept(varnex::Host& host) {
    host.clearConsoleLog();
    host.clearChat();
    host.clearJournal();
}

// The last console line the flood plug-in wrote (its source is not the host).
std::string LastPluginLine(const varnex::Host& host) {
    for (auto it = host.consoleLog().rbegin(); it != host.consoleLog().rend(); ++it) {
        if (it->source != varnex::kHostId) {
            return it->text;
        }
    }
    return {};
}

TEST(OutputBounds, ALongLineIsCutAtTheBoundAndSaysHowMuchWasCut) {
    struct Case {
        const char* label;
        std::string command;
        std::string kept; // the line as kept
    };
    const std::size_t bound = varnex::kMaxOutputLineBytes;
    const Case cases[] = {
        {"a line of the bound's length stays whole", "flood_log 1 " + std::to_string(bound), Repeated("x", bound)},
        {"one byte more is cut", "flood_log 1 " + std::to_string(bound + 1),
         Repeated("x", bound) + kEllipsis + " [cut: 1 bytes]"},
        {"a megabyte", "flood_log 1 1048576", Repeated("x", bound) + kEllipsis + " [cut: 983040 bytes]"},
        // "€" is three bytes: the bound falls after the first byte of one, which goes whole.
        {"a cut inside a UTF-8 sequence moves to its start", "flood_log 1 69999 \xE2\x82\xAC",
         Repeated("\xE2\x82\xAC", bound - 1) + kEllipsis + " [cut: 4464 bytes]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HostCase h(FixturePath("FloodPlugin.so"));
        ASSERT_TRUE(h.Load());
        std::string seen;
        const varnex::Subscription listening = h.host().onConsoleLine([&](const varnex::LogLine& line) { seen = line.text; });
        ASSERT_TRUE(h.RunScript(c.command));
        const std::string kept = LastPluginLine(h.host());
        EXPECT_EQ(kept.size(), c.kept.size());
        EXPECT_TRUE(kept == c.kept) << kept.substr(kept.size() > 40 ? kept.size() - 40 : 0);
        EXPECT_TRUE(seen == c.kept) << "listeners see the line as it is kept";
        ASSERT_FALSE(KeptCalls(h.host(), "log").empty());
        for (const std::string& entry : KeptCalls(h.host(), "log")) {
            EXPECT_LE(entry.size(), bound + 64) << "the journal's copy is cut too";
        }
    }
}

TEST(OutputBounds, AChatSenderAndTextAreCutEachAtTheBound) {
    HostCase h(FixturePath("FloodPlugin.so"));
    ASSERT_TRUE(h.Load());
    ASSERT_TRUE(h.RunScript("flood_chat 100000"));
    ASSERT_EQ(h.host().chat().size(), 1u);
    const std::string suffix = std::string(kEllipsis) + " [cut: " + std::to_string(100000 - varnex::kMaxOutputLineBytes) + " bytes]";
    EXPECT_TRUE(h.host().chat()[0].sender == Repeated("s", varnex::kMaxOutputLineBytes) + suffix);
    EXPECT_TRUE(h.host().chat()[0].text == Repeated("c", varnex::kMaxOutputLineBytes) + suffix);
}

// 150 lines of a megabyte each, and 100 long chat lines: far under the capacities in lines, far
// over the bytes. The oldest go, the newest stays.
TEST(OutputBounds, TheKeptLogAndChatStayWithinTheirBytes) {
    HostCase h(FixturePath("FloodPlugin.so"));
    ASSERT_TRUE(h.Load());
    ClearKept(h.host());
    ASSERT_TRUE(h.RunScript("flood_log 150 1048576"));
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(h.RunScript("flood_chat 100000"));
    }
    ASSERT_TRUE(h.RunScript("flood_log 1 5 y"));
    const auto& log = h.host().consoleLog();
    const std::size_t logBytes = std::accumulate(log.begin(), log.end(), std::size_t{0}, [](std::size_t sum, const auto& line) {
        return sum + line.text.size() + line.origin.size() + line.reason.size();
    });
    EXPECT_LE(logBytes, varnex::kConsoleLogBytes);
    EXPECT_LT(log.size(), 150u) << "lines were dropped for their bytes";
    EXPECT_EQ(LastPluginLine(h.host()), "yyyyy") << "the newest line stays";
    const auto& chat = h.host().chat();
    const std::size_t chatBytes = std::accumulate(chat.begin(), chat.end(), std::size_t{0}, [](std::size_t sum, const auto& line) {
        return sum + line.sender.size() + line.text.size();
    });
    EXPECT_LE(chatBytes, varnex::kChatBoxBytes);
    EXPECT_LT(chat.size(), 100u);
    EXPECT_GT(chat.size(), 0u);
    const auto& journal = h.host().journal();
    const std::size_t journalBytes = std::accumulate(journal.begin(), journal.end(), std::size_t{0},
                                                     [](std::size_t sum, const auto& entry) { return sum + entry.arguments.size(); });
    EXPECT_LE(journalBytes, varnex::kJournalBytes);
}

// After clearing, the bytes count from nothing again: a cleared log takes a full share of lines.
TEST(OutputBounds, AClearedLogHoldsItsFullShareAgain) {
    HostCase h(FixturePath("FloodPlugin.so"));
    ASSERT_TRUE(h.Load());
    ASSERT_TRUE(h.RunScript("flood_log 200 65536"));
    ClearKept(h.host());
    ASSERT_TRUE(h.RunScript("flood_log 20 65536"));
    std::size_t plugin = 0;
    for (const auto& line : h.host().consoleLog()) {
        plugin += line.source != varnex::kHostId ? 1 : 0;
    }
    EXPECT_EQ(plugin, 20u);
}

} // namespace
