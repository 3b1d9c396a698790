// SPDX-License-Identifier: MIT
// The embedding API refuses what would crash a plug-in, repeats a run from its seed, runs
// several plug-ins on one input block in load order, gives every car its own held input, lets
// cars join and leave a running game at its end, ends a listener with its subscription, and
// records the events fired and the actions pending.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <memory>
#include <thread>

#include "Fixtures.h"

namespace {

using testing_support::AeriloCase;
using testing_support::AeriloTest;
using testing_support::CarRoll;
using testing_support::FixturePath;
using testing_support::HostCase;
using testing_support::Joined;

// Regression: fireEvent of the car input event handed its handlers a null block, and the plug-in crashed.
TEST_F(AeriloTest, FiringTheCarInputEventGivesTheHandlersARealBlock) {
    EnableInFreeplay();
    ASSERT_TRUE(RunScript("aerilo_auto_air_roll 30"));
    // With auto air roll set to 30, the handler writes roll 0.3 into the block it gets. Reading
    // 0.3 back from the player's car, with no console output, shows the fire ran the handler on a
    // block tied to a car.
    EXPECT_TRUE(host().fireEvent(varnex::kEventSetVehicleInput));
    EXPECT_FLOAT_EQ(CarRoll(host()), 0.3f) << "what the handler wrote is what the player's car got";
    EXPECT_EQ(Joined(UnreadConsoleTexts()), "");
}

TEST_F(AeriloTest, FiringTheCarInputEventWithoutAGameIsRefused) {
    ASSERT_TRUE(RunScript("aerilo_enabled 1"));
    host().fireEvent(varnex::kEventFreeplayInit); // subscribes the input handler with no game running
    // Discards what the enable and init lines printed, so the comparison below sees only what the
    // fire itself says.
    SkipOutput();
    // With no game event running there is no car, so the fire returns false and prints exactly one
    // error line rather than calling the handlers.
    EXPECT_FALSE(host().fireEvent(varnex::kEventSetVehicleInput));
    EXPECT_EQ(UnreadConsoleTexts(), (std::vector<std::string>{
                           "error: fireEvent \"Function TAGame.Car_TA.SetVehicleInput\": no game event runs, so there is "
                           "no car whose input it could carry; refused"}));
}

TEST(HostEmbedding, SpansAndCarCountsThatCannotBeRunAreRefused) {
    struct Case {
        const char* label;
        std::function<bool(varnex::Host&)> call;
        const char* error;
    };
    // Spans must be finite and from 0 to 604800 seconds, and infinity, -1 and NaN each fail that.
    // Car counts must be 1 to 64, and 1 << 30 prints as 1073741824.
    const Case cases[] = {
        {"infinite span", [](varnex::Host& host) { return host.runFor(std::numeric_limits<double>::infinity()); },
         "error: runFor: inf s is not a span of 0 to 604800 seconds; the clock did not move"},
        {"negative span", [](varnex::Host& host) { return host.runFor(-1.0); },
         "error: runFor: -1 s is not a span of 0 to 604800 seconds; the clock did not move"},
        {"NaN span", [](varnex::Host& host) { return host.runFor(std::nan("")); },
         "error: runFor: nan s is not a span of 0 to 604800 seconds; the clock did not move"},
        {"no cars", [](varnex::Host& host) { return host.startFreeplay(0); },
         "error: a game event needs 1 to 64 cars, not 0; nothing started"},
        {"too many cars", [](varnex::Host& host) { return host.startMatch(1 << 30); },
         "error: a game event needs 1 to 64 cars, not 1073741824; nothing started"},
    };
    // Each case gets its own HostCase, so one refusal cannot leave state behind for the next.
    for (const Case& c : cases) {
        HostCase h;
        EXPECT_FALSE(c.call(h.host())) << c.label;
        EXPECT_EQ(h.UnreadConsoleTexts(), std::vector<std::string>{c.error}) << c.label;
        // A refused call must leave the clock at frame 0 and start no game event.
        EXPECT_EQ(h.host().frame(), 0) << c.label;
        EXPECT_EQ(h.host().gameKind(), varnex::GameKind::None) << c.label;
    }
}

// Setting names are compared word by word with the last word overlapping: a name that differs
// from a setting's in any one byte, or is a byte shorter or longer, finds nothing.
TEST(HostEmbedding, ASettingIsFoundByItsExactNameOnly) {
    HostCase h;
    const std::string name = varnex::kGravitySetting;
    ASSERT_TRUE(h.host().setting(name).has_value());
    for (std::size_t at = 0; at < name.size(); ++at) {
        std::string other = name;
        // XOR with 0x20 flips one bit of one byte (for a letter, its case), so each pass yields a
        // name that differs from the real one at exactly that position.
        other[at] = static_cast<char>(other[at] ^ 0x20);
        EXPECT_FALSE(h.host().setting(other).has_value()) << other;
    }
    // Dropping, appending or prepending a byte, cutting to 7, 8 or 9 bytes, and the empty name
    // must each find nothing.
    for (const std::string& other : {name.substr(0, name.size() - 1), name + "_", std::string("_") + name,
                                     name.substr(0, 7), name.substr(0, 8), name.substr(0, 9), std::string()}) {
        EXPECT_FALSE(h.host().setting(other).has_value()) << "\"" << other << "\"";
    }
}

TEST(HostEmbedding, ClockCannotAdvanceFromInsideAPluginCallback) {
    HostCase h(FixturePath("ProbePlugin.so"));
    ASSERT_TRUE(h.Load());
    // The command steps the clock through the captured host. Run by the plug-in through
    // probe_exec, it executes inside a plug-in callback, so the step is refused.
    h.host().registerCommand("advance", "step one frame", [&h](const std::vector<std::string>&, const std::string&) {
        return h.host().step(1);
    });
    h.SkipOutput();
    h.Run("probe_exec advance"); // the plug-in's command runs; the step it asks for does not
    // The single error names the plug-in whose callback was running, and the frame stays at 0.
    EXPECT_EQ(h.UnreadConsoleTexts(), std::vector<std::string>{"error: the game clock cannot advance from inside a callback of ProbePlugin; refused"});
    EXPECT_EQ(h.host().frame(), 0);
    EXPECT_TRUE(h.RunScript("advance")) << "the host itself may";
    EXPECT_EQ(h.host().frame(), 1);
}

// A car input handler walks the cars while they run; one that made a car join or leave under it
// would be driven past the end.
TEST(HostEmbedding, NoCarJoinsOrLeavesFromInsideAPluginCallback) {
    HostCase h(FixturePath("ProbePlugin.so"));
    ASSERT_TRUE(h.Load());
    h.host().registerCommand("join", "a car joins", [&h](const std::vector<std::string>&, const std::string&) {
        return h.host().addCar();
    });
    h.host().registerCommand("part", "the last car leaves", [&h](const std::vector<std::string>&, const std::string&) {
        return h.host().removeLastCar();
    });
    // Two cars run, so a join and a leave would both be possible if they were not refused.
    ASSERT_TRUE(h.RunScript("freeplay 2"));
    h.SkipOutput();
    h.Run("probe_exec join");
    h.Run("probe_exec part");
    EXPECT_EQ(h.UnreadConsoleTexts(),
              (std::vector<std::string>{"error: addCar: no car can join or leave from inside a callback of ProbePlugin; refused",
                                        "error: removeLastCar: no car can join or leave from inside a callback of ProbePlugin; refused"}));
    // Both refusals left the count where it was.
    EXPECT_EQ(h.host().carCount(), 2);
    // From the host, join takes the count to 3 and the two parts take it back to 1.
    EXPECT_TRUE(h.RunScript("join; part; part")) << "the host itself may";
    EXPECT_EQ(h.host().carCount(), 1);
}

// Regression: the plug-in seeds rand() with the calendar time in onLoad, so a seeded run did not repeat.
TEST(HostEmbedding, CLibraryGeneratorFollowsTheSeedAfterOnLoad) {
    const auto drawsAfterLoad = [](std::uint64_t seed) {
        // Each call builds a fresh host with the given seed and draws three rand() values after
        // Load, which is after the plug-in's onLoad.
        AeriloCase h(varnex::HostOptions{seed});
        EXPECT_TRUE(h.Load());
        return std::vector<int>{std::rand(), std::rand(), std::rand()};
    };
    const auto first = drawsAfterLoad(11);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // another calendar second
    EXPECT_EQ(drawsAfterLoad(11), first);
    // A different seed must give different draws, so the draws come from the seed and not from a
    // fixed value.
    EXPECT_NE(drawsAfterLoad(12), first);
}

TEST(HostEmbedding, LaterPluginSeesWhatAnEarlierOneWroteInTheSameBlock) {
    AeriloCase h;
    ASSERT_TRUE(h.Load());
    ASSERT_TRUE(h.host().loadPlugin(FixturePath("PitchPlugin.so")).has_value()) << Joined(h.UnreadConsoleTexts());
    // Aerilo's auto air roll of -70 writes roll -0.7, and pitcher_copy_roll makes the fixture copy
    // roll into pitch. Pitch -0.7 shows the fixture ran on the block after Aerilo's write.
    ASSERT_TRUE(h.RunScript("pitcher_copy_roll 1; aerilo_enabled 1; aerilo_auto_air_roll -70"));
    h.host().startFreeplay();
    h.host().step(1);
    EXPECT_FLOAT_EQ(h.host().carInput(0).roll, -0.7f);
    EXPECT_FLOAT_EQ(h.host().carInput(0).pitch, -0.7f) << "the fixture, loaded second, ran after Aerilo";
    // The one stepped frame changed pitch, and it counts once as a frame whose input changed.
    EXPECT_EQ(h.host().stats().framesAxisChanged[varnex::kAxisPitch], 1);
    EXPECT_EQ(h.host().stats().framesInputChanged, 1);
}

// Each car holds another input; the fixture copies each car's roll into its pitch.
TEST(HostEmbedding, EveryCarGetsWhatItHoldsAfterTheHandlers) {
    HostCase h(FixturePath("PitchPlugin.so"));
    ASSERT_TRUE(h.Load());
    ASSERT_TRUE(h.RunScript("pitcher_copy_roll 1"));
    VehicleInputParams car0{};
    car0.roll = 0.25f;
    VehicleInputParams car1{};
    car1.roll = -1.0f;
    car1.steer = 0.5f;
    // Held input is set per car number before any game event runs. It applies once a car with that
    // number exists.
    ASSERT_TRUE(h.host().setHeldInput(0, car0));
    ASSERT_TRUE(h.host().setHeldInput(1, car1));
    // Car 2's held input is set through the console instead: roll 0.75 and throttle -1.
    ASSERT_TRUE(h.RunScript("input car 2 roll 0.75; input car 2 throttle -1")) << Joined(h.UnreadConsoleTexts());
    std::vector<varnex::CarFrame> seen;
    // The listener keeps the car list of the latest frame. The Subscription stays in scope so the
    // listener lasts through the steps.
    const varnex::Subscription listening = h.host().onFrame([&seen](const varnex::FrameInfo& frame) { seen = frame.cars; });
    ASSERT_TRUE(h.host().startFreeplay(3));
    h.host().step(2);

    struct Expected {
        float roll, steer, throttle;
    };
    const Expected expected[] = {{0.25f, 0.0f, 0.0f}, {-1.0f, 0.5f, 0.0f}, {0.75f, 0.0f, -1.0f}};
    ASSERT_EQ(seen.size(), 3u);
    for (int car = 0; car < 3; ++car) {
        const Expected& e = expected[car];
        const VehicleInputParams got = h.host().carInput(car);
        // For every car, pitch equals roll because the fixture's handler copied it. Steer and
        // throttle pass through as held.
        EXPECT_EQ((std::vector<float>{got.roll, got.pitch, got.steer, got.throttle}),
                  (std::vector<float>{e.roll, e.roll, e.steer, e.throttle}))
            << "car " << car;
        EXPECT_EQ(h.host().heldInput(car).roll, e.roll) << "car " << car;
        EXPECT_EQ(h.host().heldInput(car).pitch, 0.0f) << "the handler changed what the car got, not what it holds";
        const varnex::CarFrame& frame = seen[static_cast<std::size_t>(car)];
        // The frame reports both the held input, whose roll is unchanged, and the input the car
        // got after the handler, whose roll and pitch are both the held roll.
        EXPECT_EQ((std::vector<float>{frame.held.roll, frame.got.roll, frame.got.pitch}),
                  (std::vector<float>{e.roll, e.roll, e.roll}))
            << "car " << car;
    }
    EXPECT_EQ(h.host().playerInput().roll, 0.25f) << "car 0 is the player's";

    // Releasing car 2 clears its held input. Cars 0 and 1 keep theirs into the match started next.
    ASSERT_TRUE(h.RunScript("input car 2 release"));
    ASSERT_TRUE(h.host().startMatch(3));
    h.host().step(1);
    EXPECT_EQ(h.host().carInput(1).roll, -1.0f) << "held input lasts into the next game event";
    EXPECT_EQ(h.host().carInput(2).throttle, 0.0f) << "released";
    EXPECT_EQ(h.host().carInput(2).roll, 0.0f);
}

TEST(HostEmbedding, ACarNumberOutsideTheGameIsRefused) {
    HostCase h;
    VehicleInputParams input{};
    input.roll = 1.0f;
    // -1, kMaxCars (one past 63) and INT_MIN are each refused with the same message. Reading held
    // input for those numbers still gives roll 0.
    for (const int car : {-1, varnex::kMaxCars, std::numeric_limits<int>::min()}) {
        // Output is cleared on each pass, so every refusal is checked on its own.
        h.SkipOutput();
        EXPECT_FALSE(h.host().setHeldInput(car, input)) << car;
        EXPECT_EQ(h.UnreadConsoleTexts(), std::vector<std::string>{"error: setHeldInput: car " + std::to_string(car) +
                                                    " is not a car number from 0 to 63; nothing changed"});
        EXPECT_EQ(h.host().heldInput(car).roll, 0.0f) << car;
    }
    EXPECT_TRUE(h.host().setHeldInput(varnex::kMaxCars - 1, input)) << "the last car a game event can have";
    EXPECT_EQ(h.host().heldInput(varnex::kMaxCars - 1).roll, 1.0f);
    // Setting car 63 left car 0 untouched.
    EXPECT_EQ(h.host().heldInput(0).roll, 0.0f);
}

// Cars join at the end and leave from it; what cannot be done is refused with one error line
// and leaves the cars as they were.
TEST(HostEmbedding, CarsJoinAndLeaveARunningGameOnlyAtTheEnd) {
    HostCase h;
    struct Refusal {
        const char* setup; // a console script run first
        bool add;          // addCar, else removeLastCar
        int cars;          // the car count before and after
        std::string error;
    };
    // The refusals run in order on one host. "leave" ensures no game event runs, "freeplay 1"
    // leaves only the player's car, and "match 64" sits at the limit.
    const std::vector<Refusal> refusals = {
        {"leave", true, 0, "error: addCar: no game event runs; nothing changed"},
        {"leave", false, 0, "error: removeLastCar: no game event runs; nothing changed"},
        {"freeplay 1", false, 1, "error: removeLastCar: car 0 is the player's and stays; nothing changed"},
        {"match 64", true, 64, "error: addCar: the game event has 64 cars, the most it can have; nothing changed"},
    };
    for (const Refusal& r : refusals) {
        ASSERT_TRUE(h.RunScript(r.setup));
        h.SkipOutput();
        // Each refusal must return false, print its single line and keep the car count it started
        // with.
        EXPECT_FALSE(r.add ? h.host().addCar() : h.host().removeLastCar()) << r.setup;
        EXPECT_EQ(h.UnreadConsoleTexts(), std::vector<std::string>{r.error});
        EXPECT_EQ(h.host().carCount(), r.cars) << r.setup;
    }

    ASSERT_TRUE(h.RunScript("freeplay 2"));
    std::vector<varnex::CarFrame> seen;
    const varnex::Subscription listening = h.host().onFrame([&seen](const varnex::FrameInfo& frame) { seen = frame.cars; });
    VehicleInputParams held{};
    held.yaw = -0.5f;
    ASSERT_TRUE(h.host().setHeldInput(2, held));
    // Car 2's held yaw was set before the car existed. The car that joins takes the next number at
    // the end, 2, and drives with it.
    ASSERT_TRUE(h.host().addCar());
    EXPECT_EQ(h.host().carCount(), 3);
    h.host().step(1);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].got.yaw, -0.5f) << "the car that joined drives with what its number holds";
    EXPECT_EQ(h.host().carInput(2).yaw, -0.5f);
    // Two removals take the count from 3 back to 1, leaving from the end: first car 2, then car 1.
    ASSERT_TRUE(h.host().removeLastCar());
    ASSERT_TRUE(h.host().removeLastCar());
    EXPECT_EQ(h.host().carCount(), 1);
    h.host().step(1);
    EXPECT_EQ(seen.size(), 1u) << "the frame after they left shows car 0 alone";
    EXPECT_EQ(h.host().gameKind(), varnex::GameKind::Freeplay) << "the game event goes on";
}

