// Loads the built plug-in into a host embedded in the test and checks what it does: its chat
// lines and the input the player's car got. TEMPLATE_PLUGIN_PATH names the built library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varnex/host/Host.h"

namespace {

class TemplatePluginTest : public testing::Test {
protected:
    // Seeded, so the drawn greeting intervals repeat from run to run.
    varnex::Host host{varnex::HostOptions{20261216}};

    void SetUp() override { ASSERT_TRUE(host.loadPlugin(TEMPLATE_PLUGIN_PATH).has_value()) << lastLogLine(); }

    void run(const std::string& line) { ASSERT_TRUE(host.execute(line, "test")) << line << ": " << lastLogLine(); }

    std::string lastLogLine() const { return host.consoleLog().empty() ? "" : host.consoleLog().back().text; }

    std::vector<std::string> chat() const {
        std::vector<std::string> lines;
        for (const auto& line : host.chat()) {
            lines.push_back(line.sender + ": " + line.text);
        }
        return lines;
    }
};

TEST_F(TemplatePluginTest, FillsInTheThrottleOnlyWhenEnabledInFreeplayAndTheHeldThrottleIsZero) {
    run("template_throttle 0.75");
    host.startFreeplay();
    host.step();
    EXPECT_EQ(host.carInput(0).throttle, 0.0f) << "disabled: the player's input is left alone";

    run("template_enabled 1");
    host.step();
    EXPECT_EQ(host.carInput(0).throttle, 0.75f);

    VehicleInputParams held{};
    held.throttle = -0.25f;
    host.setPlayerInput(held);
    host.step();
    EXPECT_EQ(host.carInput(0).throttle, -0.25f) << "a throttle the player holds wins";

    host.setPlayerInput(VehicleInputParams{});
    host.startMatch();
    host.step();
    EXPECT_EQ(host.carInput(0).throttle, 0.0f) << "outside freeplay nothing is filled in";
}

TEST_F(TemplatePluginTest, GreetsOnTheIntervalUntilFreeplayEnds) {
    run("template_enabled 1");
    run("template_interval 1");
    run("template_greeting \"Nice flip\"");
    host.startFreeplay();
    host.runFor(3.5);
    EXPECT_EQ(chat(), (std::vector<std::string>{"TEMPLATE: Nice flip (1)", "TEMPLATE: Nice flip (2)", "TEMPLATE: Nice flip (3)"}));

    host.endGame();
    host.runFor(5.0);
    EXPECT_EQ(chat().size(), 3u) << "no greeting after freeplay ended";
    EXPECT_EQ(host.pendingActions(), 0u);
}

TEST_F(TemplatePluginTest, SayWritesItsArgumentsOrItsUsage) {
    run("template_say hello   \"big world\"");
    EXPECT_EQ(chat(), (std::vector<std::string>{"TEMPLATE: hello big world"}));

    run("template_say");
    EXPECT_EQ(lastLogLine(), "usage: template_say WORDS...");
    EXPECT_EQ(chat().size(), 1u);
}

TEST_F(TemplatePluginTest, LeavesNothingRegisteredAfterUnload) {
    const auto id = host.plugins().front().id;
    host.startFreeplay();
    host.runFor(1.0);
    ASSERT_TRUE(host.unloadPlugin("TemplatePlugin"));
    EXPECT_EQ(host.registrations(id).total(), 0u);
    host.runFor(10.0);
    EXPECT_EQ(host.staleCalls(), 0);
}

} // namespace
