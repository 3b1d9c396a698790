// SPDX-License-Identifier: MIT
// Activation: freeplay start, the end of a game event and the "aerilo_enabled" switch decide
// whether the input handler is subscribed, and announce it in the chat box.
#include <functional>
#include <string>
#include <vector>

#include "Fixtures.h"

namespace {

using testing_support::AeriloCase;
using testing_support::CarRoll;
using testing_support::HoldRoll;

const std::string kFreeplayLoadLine = "AeriloPlugin::OnFreeplayLoad eventName:Function TAGame.Mutator_Freeplay_TA.Init";
const std::string kFreeplayDestroyLine =
    "AeriloPlugin::OnFreeplayDestroy eventName:Function TAGame.GameEvent_Soccar_TA.Destroyed";
const std::string kHookCall = R"(HookEventWithCaller "Function TAGame.Car_TA.SetVehicleInput" CarWrapper)";
const std::string kUnhookCall = R"(UnhookEvent "Function TAGame.Car_TA.SetVehicleInput")";

// The plug-in's requests to subscribe or unsubscribe the input handler, in order.
std::vector<std::string> SubscriptionCalls(const AeriloCase& h) {
    std::vector<std::string> calls;
    for (const std::string& call : h.UnreadCalls()) {
        if (call.rfind("HookEventWithCaller", 0) == 0 || call.rfind("UnhookEvent", 0) == 0) {
            calls.push_back(call);
        }
    }
    return calls;
}

// One frame after the trigger, with a game running (a match when none does). Held roll 0 and
// "aerilo_auto_air_roll" 50: the car gets 0.5 only from a live, enabled handler in freeplay; a
// handler still subscribed anywhere else would write one of its guard lines.
struct TickSeen {
    float roll;
    std::vector<std::string> log;
};

TickSeen ProbeOneTick(AeriloCase& h) {
    if (h.host().gameKind() == varnex::GameKind::None) {
        h.host().startMatch();
    }
    h.SkipOutput();
    h.host().step(1);
    return {CarRoll(h.host()), h.UnreadConsoleTexts()};
}

} // namespace