// One way to hear from the host, with what makes it speak: the fixture logs, chats and calls the SDK.
struct ListenerKind {
    const char* label;
    // listen registers a listener of one kind that increments the given counter, and returns its
    // Subscription. The counter must outlive the listener.
    std::function<varnex::Subscription(varnex::Host&, int&)> listen;
};

const ListenerKind kListenerKinds[] = {
    {"frame", [](varnex::Host& host, int& calls) { return host.onFrame([&calls](const varnex::FrameInfo&) { ++calls; }); }},
    {"console line",
     [](varnex::Host& host, int& calls) { return host.onConsoleLine([&calls](const varnex::LogLine&) { ++calls; }); }},
    {"chat line",
     [](varnex::Host& host, int& calls) { return host.onChatLine([&calls](const varnex::ChatLine&) { ++calls; }); }},
    {"journal entry",
     [](varnex::Host& host, int& calls) { return host.onJournalEntry([&calls](const varnex::JournalEntry&) { ++calls; }); }},
};

// pitcher_say and one stepped frame are expected to produce at least one event of each listened
// kind.
void SpeakOnce(HostCase& h) {
    ASSERT_TRUE(h.RunScript("pitcher_say hello"));
    ASSERT_TRUE(h.host().step(1));
}

TEST(HostEmbedding, AListenerGoesWithItsSubscription) {
    for (const ListenerKind& kind : kListenerKinds) {
        HostCase h(FixturePath("PitchPlugin.so"));
        ASSERT_TRUE(h.Load());
        int kept = 0;
        int dropped = 0;
        int moved = 0;
        // keep lasts the whole pass, drop ends with the inner block, and move's subscription is
        // handed to target.
        const varnex::Subscription keep = kind.listen(h.host(), kept);
        varnex::Subscription target;
        {
            varnex::Subscription drop = kind.listen(h.host(), dropped);
            varnex::Subscription move = kind.listen(h.host(), moved);
            EXPECT_TRUE(drop.active()) << kind.label;
            SpeakOnce(h);
            ASSERT_GT(kept, 0) << kind.label;
            // Listeners registered together hear the same events, so each counter matches kept
            // until its subscription changes.
            EXPECT_EQ(dropped, kept) << kind.label;
            // Moving hands the listener to target. The listener stays registered, and the
            // moved-from Subscription reports inactive.
            target = std::move(move);
            EXPECT_FALSE(move.active()) << kind.label << ": moved from"; // NOLINT(bugprone-use-after-move)
        }
        const int before = kept;
        SpeakOnce(h);
        EXPECT_GT(kept, before) << kind.label;
        EXPECT_EQ(dropped, before) << kind.label << ": its subscription went, and so did it";
        EXPECT_EQ(moved, kept) << kind.label << ": the subscription moved, the listener stayed";
        // cancel removes the listener at once, without waiting for target to be destroyed.
        target.cancel();
        EXPECT_FALSE(target.active()) << kind.label;
        const int keptBefore = kept;
        const int movedBefore = moved;
        SpeakOnce(h);
        EXPECT_GT(kept, keptBefore) << kind.label;
        EXPECT_EQ(moved, movedBefore) << kind.label << ": cancelled";
    }
}

