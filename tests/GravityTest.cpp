// SPDX-License-Identifier: MIT
// The gravity randomizer: one read of the amount, a notice, then the game's gravity command.
#include <string>
#include <vector>

#include "Fixtures.h"

namespace {

using testing_support::AeriloTest;

constexpr const char* kCommand = "aerilo_do_randomize_gravity";

} // namespace

// The command works with the plug-in disabled and no game running (the fixture's state): the
// notice carries the number right after the word, and the game gets the same number.
TEST_F(AeriloTest, GravityNoticeThenCommandCarryTheSameValue) {
    const struct {
        const char* amount;
        float gravity;
    } cases[] = {{"0", 0.0f}, {"-325", -325.0f}};
    for (const auto& c : cases) {
        const std::string g = c.amount;
        SCOPED_TRACE("amount " + g);
        ASSERT_TRUE(RunScript("aerilo_randomize_gravity_amount " + g));
        SkipOutput();

        ASSERT_TRUE(RunScript(kCommand));

        const std::string notice = "Randomizing gravity" + g;
        EXPECT_EQ(UnreadCalls(), (std::vector<std::string>{
                                   R"(getCvar "aerilo_randomize_gravity_amount")",
                                   R"(getIntValue "aerilo_randomize_gravity_amount" -> )" + g,
                                   R"(getCvar "aerilo_log_gravity_change")",
                                   R"(getBoolValue "aerilo_log_gravity_change" -> true)",
                                   "log \"" + notice + "\"",
                                   "LogToChatbox \"" + notice + "\" \"VX\"",
                                   "executeCommand \"sv_soccar_gravity " + g + "\" false",
                               }));
        EXPECT_EQ(UnreadConsoleTexts(), std::vector<std::string>{notice});
        EXPECT_EQ(UnreadChatTexts(), std::vector<std::string>{"VX: " + notice});
        EXPECT_EQ(host().gravity(), c.gravity);
    }
}

TEST_F(AeriloTest, GravityNoticeStaysInTheConsoleWhenItsFlagIsOff) {
    ASSERT_TRUE(RunScript("aerilo_randomize_gravity_amount -325"));
    ASSERT_TRUE(RunScript("aerilo_log_gravity_change 0"));
    SkipOutput();

    ASSERT_TRUE(RunScript(kCommand));

    EXPECT_EQ(UnreadConsoleTexts(), std::vector<std::string>{"Randomizing gravity-325"});
    EXPECT_TRUE(UnreadChatTexts().empty());
    EXPECT_EQ(host().gravity(), -325.0f);
}

// With the default range every call draws anew: two calls, two reads, and each call's notice and
// command carry its own draw.
TEST_F(AeriloTest, EachGravityRandomizationDrawsItsOwnValue) {
    SkipOutput();

    ASSERT_TRUE(RunScript(kCommand));
    ASSERT_TRUE(RunScript(kCommand));

    const std::string readPrefix = R"(getIntValue "aerilo_randomize_gravity_amount" -> )";
    const std::vector<std::string> reads = UnreadCalls("getIntValue");
    ASSERT_EQ(reads.size(), 2u);
    std::vector<std::string> notices;
    std::vector<std::string> commands;
    for (const std::string& read : reads) {
        ASSERT_EQ(read.rfind(readPrefix, 0), 0u) << read;
        const std::string g = read.substr(readPrefix.size());
        const int value = std::stoi(g);
        EXPECT_GE(value, -650);
        EXPECT_LE(value, 650);
        notices.push_back("Randomizing gravity" + g);
        commands.push_back("executeCommand \"sv_soccar_gravity " + g + "\" false");
    }
    EXPECT_EQ(UnreadConsoleTexts(), notices);
    EXPECT_EQ(UnreadCalls("executeCommand"), commands);
    EXPECT_EQ(host().gravity(), static_cast<float>(std::stoi(reads.back().substr(readPrefix.size()))));
}
