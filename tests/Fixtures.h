// SPDX-License-Identifier: MIT
// The fixtures the tests share, all on varnex/testing.h and all with the host's journal on, so
// that SDK calls from onLoad on can be read (UnreadCalls): JournaledTest, a suite fixture, and
// AeriloTest, the one of the Aerilo tests; HostCase, a host of a case's own (a plug-in loads
// when the case loads one), and AeriloCase, Aerilo in a host of a case's own.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "TestSupport.h"
#include "varnex/testing.h"

namespace testing_support {

// A suite fixture on the plug-in at `pluginPath`.
class JournaledTest : public varnex::test::PluginTest {
protected:
    explicit JournaledTest(std::string pluginPath) : PluginTest(std::move(pluginPath)) { host().setJournalEnabled(true); }

public:
    // Runs a console line as the tests' own origin: error and warning lines name it "test".
    bool Run(std::string_view line) { return host().execute(line, "test"); }
};

class AeriloTest : public JournaledTest {
protected:
    AeriloTest() : JournaledTest(AERILO_PLUGIN_PATH) {}

public:
    // Enables the plug-in and starts freeplay, then skips the output so far.
    void EnableInFreeplay() {
        ASSERT_TRUE(RunScript("aerilo_enabled 1"));
        host().startFreeplay();
        SkipOutput();
    }
};

// A fresh host for one case of a table; its plug-in (none by default) loads when the case calls Load().
class HostCase : public varnex::test::PluginCase {
public:
    explicit HostCase(std::string pluginPath = {}, varnex::HostOptions options = varnex::test::DefaultHostOptions())
        : PluginCase(std::move(pluginPath), std::move(options)) {
        host().setJournalEnabled(true);
    }

    bool Run(std::string_view line) { return host().execute(line, "test"); }
};

class AeriloCase : public HostCase {
public:
    explicit AeriloCase(varnex::HostOptions options = varnex::test::DefaultHostOptions())
        : HostCase(AERILO_PLUGIN_PATH, std::move(options)) {}
};

} // namespace testing_support