TEST(HostEmbedding, AListenerMayDropItsOwnSubscriptionWhileItIsCalled) {
    HostCase h;
    int selfCalls = 0;
    int otherCalls = 0;
    varnex::Subscription self;
    // The listener captures self by reference and overwrites it from inside its own call. The host
    // must survive the removal and still call the listener registered after it.
    self = h.host().onFrame([&](const varnex::FrameInfo&) {
        ++selfCalls;
        self = varnex::Subscription(); // removes the listener that runs now
    });
    const varnex::Subscription other = h.host().onFrame([&otherCalls](const varnex::FrameInfo&) { ++otherCalls; });
    h.host().step(3);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(otherCalls, 3) << "the listener after it was called on every frame";
    EXPECT_FALSE(self.active());
}

TEST(HostEmbedding, DestroyingTheHostBeforeASubscriptionIsHarmless) {
    for (const ListenerKind& kind : kListenerKinds) {
        int calls = 0;
        varnex::Subscription outliving;
        varnex::Subscription detached;
        {
            HostCase h(FixturePath("PitchPlugin.so"));
            ASSERT_TRUE(h.Load());
            // All three subscriptions outlive the host. The second one is detached at once, so its
            // temporary Subscription is destroyed right away.
            outliving = kind.listen(h.host(), calls);
            kind.listen(h.host(), calls).detach();
            detached = kind.listen(h.host(), calls);
            SpeakOnce(h);
            EXPECT_GT(calls, 0) << kind.label;
        }
        // outliving reports inactive because its host is gone, not because it was cancelled.
        EXPECT_FALSE(outliving.active()) << kind.label << ": the host went";
        outliving.cancel(); // harmless, as the destructors that follow are
        varnex::Subscription moved = std::move(detached);
        EXPECT_FALSE(moved.active()) << kind.label;
    }
}

