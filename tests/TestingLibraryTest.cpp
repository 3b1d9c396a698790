// SPDX-License-Identifier: MIT
// The plug-in authors' fixture (varnex/testing.h) on the pitch fixture plug-in: its scripts,
// cursors, unread texts, journaled calls and frame records, a PluginCase per case, and that
// each of its assertions fails when it should.
#include <gtest/gtest-spi.h>

#include <functional>
#include <string>
#include <vector>

#include "varnex/testing.h"

namespace {

using varnex::test::PluginCase;
using varnex::test::PluginTest;
using Texts = std::vector<std::string>;

// Built with no path, so the fixture loads the pitch plug-in that this file tests.
class PitchTest : public PluginTest {};

TEST_F(PitchTest, AScriptDrivesTheGameAndEachCarGetsItsOwnInput) {
    // Lines split on a newline or ';'. With copying on, each car's pitch follows its roll: car 0
    // gets 1 from roll 1, car 1 gets 0 because it holds nothing, car 2 gets -0.5.
    ASSERT_TRUE(RunScript("pitcher_copy_roll 1\nfreeplay 3; input roll 1; input car 2 roll -0.5; wait 0.5"));
    EXPECT_EQ(host().frame(), 60);
    VehicleInputParams player{};
    player.roll = 1.0f;
    player.pitch = 1.0f;
    EXPECT_TRUE(CarGotOnFrame(0, 60, player));
    EXPECT_TRUE(CarAxisOnFrame(1, 60, varnex::kAxisPitch, 0.0f)) << "car 1 holds nothing";
    EXPECT_TRUE(CarAxisOnFrame(2, 60, varnex::kAxisPitch, -0.5f));
    EXPECT_TRUE(CarAxisOnFrame(2, 1, varnex::kAxisRoll, -0.5f)) << "from the first frame on";
    EXPECT_FALSE(CarOnFrame(3, 60).has_value()) << "a car that is not in the game";
    // Records exist only for cars in the game and for frames already run. Frame 60 is the last one
    // here.
    EXPECT_FALSE(CarOnFrame(0, 61).has_value()) << "a frame not run yet";
    ASSERT_TRUE(CarOnFrame(2, 60).has_value());
    EXPECT_FLOAT_EQ(CarOnFrame(2, 60)->held.roll, -0.5f);
}

TEST_F(PitchTest, TheCursorsReadChatAndConsoleInOrder) {
    ASSERT_TRUE(RunScript("pitcher_say hello; pitcher_say big world"));
    EXPECT_TRUE(NextChatLineIs("PITCHER", "hello"));
    EXPECT_TRUE(NextChatLineMatches("PITCH.*", "big w[a-z]+"));
    EXPECT_TRUE(NothingMoreSaid());
    EXPECT_TRUE(NextConsoleLineIs("pitcher says: hello"));
    EXPECT_TRUE(NextConsoleLineMatches("pitcher says: big .*"));
    EXPECT_TRUE(NothingMoreLogged());

    // The error from a direct execute goes to the console, after the two lines already read, so
    // NextErrorMatches reads it next.
    EXPECT_FALSE(host().execute("freeplay 0", "test"));
    EXPECT_TRUE(NextErrorMatches("freeplay: CARS must be .* not \"0\""));
    ASSERT_TRUE(RunScript("pitcher_say again"));
    // SkipOutput moves both cursors to the end, so "again" is read as passed.
    SkipOutput();
    EXPECT_TRUE(NothingMoreSaid());
    EXPECT_TRUE(NothingMoreLogged());
    EXPECT_FALSE(NextChatLine().has_value());
}

TEST_F(PitchTest, UnreadTextsAreWhatFollowsTheCursorsAndMoveNone) {
    ASSERT_TRUE(RunScript("pitcher_say hello; pitcher_say big world"));
    EXPECT_FALSE(host().execute("freeplay 0", "test"));
    // Chat texts are the sender, a colon and the text. Console texts include the error line,
    // prefixed with "error:" and the origin given to execute.
    EXPECT_EQ(UnreadChatTexts(), (Texts{"PITCHER: hello", "PITCHER: big world"}));
    const Texts console = {"pitcher says: hello", "pitcher says: big world",
                           "error: test: freeplay: CARS must be a whole number from 1 to 64, not \"0\""};
    EXPECT_EQ(UnreadConsoleTexts(), console) << "error lines too";
    EXPECT_EQ(UnreadConsoleTexts(), console) << "reading moved nothing";
    EXPECT_TRUE(NextChatLineIs("PITCHER", "hello"));
    EXPECT_TRUE(NextConsoleLineIs("pitcher says: hello"));
    EXPECT_EQ(UnreadChatTexts(), Texts{"PITCHER: big world"}) << "what the cursor passed is read";
    // The records carry the plug-in that logged a line, or an error flag and the origin of the
    // command.
    const std::vector<varnex::LogLine> lines = UnreadConsoleLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "pitcher says: big world");
    EXPECT_EQ(lines[0].source, plugin());
    EXPECT_TRUE(lines[1].error);
    EXPECT_EQ(lines[1].origin, "test");
    EXPECT_TRUE(UnreadCalls().empty()) << "the host journals nothing while its journal is off";
    SkipOutput();
    EXPECT_TRUE(UnreadChatTexts().empty());
    EXPECT_TRUE(UnreadConsoleTexts().empty());
    ASSERT_TRUE(RunScript("pitcher_say again"));
    EXPECT_EQ(UnreadChatTexts(), Texts{"PITCHER: again"});
}

