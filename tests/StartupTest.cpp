// SPDX-License-Identifier: MIT
// Start-up and shut-down of the Aerilo plug-in: what onLoad hands the host and in which order,
// the cells it binds, the console/chat helper behind the randomizer notices, and what onUnload
// leaves alone.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../plugins/aerilo/AeriloPlugin.h"
#include "Fixtures.h"

namespace {

using testing_support::AeriloCase;
using testing_support::AeriloTest;

// The loaded plug-in's single instance, read through its own getPlugin, which creates nothing
// while the instance exists. Null when the library is not loaded.
const AeriloPlugin* LoadedInstance() {
    void* library = dlopen(AERILO_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return nullptr;
    }
    void* symbol = dlsym(library, "getPlugin");
    std::uintptr_t (*getPlugin)() = nullptr;
    if (symbol != nullptr) {
        std::memcpy(&getPlugin, &symbol, sizeof getPlugin);
    }
    const std::uintptr_t address = getPlugin != nullptr ? getPlugin() : 0;
    dlclose(library); // the host still holds the library open
    if (address == 0) {
        return nullptr;
    }
    return reinterpret_cast<const std::shared_ptr<AeriloPlugin>*>(address)->get();
}

} // namespace

// Pins the whole start-up conversation with the host: a handler attached to the wrong setting, a
// binding made before its handler (or after, for the random mode), a subscription made after the
// settings, a wrong default, limit or description, or a command out of place all show here.
TEST_F(AeriloTest, OnLoadRegistersEverythingInItsFixedOrder) {
    const std::vector<std::string> expected = {
        R"j(log "AeriloPlugin::onLoad")j",
        R"j(HookEvent "Function TAGame.Mutator_Freeplay_TA.Init")j",
        R"j(HookEvent "Function TAGame.GameEvent_Soccar_TA.Destroyed")j",
        R"j(registerCvar "aerilo_enabled" "0" "Enables/disable aerilo mode" true true 0 true 1 true)j",
        R"j(addOnValueChanged "aerilo_enabled")j",
        R"j(getCvar "aerilo_enabled")j",
        R"j(bindTo "aerilo_enabled" bool)j",
        R"j(registerCvar "aerilo_log_direction_change" "1" "Notify on direction change" true true 0 true 1 true)j",
        R"j(registerCvar "aerilo_log_gravity_change" "1" "Notify on direction change" true true 0 true 1 true)j",
        R"j(registerCvar "aerilo_auto_air_roll" "0" "Auto air roll amount" true true -100 true 100 true)j",
        R"j(bindTo "aerilo_auto_air_roll" int)j",
        R"j(registerCvar "aerilo_randomize_auto_air_roll_enabled" "0" "Enables/disable auto air roll randomization" true true 0 true 3 true)j",
        R"j(bindTo "aerilo_randomize_auto_air_roll_enabled" int)j",
        R"j(getCvar "aerilo_randomize_auto_air_roll_enabled")j",
        R"j(addOnValueChanged "aerilo_randomize_auto_air_roll_enabled")j",
        R"j(registerCvar "aerilo_randomize_auto_air_roll_after_input" "1" "Randomize Auto Air Roll After Manual Input" true true 0 true 1 true)j",
        R"j(registerCvar "aerilo_randomize_auto_air_roll_amount" "(0, 100)" "Random Auto Air Roll Amount" true true 0 true 100 true)j",
        R"j(registerCvar "aerilo_randomize_auto_air_roll_time" "(0, 60)" "Random Auto Air Roll Time" true true 0 true 600 true)j",
        R"j(registerNotifier "aerilo_do_randomize_auto_air_roll" "Randomize auto air roll within upper and lower" 4)j",
        R"j(registerCvar "aerilo_randomize_gravity_enabled" "0" "Enables/disable gravity randomization" true true 0 true 1 true)j",
        R"j(registerCvar "aerilo_randomize_gravity_amount" "(-650, 650)" "Random gravity range" true true -1000 true 1000 true)j",
        R"j(registerCvar "aerilo_randomize_gravity_time" "(0, 60)" "Random gravity time" true true 0 true 600 true)j",
        R"j(registerNotifier "aerilo_do_randomize_gravity" "Randomize gravity within upper and lower" 4)j",
    };
    EXPECT_EQ(UnreadCalls(), expected);
    EXPECT_EQ(UnreadConsoleTexts(), std::vector<std::string>{"AeriloPlugin::onLoad"});
    EXPECT_TRUE(UnreadChatTexts().empty());
}