TEST(HostEmbedding, EventsFiredAreRecordedWithTheSubscribersCalled) {
    HostCase h(FixturePath("PitchPlugin.so"));
    ASSERT_TRUE(h.Load());
    const varnex::PluginId pitch = h.plugin();
    ASSERT_TRUE(h.host().startFreeplay(2));
    // This first frame runs with recording off, so nothing is recorded for it.
    h.host().step(1);
    EXPECT_TRUE(h.host().firedEvents().empty()) << "off until switched on";

    h.host().setEventRecording(true);
    // Restarting freeplay at frame 1 destroys the running game event and inits the new one, both
    // recorded with car -1 and no plug-in called. The step to frame 2 records one input event for
    // each of the two cars, each calling the fixture.
    ASSERT_TRUE(h.host().startFreeplay(2));
    h.host().step(1);
    // Recording goes off before the next step and the custom fire, so neither appears in the list.
    h.host().setEventRecording(false);
    h.host().step(1);
    h.host().fireEvent("Custom.Event");

    struct Seen {
        std::int64_t frame;
        std::string name;
        int car;
        std::vector<varnex::PluginId> called;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const varnex::FiredEvent& event : h.host().firedEvents()) {
        seen.push_back(Seen{event.frame, event.name, event.car, event.called});
    }
    const std::vector<Seen> expected = {
        {1, varnex::kEventGameEventDestroyed, -1, {}},
        {1, varnex::kEventFreeplayInit, -1, {}},
        {2, varnex::kEventSetVehicleInput, 0, {pitch}},
        {2, varnex::kEventSetVehicleInput, 1, {pitch}},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(seen[i] == expected[i]) << i << ": " << seen[i].name << " car " << seen[i].car << " frame "
                                            << seen[i].frame << " called " << seen[i].called.size();
    }
    h.host().clearFiredEvents();
    EXPECT_TRUE(h.host().firedEvents().empty());
}