// The journal switched on in the constructor, before SetUp loads the plug-in.
class JournaledPitchTest : public PluginTest {
protected:
    // Switching the journal on in the constructor means the calls onLoad makes during SetUp are
    // recorded.
    JournaledPitchTest() { host().setJournalEnabled(true); }
};

TEST_F(JournaledPitchTest, UnreadCallsAreTheJournaledCallsSinceTheLastSkip) {
    // onLoad registers four settings and one notifier. Each journaled call is written as its name
    // followed by its quoted arguments.
    const Texts registered = UnreadCalls("registerCvar");
    ASSERT_EQ(registered.size(), 4u) << "onLoad's calls are recorded";
    EXPECT_EQ(registered[0], R"(registerCvar "pitcher_amount" "0.5" "Pitch written on every tick" true true -1 true 1 false)");
    EXPECT_EQ(UnreadCalls("registerNotifier").size(), 1u);
    EXPECT_GT(UnreadCalls().size(), 5u);
    SkipOutput();
    EXPECT_TRUE(UnreadCalls().empty());
    ASSERT_TRUE(RunScript("pitcher_say hi"));
    // SkipOutput emptied the journal's unread list, so only pitcher_say's two calls follow.
    EXPECT_EQ(UnreadCalls(), (Texts{R"(log "pitcher says: hi")", R"(LogToChatbox "hi" "PITCHER")"}));
    EXPECT_EQ(UnreadCalls("log"), Texts{R"(log "pitcher says: hi")"});
    EXPECT_TRUE(UnreadCalls("nothingOfThatName").empty());
    host().setJournalEnabled(false);
    ASSERT_TRUE(RunScript("pitcher_say unheard"));
    // The journal is off, so the two calls from "hi" are all there is.
    EXPECT_EQ(UnreadCalls().size(), 2u) << "nothing more while the journal is off";
}

TEST(TestingLibrary, APluginCaseGivesEachCaseAHostOfItsOwn) {
    // Each pass builds its own PluginCase. Before Load there is no plug-in, so plugin() answers
    // the host's id.
    for (const char* amount : {"-0.25", "0.75"}) {
        SCOPED_TRACE(amount);
        PluginCase run;
        EXPECT_EQ(run.plugin(), varnex::kHostId) << "nothing loaded before Load";
        EXPECT_TRUE(run.host().plugins().empty());
        ASSERT_TRUE(run.Load());
        EXPECT_EQ(run.pluginName(), "PitchPlugin");
        EXPECT_TRUE(run.SettingIs("pitcher_amount", "0.5")) << "a fresh host: the last case's value is gone";
        ASSERT_TRUE(run.RunScript(std::string("pitcher_amount ") + amount + "; freeplay 1; wait 0.1"));
        // 0.1 s is 12 frames. std::stof reads the same text that was given to the setting.
        EXPECT_TRUE(run.CarAxisOnFrame(0, 12, varnex::kAxisPitch, std::stof(amount)));
        EXPECT_EQ(run.host().frame(), 12);
        const varnex::PluginId id = run.plugin();
        // A second Load fails and keeps the first plug-in's id.
        const testing::AssertionResult again = run.Load();
        EXPECT_FALSE(again);
        EXPECT_EQ(std::string(again.message()), "the plug-in \"PitchPlugin\" is loaded already");
        EXPECT_EQ(run.plugin(), id);
    }
}

TEST(TestingLibrary, APluginCasePreparedBeforeItsLoadSeesTheHostAsPrepared) {
    PluginCase run;
    // The pending value, the game with two cars and the log line all come before Load. The plug-in
    // takes the pending value when it registers the setting, and the second car gets pitch -1.
    run.host().setPendingValue("pitcher_amount", "-1", "saved");
    ASSERT_TRUE(run.host().startFreeplay(2));
    run.host().log("before the load");
    ASSERT_TRUE(run.Load());
    EXPECT_TRUE(run.SettingIs("pitcher_amount", "-1"));
    EXPECT_EQ(run.UnreadConsoleTexts(), Texts{"before the load"}) << "the readers listen from construction";
    run.host().step(1);
    EXPECT_TRUE(run.CarAxisOnFrame(1, 1, varnex::kAxisPitch, -1.0f));
}