// What the host holds after the load, as a user sees it with the console: catches a registration
// the host did not take (a name clash, a bad default) even when the call itself looked right.
TEST_F(AeriloTest, EverySettingStartsAtItsDefaultWithinItsLimits) {
    struct Expected {
        const char* name;
        const char* defaultValue;
        const char* description;
        float min;
        float max;
    };
    const Expected settings[] = {
        {"aerilo_enabled", "0", "Enables/disable aerilo mode", 0, 1},
        {"aerilo_log_direction_change", "1", "Notify on direction change", 0, 1},
        // The gravity notice switch shares the direction switch's help text.
        {"aerilo_log_gravity_change", "1", "Notify on direction change", 0, 1},
        {"aerilo_auto_air_roll", "0", "Auto air roll amount", -100, 100},
        {"aerilo_randomize_auto_air_roll_enabled", "0", "Enables/disable auto air roll randomization", 0, 3},
        {"aerilo_randomize_auto_air_roll_after_input", "1", "Randomize Auto Air Roll After Manual Input", 0, 1},
        {"aerilo_randomize_auto_air_roll_amount", "(0, 100)", "Random Auto Air Roll Amount", 0, 100},
        {"aerilo_randomize_auto_air_roll_time", "(0, 60)", "Random Auto Air Roll Time", 0, 600},
        {"aerilo_randomize_gravity_enabled", "0", "Enables/disable gravity randomization", 0, 1},
        {"aerilo_randomize_gravity_amount", "(-650, 650)", "Random gravity range", -1000, 1000},
        {"aerilo_randomize_gravity_time", "(0, 60)", "Random gravity time", 0, 600},
    };
    for (const Expected& want : settings) {
        SCOPED_TRACE(want.name);
        const auto info = host().setting(want.name);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->defaultValue, want.defaultValue);
        EXPECT_EQ(info->value, want.defaultValue);
        EXPECT_EQ(info->description, want.description);
        EXPECT_TRUE(info->hasMin);
        EXPECT_EQ(info->min, want.min);
        EXPECT_TRUE(info->hasMax);
        EXPECT_EQ(info->max, want.max);
        EXPECT_TRUE(info->searchable);
        EXPECT_TRUE(info->saveToConfig);
    }

    int found = 0;
    for (const auto& command : host().commands()) {
        if (command.name == "aerilo_do_randomize_auto_air_roll") {
            EXPECT_EQ(command.description, "Randomize auto air roll within upper and lower");
        } else if (command.name == "aerilo_do_randomize_gravity") {
            EXPECT_EQ(command.description, "Randomize gravity within upper and lower");
        } else {
            continue;
        }
        EXPECT_EQ(command.permissions, 4u) << command.name;
        ++found;
    }
    EXPECT_EQ(found, 2);
}

// The three cells exist, hold false/0/0 right after onLoad, are shared with the host's bindings
// and follow their settings; the tick state starts cleared.
TEST_F(AeriloTest, CellsAfterOnLoadAreFalseZeroZeroAndFollowTheirSettings) {
    const AeriloPlugin* plugin = LoadedInstance();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->enabled && plugin->autoAirRoll && plugin->randomAutoAirRollMode);
    EXPECT_FALSE(*plugin->enabled);
    EXPECT_EQ(*plugin->autoAirRoll, 0);
    EXPECT_EQ(*plugin->randomAutoAirRollMode, 0);
    // One share in the plug-in, one in the host's binding.
    EXPECT_EQ(plugin->enabled.use_count(), 2);
    EXPECT_EQ(plugin->autoAirRoll.use_count(), 2);
    EXPECT_EQ(plugin->randomAutoAirRollMode.use_count(), 2);
    EXPECT_FALSE(plugin->autoAirRollApplied);
    EXPECT_EQ(plugin->nextAutoAirRollRandomization, 0.0f);
    EXPECT_EQ(plugin->nextGravityRandomization, 0.0f);

    ASSERT_TRUE(RunScript("aerilo_enabled 1"));
    ASSERT_TRUE(RunScript("aerilo_auto_air_roll -42"));
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_enabled 3"));
    EXPECT_TRUE(*plugin->enabled);
    EXPECT_EQ(*plugin->autoAirRoll, -42);
    EXPECT_EQ(*plugin->randomAutoAirRollMode, 3);
}