TEST(HostEmbedding, PendingActionsNameTheirOwnerAndDueTimeInTheOrderTheyRun) {
    HostCase h(FixturePath("ProbePlugin.so"));
    ASSERT_TRUE(h.Load());
    const varnex::PluginId probe = h.plugin();
    // Twelve frames bring the clock to 0.1 s, the scheduledAt expected for every action below.
    h.host().step(12);
    ASSERT_TRUE(h.RunScript("probe_timeout late 2; probe_timeout soon 0.5; probe_timeout also 0.5"));
    const std::vector<varnex::PendingAction> pending = h.host().scheduledActions();
    ASSERT_EQ(pending.size(), 3u);
    // A due time is scheduledAt plus the delay: 0.1 + 0.5 = 0.6 twice, and 0.1 + 2 = 2.1. The list
    // is sorted by due time, and equal ones stay in the order scheduled.
    const double dues[] = {0.6, 0.6, 2.1};
    for (std::size_t i = 0; i < pending.size(); ++i) {
        EXPECT_EQ(pending[i].owner, probe) << i;
        EXPECT_EQ(pending[i].ownerName, "ProbePlugin") << i;
        EXPECT_NEAR(pending[i].due, dues[i], 1e-6) << i;
        EXPECT_DOUBLE_EQ(pending[i].scheduledAt, 0.1) << i;
    }
    h.SkipOutput();
    // Half a second brings the clock to 0.6 s, which runs both 0.5 s timeouts in list order. The 2
    // s one stays pending.
    h.host().runFor(0.5);
    EXPECT_EQ(h.UnreadConsoleTexts(), (std::vector<std::string>{"timeout soon", "timeout also"})) << "the order the list gave";
    ASSERT_EQ(h.host().scheduledActions().size(), 1u);
    // Unloading the owning plug-in drops its pending actions with it.
    EXPECT_TRUE(h.host().unloadPlugin("ProbePlugin"));
    EXPECT_TRUE(h.host().scheduledActions().empty());
}

