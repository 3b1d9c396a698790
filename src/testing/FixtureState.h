// SPDX-License-Identifier: MIT
// What a PluginTest keeps besides its host: the lines written and the calls journaled, the
// cursors over them, and the newest frames, each recorded through a listener of the host.
// Shared by the fixture's sources; not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "varnex/host/Host.h"
#include "varnex/testing.h"

namespace varnex::test {

struct FrameRecord {
    std::int64_t frame = 0;
    std::vector<CarFrame> cars;
};

// Whether the whole `text` matches the ECMAScript `pattern`; `what` names the text in the
// failure. A pattern that is no regular expression is the test's fault, and says so.
::testing::AssertionResult WholeMatch(std::string_view what, std::string_view text, std::string_view pattern);
// A line as a failure shows it: quoted and escaped.
std::string ShowChat(const ChatLine& line);
std::string ShowLog(const LogLine& line);

struct PluginTest::State {
    State(std::string path, HostOptions options) : pluginPath(std::move(path)), host(std::move(options)) {}

    std::string pluginPath;
    Host host;
    PluginId plugin = kHostId;
    std::string pluginName;
    // Every line since the host was made (the host keeps only its newest), and the cursors.
    std::vector<RecordedChatLine> chat;
    std::vector<RecordedLogLine> log;
    std::vector<RecordedCall> calls; // while the host's journal is on
    std::size_t chatRead = 0;
    std::size_t logRead = 0;
    std::size_t callsRead = 0;
    std::deque<FrameRecord> frames;
    // Last: the listeners go first, while what they write to still exists.
    std::vector<Subscription> listening;
};

} // namespace varnex::test