// A failed Load is no failure of its own. EXPECT_NONFATAL_FAILURE demands exactly one nonfatal
// failure, and ADD_FAILURE is the only one there is.
void LoadMissingCase() {
    PluginCase run(std::string(VARNEX_FIXTURE_DIR) + "/NoSuchPlugin.so");
    const testing::AssertionResult loaded = run.Load();
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(std::string(loaded.message()).find("NoSuchPlugin.so\" did not load:\n  error:") != std::string::npos)
        << loaded.message();
    EXPECT_TRUE(run.host().plugins().empty());
    ADD_FAILURE() << "the case went on";
}

// The failure comes when the case goes out of scope. Its end finds the calls made through the
// unloaded plug-in's handles.
void StaleCallInCase() {
    PluginCase run(std::string(VARNEX_FIXTURE_DIR) + "/Faulty_CALLBACK_AFTER_UNLOAD.so");
    ASSERT_TRUE(run.Load());
    run.host().startFreeplay();
}

TEST(TestingLibrary, APluginCaseThatDoesNotLoadSaysWhyAndItsEndChecksWhatWasLoaded) {
    // A failed Load fails nothing by itself: the case goes on to its own failure.
    EXPECT_NONFATAL_FAILURE(LoadMissingCase(), "the case went on");
    EXPECT_NONFATAL_FAILURE(StaleCallInCase(), "calls reached the host through the handles of an unloaded plug-in");
    { PluginCase neverLoaded; } // never loaded: nothing to check, nothing fails
    // An empty path makes Load fail with a message and report nothing.
    const testing::AssertionResult noPath = PluginCase("").Load();
    EXPECT_FALSE(noPath);
    EXPECT_TRUE(std::string(noPath.message()).starts_with("no plug-in to load")) << noPath.message();
    // The failures caught by EXPECT_NONFATAL_FAILURE do not count against this test.
    EXPECT_FALSE(HasFailure());
}

TEST_F(PitchTest, SettingsAreReadByTextAndByNumber) {
    ASSERT_TRUE(RunScript("pitcher_amount -0.25"));
    EXPECT_TRUE(SettingIs("pitcher_amount", "-0.25"));
    // A tolerance of 0 needs the number parsed from the text to equal -0.25 exactly.
    EXPECT_TRUE(SettingNear("pitcher_amount", -0.25, 0.0));
    EXPECT_TRUE(SettingIs("pitcher_label", "steady, \"calm\""));
}

TEST_F(PitchTest, AFailingScriptLineStopsTheScriptAndNamesItsErrors) {
    const testing::AssertionResult result = RunScript("pitcher_say one\nfreeplay 99\npitcher_say two");
    ASSERT_FALSE(result);
    EXPECT_EQ(std::string(result.message()),
              "line 2 failed: \"freeplay 99\"\n  error: script:2: freeplay: CARS must be a whole number from 1 to 64, "
              "not \"99\"");
    EXPECT_TRUE(NextChatLineIs("PITCHER", "one"));
    EXPECT_TRUE(NothingMoreSaid()) << "the line after the failed one did not run";
}