// Both commands drop their argument list: the same seeded host gives the same output whether the
// command came with words after it or not. (One host at a time: a process holds one instance of
// the plug-in library.)
TEST(AeriloCommands, ArgumentsAfterACommandChangeNothing) {
    struct Outcome {
        std::vector<std::string> log;
        std::vector<std::string> chat;
        std::vector<std::string> journal;
        float gravity;
        std::string autoAirRoll;
    };
    const auto runInFreshHost = [](const std::string& line) {
        AeriloCase h;
        EXPECT_TRUE(h.Load());
        h.SkipOutput();
        EXPECT_TRUE(h.RunScript(line));
        h.host().runFor(1.0);
        return Outcome{h.UnreadConsoleTexts(), h.UnreadChatTexts(), h.UnreadCalls(), h.host().gravity(),
                       testing_support::SettingText(h.host(), "aerilo_auto_air_roll")};
    };
    const struct {
        const char* command;
        const char* firstLinePrefix;
    } cases[] = {
        {"aerilo_do_randomize_auto_air_roll", "Random Auto Air Roll:"},
        {"aerilo_do_randomize_gravity", "Randomizing gravity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome bare = runInFreshHost(c.command);
        const Outcome withArguments = runInFreshHost(std::string(c.command) + " 1 -2 \"three words\" 4.5");

        ASSERT_FALSE(bare.log.empty());
        EXPECT_EQ(bare.log.front().rfind(c.firstLinePrefix, 0), 0u) << bare.log.front();
        EXPECT_EQ(withArguments.log, bare.log);
        EXPECT_EQ(withArguments.chat, bare.chat);
        EXPECT_EQ(withArguments.journal, bare.journal);
        EXPECT_EQ(withArguments.gravity, bare.gravity);
        EXPECT_EQ(withArguments.autoAirRoll, bare.autoAirRoll);
    }
}

// The randomizer notices go through one helper: console first, then the chat box as "VX" only
// when its flag is on; with the flag off the chat box stays empty.
TEST_F(AeriloTest, NoticeReachesTheChatBoxOnlyWhenItsFlagIsOn) {
    const std::string notice = "Random Auto Air Roll:40 [right]";
    const struct {
        const char* label;
        const char* flag;
        std::vector<std::string> noticeCalls;
        std::vector<std::string> chat;
    } cases[] = {
        {"flag on", "1", {"log \"" + notice + "\"", "LogToChatbox \"" + notice + "\" \"VX\""}, {"VX: " + notice}},
        {"flag off", "0", {"log \"" + notice + "\""}, {}},
    };
    ASSERT_TRUE(RunScript("aerilo_randomize_auto_air_roll_amount 40"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(RunScript(std::string("aerilo_log_direction_change ") + c.flag));
        SkipOutput();
        ASSERT_TRUE(RunScript("aerilo_do_randomize_auto_air_roll"));

        std::vector<std::string> noticeCalls;
        for (const std::string& call : UnreadCalls()) {
            if (call.find(notice) != std::string::npos) {
                noticeCalls.push_back(call);
            }
        }
        EXPECT_EQ(noticeCalls, c.noticeCalls);
        ASSERT_FALSE(UnreadConsoleTexts().empty());
        EXPECT_EQ(UnreadConsoleTexts().front(), notice);
        EXPECT_EQ(UnreadChatTexts(), c.chat);
        host().runFor(1.0);
    }
}

// onUnload only logs. In particular it does not unsubscribe the input handler itself: removing
// the plug-in's callbacks is the host's job after onUnload returns.
TEST_F(AeriloTest, OnUnloadOnlyLogsAndLeavesTheInputSubscriptionToTheHost) {
    EnableInFreeplay();
    host().step(1); // the input handler is live
    SkipOutput();

    ASSERT_TRUE(host().unloadPlugin("AeriloPlugin"));

    EXPECT_EQ(UnreadConsoleTexts(), std::vector<std::string>{"AeriloPlugin::onUnload"});
    EXPECT_EQ(UnreadCalls(), std::vector<std::string>{R"(log "AeriloPlugin::onUnload")"});
    EXPECT_TRUE(UnreadCalls("UnhookEvent").empty());
    EXPECT_TRUE(UnreadChatTexts().empty());
    EXPECT_EQ(host().staleCalls(), 0);
}