TEST(AeriloActivation, EachTriggerAnnouncesAndSubscribesAsItsStateDemands) {
    using Step = std::function<void(AeriloCase&)>;
    const auto enable = [](AeriloCase& h) { ASSERT_TRUE(h.RunScript("aerilo_enabled 1")); };
    const auto disable = [](AeriloCase& h) { ASSERT_TRUE(h.RunScript("aerilo_enabled 0")); };
    const auto freeplay = [](AeriloCase& h) { h.host().startFreeplay(); };
    const auto match = [](AeriloCase& h) { h.host().startMatch(); };
    const auto endGame = [](AeriloCase& h) { h.host().endGame(); };
    const auto nothing = [](AeriloCase&) {};
    const auto enabledInFreeplay = [](AeriloCase& h) {
        ASSERT_TRUE(h.RunScript("aerilo_enabled 1"));
        h.host().startFreeplay();
    };
    const auto enabledInMatch = [](AeriloCase& h) {
        ASSERT_TRUE(h.RunScript("aerilo_enabled 1"));
        h.host().startMatch();
    };

    struct Case {
        const char* label;
        Step setup;
        Step trigger;
        std::vector<std::string> log;
        std::vector<std::string> chat;
        std::vector<std::string> subscriptionCalls;
        std::vector<std::string> freeplayQueries;
        float rollAfter;
        std::vector<std::string> tickLog;
    };
    const Case cases[] = {
        {"freeplay starts while enabled", enable, freeplay,
         {kFreeplayLoadLine, "AeriloPlugin::Hook"}, {"VARNEX: Aerilo Plugin ON"}, {kHookCall}, {}, 0.5f, {}},
        {"freeplay starts while disabled", nothing, freeplay, {kFreeplayLoadLine}, {}, {}, {}, 0.0f, {}},
        {"game event destroyed while subscribed", enabledInFreeplay, endGame,
         {kFreeplayDestroyLine, "AeriloPlugin::Unhook"}, {}, {kUnhookCall}, {}, 0.0f, {}},
        {"game event destroyed with nothing subscribed", match, endGame,
         {kFreeplayDestroyLine, "AeriloPlugin::Unhook"}, {}, {kUnhookCall}, {}, 0.0f, {}},
        {"switched on in freeplay", freeplay, enable,
         {"AeriloPlugin::OnEnabledChanged oldValue:0 current:1", "AeriloPlugin::Hook"},
         {"VARNEX: Aerilo Plugin Enabled"}, {kHookCall}, {"IsInFreeplay -> true"}, 0.5f, {}},
        {"switched on in a match", match, enable,
         {"AeriloPlugin::OnEnabledChanged oldValue:0 current:1", "AeriloPlugin::Unhook"},
         {"VARNEX: Aerilo Plugin OFF"}, {kUnhookCall}, {"IsInFreeplay -> false"}, 0.0f, {}},
        {"switched on with no game", nothing, enable,
         {"AeriloPlugin::OnEnabledChanged oldValue:0 current:1", "AeriloPlugin::Unhook"},
         {"VARNEX: Aerilo Plugin OFF"}, {kUnhookCall}, {"IsInFreeplay -> false"}, 0.0f, {}},
        {"switched off in freeplay", enabledInFreeplay, disable,
         {"AeriloPlugin::OnEnabledChanged oldValue:1 current:0", "AeriloPlugin::Unhook"},
         {"VARNEX: Aerilo Plugin OFF"}, {kUnhookCall}, {}, 0.0f, {}},
        {"switched off in a match", enabledInMatch, disable,
         {"AeriloPlugin::OnEnabledChanged oldValue:1 current:0", "AeriloPlugin::Unhook"},
         {"VARNEX: Aerilo Plugin OFF"}, {kUnhookCall}, {}, 0.0f, {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AeriloCase h;
        ASSERT_TRUE(h.Load());
        ASSERT_TRUE(h.RunScript("aerilo_auto_air_roll 50"));
        HoldRoll(h.host(), 0.0f);
        c.setup(h);
        h.SkipOutput();

        c.trigger(h);

        EXPECT_EQ(h.UnreadConsoleTexts(), c.log);
        EXPECT_EQ(h.UnreadChatTexts(), c.chat);
        EXPECT_EQ(SubscriptionCalls(h), c.subscriptionCalls);
        EXPECT_EQ(h.UnreadCalls("IsInFreeplay"), c.freeplayQueries);
        const TickSeen tick = ProbeOneTick(h);
        EXPECT_EQ(testing_support::BitsOf(tick.roll), testing_support::BitsOf(c.rollAfter)) << tick.roll;
        EXPECT_EQ(tick.log, c.tickLog);
    }
}

// Switched on outside freeplay, the plug-in stays off until freeplay starts, and then turns on.
TEST(AeriloActivation, SwitchedOnOutsideFreeplayTurnsOnAtTheNextFreeplayStart) {
    AeriloCase h;
    ASSERT_TRUE(h.Load());
    ASSERT_TRUE(h.RunScript("aerilo_auto_air_roll 50"));
    h.host().startMatch();
    ASSERT_TRUE(h.RunScript("aerilo_enabled 1"));
    h.host().step(1);
    EXPECT_EQ(CarRoll(h.host()), 0.0f);

    h.SkipOutput();
    h.host().startFreeplay(); // ends the match first
    EXPECT_EQ(h.UnreadConsoleTexts(), (std::vector<std::string>{kFreeplayDestroyLine, "AeriloPlugin::Unhook", kFreeplayLoadLine,
                                                  "AeriloPlugin::Hook"}));
    EXPECT_EQ(h.UnreadChatTexts(), std::vector<std::string>{"VARNEX: Aerilo Plugin ON"});
    h.host().step(1);
    EXPECT_EQ(CarRoll(h.host()), 0.5f);
}

// A saved "aerilo_enabled 1" and a game already in freeplay when the plug-in loads: onLoad neither
// asks about freeplay nor subscribes, so nothing is injected until freeplay starts again.
TEST(AeriloActivation, LoadingDuringFreeplaySubscribesNothing) {
    AeriloCase h;
    h.host().startFreeplay();
    h.host().setPendingValue("aerilo_enabled", "1", "saved settings");
    h.host().setPendingValue("aerilo_auto_air_roll", "50", "saved settings");
    ASSERT_TRUE(h.Load());
    ASSERT_TRUE(h.SettingIs("aerilo_enabled", "1"));

    EXPECT_TRUE(SubscriptionCalls(h).empty());
    EXPECT_TRUE(h.UnreadCalls("IsInFreeplay").empty());
    h.SkipOutput();
    h.host().step(3);
    EXPECT_EQ(CarRoll(h.host()), 0.0f);
    EXPECT_TRUE(h.UnreadConsoleTexts().empty()); // no guard line either: no handler ran

    h.host().startFreeplay();
    h.host().step(1);
    EXPECT_EQ(CarRoll(h.host()), 0.5f);
}