// Each action's dueFrame is the frame it really runs in, for delays on and between frames (the
// float 0.05f is a hair above 0.05 s), and a test can run one now or drop it; neither from inside
// a plug-in's callback, which runningCallback names.
TEST(HostEmbedding, PendingActionsRunOnTheirDueFrameOrNowOrNeverAsAsked) {
    HostCase h(FixturePath("ProbePlugin.so"));
    ASSERT_TRUE(h.Load());
    // Five frames are stepped, so every action below is scheduled at frame 5.
    h.host().step(5);
    const char* delays[] = {"0", "0.0083", "0.05", "0.5", "1", "1.004", "2.33"};
    for (const char* delay : delays) {
        // Each timeout's message is its delay text, so its console line tells which delay ran.
        ASSERT_TRUE(h.RunScript(std::string("probe_timeout ") + delay + " " + delay));
    }
    // A zero delay runs on frame 6, the next frame.
    EXPECT_EQ(h.host().scheduledActions().front().dueFrame, 6) << "no delay: the next frame";
    h.SkipOutput();
    // Listed in the order they run, which is the order of the delays.
    const std::vector<varnex::PendingAction> pending = h.host().scheduledActions();
    ASSERT_EQ(pending.size(), std::size(delays));
    std::set<std::uint64_t> numbers;
    for (const varnex::PendingAction& action : pending) {
        EXPECT_EQ(action.scheduledFrame, 5);
        numbers.insert(action.number);
    }
    EXPECT_EQ(numbers.size(), pending.size()) << "each has a number of its own";
    // Three seconds cover the longest delay, 2.33 s. Each printed line must carry the frame the
    // list gave as dueFrame beforehand.
    ASSERT_TRUE(h.host().runFor(3));
    const std::vector<varnex::test::RecordedLogLine> lines = h.UnreadConsoleRecords();
    ASSERT_EQ(lines.size(), pending.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, std::string("timeout ") + delays[i]);
        EXPECT_EQ(lines[i].frame, pending[i].dueFrame) << delays[i];
    }

    ASSERT_TRUE(h.RunScript("probe_timeout first 1; probe_timeout second 2"));
    // first is the number of the 1 s timeout, which sorts ahead of the 2 s one.
    const std::uint64_t first = h.host().scheduledActions().at(0).number;
    h.host().registerCommand("run_first", "", [&](const std::vector<std::string>&, const std::string&) {
        // Inside probe_exec, runningCallback names ProbePlugin and its command, and runActionNow
        // from there is refused.
        const varnex::RunningCallback running = h.host().runningCallback();
        h.host().log(std::string(running.plugin) + " / " + std::string(running.callback));
        return h.host().runActionNow(first);
    });
    h.SkipOutput();
    h.host().execute("probe_exec run_first", "test"); // what the plug-in's own line gave is its business
    EXPECT_TRUE(h.NextConsoleLineIs("ProbePlugin / command probe_exec"));
    EXPECT_TRUE(h.NextErrorMatches("a pending action cannot be run from inside a callback of ProbePlugin; refused"));
    EXPECT_EQ(h.host().scheduledActions().size(), 2u) << "nothing ran";
    EXPECT_EQ(h.host().runningCallback().plugin, "") << "only the host runs now";
    h.SkipOutput();
    // Run straight from the host, no callback is running, so both names print empty as " / ", and
    // the action runs at once.
    ASSERT_TRUE(h.host().execute("run_first", "test"));
    EXPECT_EQ(h.UnreadConsoleTexts(), (std::vector<std::string>{" / ", "timeout first"}));
    ASSERT_EQ(h.host().scheduledActions().size(), 1u);
    // Cancelling the last action by its number leaves the plug-in's registrations with no pending
    // actions.
    EXPECT_TRUE(h.host().cancelAction(h.host().scheduledActions()[0].number));
    EXPECT_TRUE(h.host().scheduledActions().empty());
    EXPECT_EQ(h.host().registrations(h.plugin()).pendingActions, 0u);
}

