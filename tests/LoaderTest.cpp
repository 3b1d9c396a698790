#include "TestHost.h"

using testing_support::AeriloTest;

TEST_F(AeriloTest, Smoke) {
    ASSERT_TRUE(h.run("aerilo_auto_air_roll 10"));
    ASSERT_TRUE(h.run("aerilo_randomize_auto_air_roll_amount 35"));
    ASSERT_TRUE(h.run("aerilo_randomize_auto_air_roll_enabled 1"));
    h.host.runFor(1.0);
    std::cout << h.logText();
    for (auto& c : h.chat()) std::cout << "[chat] " << c << "\n";
    for (auto& c : h.journal()) std::cout << "J " << c << "\n";
}