// Each assertion against what it must reject, with the words its failure gives. A failed
// expectation leaves the cursor where it was; the cases that need it further read past a line.
TEST_F(PitchTest, EveryAssertionFailsWhenItShould) {
    // freeplay 2 and 0.1 s leave two cars and frame 12 as the last frame with a record.
    // pitcher_amount keeps its default of 0.5.
    ASSERT_TRUE(RunScript("pitcher_say hello; pitcher_say \"line\\nbreak\"; freeplay 2; wait 0.1"));
    struct Case {
        const char* label;
        std::function<testing::AssertionResult(PitchTest&)> check;
        const char* failure;
    };
    // The cases share the fixture and run in order, so each cursor carries over from one case to
    // the next. The second case reads past "hello", and the third reads past the line-break text.
    // "more was said" adds a chat line, and its command also logs, which the next case sees.
    const Case cases[] = {
        {"wrong text", [](PitchTest& t) { return t.NextChatLineIs("PITCHER", "bye"); },
         "the next chat line is \"PITCHER\": \"hello\", not \"PITCHER\": \"bye\""},
        {"pattern matches only a part",
         [](PitchTest& t) {
             t.NextChatLine(); // past "hello", where the failed expectation above left the cursor
             return t.NextChatLineMatches("PITCHER", "line");
         },
         "the text \"line\\nbreak\" does not match /line/"},
        {"no line left",
         [](PitchTest& t) {
             t.NextChatLine();
             return t.NextChatLineIs("PITCHER", "hello");
         },
         "no more chat lines"},
        {"a bad pattern", [](PitchTest& t) { return t.NextConsoleLineMatches("(unclosed"); },
         "/(unclosed/ is not a regular expression"},
        {"more was said", [](PitchTest& t) {
             t.host().execute("pitcher_say late", "test");
             return t.NothingMoreSaid();
         },
         "1 more chat lines:\n  \"PITCHER\": \"late\""},
        {"more was logged", [](PitchTest& t) { return t.NothingMoreLogged(); }, "more console lines:"},
        {"no error line", [](PitchTest& t) { return t.NextErrorMatches(".*"); }, "is no error line"},
        {"another input", [](PitchTest& t) { return t.CarGotOnFrame(1, 12, VehicleInputParams{}); },
         "car 1 got {throttle 0, steer 0, pitch 0.5, yaw 0, roll 0} on frame 12"},
        {"outside the tolerance", [](PitchTest& t) { return t.CarAxisOnFrame(0, 12, varnex::kAxisPitch, 0.4f, 0.05f); },
         "car 0 got pitch 0.5 on frame 12, not 0.4"},
        {"no such axis", [](PitchTest& t) { return t.CarAxisOnFrame(0, 12, varnex::kAxisCount, 0.0f); }, "axis 5 is not"},
        {"no such frame", [](PitchTest& t) { return t.CarGotOnFrame(0, 13, VehicleInputParams{}); },
         "no record of car 0 on frame 13"},
        {"another value", [](PitchTest& t) { return t.SettingIs("pitcher_amount", "0.4"); },
         "pitcher_amount is \"0.5\", not \"0.4\""},
        {"no such setting", [](PitchTest& t) { return t.SettingIs("pitcher_nothing", "1"); }, "no setting named"},
        {"a text is no number", [](PitchTest& t) { return t.SettingNear("pitcher_label", 0.0, 1.0); }, "which is no number"},
        {"not near", [](PitchTest& t) { return t.SettingNear("pitcher_amount", 0.4, 0.01); },
         "pitcher_amount is 0.5, not within 0.01 of 0.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The check runs inside EXPECT_TRUE, whose single nonfatal failure must contain the case's
        // words.
        EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(c.check(*this)), c.failure);
    }
}

// A fixture run by hand, outside the test runner, to see what its set-up and teardown report.
class ByHand : public PluginTest {
public:
    // SetUp and TearDown are protected, so Start and Finish call them from outside the runner.
    // TestBody must be overridden for the fixture to be built at all.
    explicit ByHand(std::string path) : PluginTest(std::move(path)) {}
    void TestBody() override {}
    void Start() { SetUp(); }
    void Finish() { TearDown(); }
    using PluginTest::host;
};

// Finish runs the teardown, which reports the calls that reached the host after unload.
void StaleCallAtUnload() {
    ByHand fixture(std::string(VARNEX_FIXTURE_DIR) + "/Faulty_CALLBACK_AFTER_UNLOAD.so");
    fixture.Start();
    fixture.host().startFreeplay();
    fixture.Finish();
}

// SetUp fails fatally here. The body sits in a free function because EXPECT_FATAL_FAILURE cannot
// use local variables.
void MissingPlugin() {
    ByHand fixture(std::string(VARNEX_FIXTURE_DIR) + "/NoSuchPlugin.so");
    fixture.Start();
}

void NoPluginNamed() {
    ByHand fixture("");
    fixture.Start();
}

TEST(TestingLibrary, TeardownFailsTheTestOnACallAfterUnload) {
    EXPECT_NONFATAL_FAILURE(StaleCallAtUnload(), "calls reached the host through the handles of an unloaded plug-in");
}

TEST(TestingLibrary, SetUpFailsAtOnceWhenThePluginDoesNotLoad) {
    EXPECT_FATAL_FAILURE(MissingPlugin(), "NoSuchPlugin.so\" did not load:\n  error:");
    EXPECT_FATAL_FAILURE(NoPluginNamed(), "no plug-in to load");
}

// A clean plug-in leaves no failure after set-up or teardown, and the teardown unloads it from the
// host.
TEST(TestingLibrary, ACleanPluginPassesTeardownAndIsUnloaded) {
    ByHand fixture(VARNEX_TEST_PLUGIN);
    fixture.Start();
    ASSERT_FALSE(HasFailure());
    fixture.Finish();
    EXPECT_FALSE(HasFailure());
    EXPECT_TRUE(fixture.host().plugins().empty());
}

} // namespace