// A program built before the listener registrations returned a Subscription calls their first
// form, which the library keeps under the older version node; its listener stays for the life of
// the host, as it did.
TEST(HostEmbedding, TheFirstFormOfAListenerRegistrationStillWorks) {
    using OldOnConsoleLine = void (*)(varnex::Host*, std::function<void(const varnex::LogLine&)>*);
    // The same symbol is looked up under two version nodes. Both must exist and resolve to
    // different functions.
    void* old = dlvsym(RTLD_DEFAULT, "_ZN6varnex4Host13onConsoleLineESt8functionIFvRKNS_7LogLineEEE", "VARNEX_HOST_1");
    void* current = dlvsym(RTLD_DEFAULT, "_ZN6varnex4Host13onConsoleLineESt8functionIFvRKNS_7LogLineEEE", "VARNEX_HOST_1.1");
    ASSERT_NE(old, nullptr) << dlerror();
    ASSERT_NE(current, nullptr) << dlerror();
    EXPECT_NE(old, current);
    std::vector<std::string> lines;
    {
        HostCase h;
        std::function<void(const varnex::LogLine&)> listener = [&lines](const varnex::LogLine& line) {
            lines.push_back(line.text);
        };
        // The first form takes the host and a pointer to the listener and returns nothing, so
        // there is no Subscription that could end the listener.
        reinterpret_cast<OldOnConsoleLine>(old)(&h.host(), &listener);
        h.host().log("first");
        h.host().log("second");
    }
    // Both lines logged while the host lived reached the listener, in order.
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
}

} // namespace
