// SPDX-License-Identifier: MIT
// What the session's pictures share: time written as m:ss.mmm, and round steps for a time axis.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "record/PlotStyle.h"

namespace {

TEST(PlotStyle, TimeIsMinutesSecondsAndMillisecondsWithoutHours) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0:00.000"},
        {5.008, "0:05.008"},
        {59.9996, "1:00.000"}, // rounds into the next minute, never to 60 seconds
        {600.0, "10:00.000"},
        {3274.975, "54:34.975"},
        {4530.25, "75:30.250"},
        {-1.5, "-0:01.500"},
        {-0.0001, "0:00.000"}, // no minus on what shows as zero
        {std::numeric_limits<double>::quiet_NaN(), "-:--.---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(varnex::app::FormatClock(c.seconds), c.text);
    }
}

TEST(PlotStyle, TimeStepsAreRoundSecondsMinutesAndHours) {
    struct Case {
        double span;
        int count;
        double step;
    };
    const Case cases[] = {
        {1.0, 10, 0.1},      {0.05, 10, 0.005}, {0.0001, 10, 0.001}, // no step under a millisecond
        {60.0, 10, 10.0},    {50.0, 10, 5.0},   {120.0, 10, 15.0},
        {3000.0, 6, 600.0},  // 500 s would be no round number of minutes
        {3600.0, 10, 600.0}, {3600.0, 3, 1800.0}, {86400.0, 10, 10800.0},
        {86400.0 * 30, 10, 86400.0 * 5},
        {0.0, 10, 1.0}, // nothing to divide
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.span) + " over " + std::to_string(c.count));
        EXPECT_DOUBLE_EQ(varnex::app::TimeStep(c.span, c.count), c.step);
    }
}

} // namespace
