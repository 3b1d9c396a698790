// SPDX-License-Identifier: MIT
// A test binary of three tests, the middle one crashing its plug-in with a segmentation fault
// inside RunIsolated: not a test of the suite by itself, but run whole by
// TestingLibrary.ACrashFailsItsTestAloneAndTheTestsAfterItRun, which reads its report.
#include <gtest/gtest.h>

#include "varnex/testing.h"

namespace {

class DrillSuite : public varnex::test::PluginTest {
protected:
    DrillSuite() : PluginTest(VARNEX_DRILL_PLUGIN) {}
};

TEST_F(DrillSuite, BeforeTheCrash) {
    ASSERT_TRUE(RunScript("drill_later 0.1 before"));
    EXPECT_TRUE(StepUntil(varnex::test::ChatLineMatching("DRILL", "before"), 1.0));
}

TEST_F(DrillSuite, Crashes) {
    RunIsolated([&] {
        ASSERT_TRUE(RunScript("freeplay 2; drill_crash_on_input 1"));
        host().step(3);
        ADD_FAILURE() << "the plug-in did not crash";
    });
}

TEST_F(DrillSuite, AfterTheCrash) {
    ASSERT_TRUE(RunScript("drill_later 0.1 after"));
    EXPECT_TRUE(StepUntil(varnex::test::ChatLineMatching("DRILL", "after"), 1.0));
}

} // namespace
