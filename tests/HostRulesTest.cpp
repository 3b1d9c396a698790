// SPDX-License-Identifier: MIT
// What a plug-in cannot do to the host: take a setting it does not own, or call the SDK from a
// thread of its own.
#include <gtest/gtest.h>

#include "Fixtures.h"

namespace {

using testing_support::FixturePath;
using testing_support::HostCase;
using testing_support::Joined;

// Counts the lines that hold `part` anywhere. A line holding it twice still counts once, and an
// empty `part` matches every line.
std::size_t CountLines(const std::vector<std::string>& lines, const std::string& part) {
    std::size_t count = 0;
    for (const std::string& line : lines) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Regression: registering sv_soccar_gravity again without limits took its limits away for good.
TEST(HostRules, AHostSettingKeepsItsLimitsWhateverAPluginRegisters) {
    // The fixture plug-in registers the host's own sv_soccar_gravity with values of its own. Each
    // field below must still show the host's registration, except the value, which the plug-in may
    // set within the host's limits.
    HostCase h(FixturePath("Faulty_TAKE_HOST_SETTING.so"));
    ASSERT_TRUE(h.Load());
    const varnex::PluginId id = h.plugin();
    const auto gravity = h.host().setting("sv_soccar_gravity");
    ASSERT_TRUE(gravity.has_value());
    EXPECT_EQ(gravity->defaultValue, "-650");
    EXPECT_EQ(gravity->description, "Gravity of the game, in units per second squared (negative pulls down)");
    EXPECT_TRUE(gravity->hasMin && gravity->hasMax);
    EXPECT_EQ(gravity->min, -5000.0f);
    EXPECT_EQ(gravity->max, 5000.0f);
    EXPECT_FALSE(gravity->saveToConfig) << "the plug-in's save flag must not stick";
    EXPECT_EQ(gravity->owner, varnex::kHostId);
    // The plug-in asked for 1e30; the host's max of 5000 applies, so the stored text is "5000".
    EXPECT_EQ(gravity->value, "5000") << "the plug-in's 1e30 is clamped to the host's limit";
    // takenNames counts this plug-in's attempts to register a name another owner holds; one
    // attempt here gives 1.
    EXPECT_EQ(h.host().conduct(id).takenNames, 1);
    EXPECT_EQ(CountLines(h.UnreadConsoleTexts(), "error: FaultyPlugin registerCvar: \"sv_soccar_gravity\" belongs to the host; its default, "
                                  "limits, description and flags stay as they are"),
              1u)
        << Joined(h.UnreadConsoleTexts());
    ASSERT_TRUE(h.host().unloadPlugin("FaultyPlugin"));
    // The limits must not have been tied to the plug-in's registration, so they outlive its
    // unload.
    EXPECT_EQ(h.host().setting("sv_soccar_gravity")->max, 5000.0f) << "and after unload";
    // -9000 is below the min of -5000, so the value is clamped to "-5000", while the line still
    // passes.
    EXPECT_TRUE(h.RunScript("sv_soccar_gravity -9000"));
    EXPECT_TRUE(h.SettingIs("sv_soccar_gravity", "-5000"));
}

TEST(HostRules, ASettingOfAnotherPluginIsNotTakenButItsOwnIsAfterReload) {
    HostCase h(FixturePath("Faulty_TAKE_OTHERS_SETTING.so"));
    // The companion is loaded first so it already owns companion_level when the faulty plug-in
    // tries to register it.
    ASSERT_TRUE(h.host().loadPlugin(VARNEX_COMPANION_PATH).has_value()) << Joined(h.UnreadConsoleTexts());
    ASSERT_TRUE(h.Load());
    const varnex::PluginId id = h.plugin();
    const auto level = h.host().setting("companion_level");
    EXPECT_EQ(h.host().pluginName(level->owner), "VarnexCompanion");
    EXPECT_EQ(level->defaultValue, "2");
    EXPECT_EQ(level->max, 10.0f);
    EXPECT_EQ(level->value, "2");
    // The faulty plug-in makes one attempt on a name it does not own, so takenNames is 1 and the
    // setting above keeps the companion's default, max and value.
    EXPECT_EQ(h.host().conduct(id).takenNames, 1);
    EXPECT_EQ(CountLines(h.UnreadConsoleTexts(), "error: FaultyPlugin registerCvar: \"companion_level\" belongs to VarnexCompanion; its "
                                  "default, limits, description and flags stay as they are"),
              1u)
        << Joined(h.UnreadConsoleTexts());
    // A plug-in's own settings are its own again when it is loaded again.
    ASSERT_TRUE(h.host().unloadPlugin("VarnexCompanion"));
    // Marks the output so far as read, so the "belongs to" count below sees only what the reload
    // wrote.
    h.SkipOutput();
    const auto again = h.host().loadPlugin(VARNEX_COMPANION_PATH);
    ASSERT_TRUE(again.has_value()) << Joined(h.UnreadConsoleTexts());
    // Registering its own setting again after unload is not taking a name, so no ownership line
    // appears and takenNames stays 0.
    EXPECT_EQ(CountLines(h.UnreadConsoleTexts(), "belongs to"), 0u) << Joined(h.UnreadConsoleTexts());
    EXPECT_EQ(h.host().conduct(*again).takenNames, 0);
}

// Regression: a plug-in calling the SDK from a worker thread corrupted the host's log queue.
TEST(HostRules, CallsFromAnotherThreadAreRefusedCountedAndReported) {
    HostCase h(FixturePath("Faulty_FOREIGN_THREAD_CALL.so"));
    ASSERT_TRUE(h.Load());
    const varnex::PluginId id = h.plugin();
    // The worker's calls happen while the game runs; half a second of game time gives it room to
    // make them before the unload below.
    h.host().startFreeplay();
    h.host().runFor(0.5);
    ASSERT_TRUE(h.host().unloadPlugin("FaultyPlugin")); // joins the worker
    // The total of 100 is the 50 log calls plus the 50 getCvar calls counted below.
    EXPECT_EQ(h.host().foreignThreadCalls(), 100);
    EXPECT_EQ(h.host().conduct(id).foreignThreadCalls, 100);
    // "from a worker thread" would appear only if a refused log call had still been written to the
    // console.
    EXPECT_EQ(CountLines(h.UnreadConsoleTexts(), "from a worker thread"), 0u) << "no refused call is carried out";
    // One line per plug-in and call, with the count of calls since the last report.
    std::size_t logCalls = 0;
    std::size_t getCvarCalls = 0;
    for (const std::string& line : h.UnreadConsoleTexts()) {
        // A line equal to the prefix adds 1. A line that goes on with " (N" adds N, since stoul
        // reads the leading digits and stops at the first non-digit, so reports that batch several
        // calls add up to the true total.
        const auto count = [&](const std::string& prefix) -> std::size_t {
            // rfind from position 0 can only match at the start, so this tests whether the line
            // starts with the prefix.
            if (line.rfind(prefix, 0) != 0) {
                return 0;
            }
            const std::string rest = line.substr(prefix.size());
            if (rest.empty()) {
                return 1;
            }
            EXPECT_EQ(rest.substr(0, 2), " (") << line;
            return static_cast<std::size_t>(std::stoul(rest.substr(2)));
        };
        logCalls += count("error: FaultyPlugin: log called from a thread other than the game thread; refused");
        getCvarCalls += count("error: FaultyPlugin: getCvar called from a thread other than the game thread; refused");
    }
    EXPECT_EQ(logCalls, 50u) << Joined(h.UnreadConsoleTexts());
    EXPECT_EQ(getCvarCalls, 50u) << Joined(h.UnreadConsoleTexts());
}

} // namespace
