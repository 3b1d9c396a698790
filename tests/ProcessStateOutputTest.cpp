// SPDX-License-Identifier: MIT
// The program's outputs do not depend on the locales the process has: a session's picture drawn
// under a C locale whose decimal point is a comma (de_DE, made for the test when the system has
// none) and a C++ global locale that groups thousands is the picture drawn under the classic one.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>

#include "ProgramRunner.h"
#include "record/SessionPlot.h"
#include "record/SessionTrace.h"
#include "varnex/host/Host.h"

namespace {

struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// A C locale whose decimal point is a comma: the system's de_DE, or one compiled for the test
// into `dir` (LOCPATH) from the system's locale sources. Empty when neither can be had.
std::string CommaLocale(const testing_support::TempDir& dir) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            std::setlocale(LC_NUMERIC, "C");
            return name;
        }
    }
    const std::string command = "localedef -i de_DE -f UTF-8 '" + dir.path() + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    setenv("LOCPATH", dir.path().c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        unsetenv("LOCPATH");
        return {};
    }
    std::setlocale(LC_NUMERIC, "C");
    return "de_DE.UTF-8";
}

TEST(ProcessStateOutput, ASessionPictureIsTheSameUnderAnyLocale) {
    testing_support::TempDir dir;
    const std::string comma = CommaLocale(dir);
    if (comma.empty()) {
        GTEST_SKIP() << "no locale with a decimal comma: de_DE is not installed and localedef cannot make it";
    }
    std::string pictures[2];
    for (int run = 0; run < 2; ++run) {
        varnex::HostOptions options;
        options.seed = 1;
        varnex::Host host(options);
        varnex::app::SessionTrace trace(host, varnex::app::TraceOptions{"", true, {}, {}, 0});
        ASSERT_TRUE(trace.open());
        ASSERT_TRUE(host.startFreeplay(1));
        ASSERT_TRUE(host.execute("wait 2", "test"));
        if (run == 1) {
            std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
            std::setlocale(LC_NUMERIC, comma.c_str());
            ASSERT_EQ(*std::localeconv()->decimal_point, ',');
        }
        pictures[run] = varnex::app::RenderPlot(trace);
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
        trace.finish();
    }
    unsetenv("LOCPATH");
    ASSERT_FALSE(pictures[0].empty());
    EXPECT_EQ(pictures[1], pictures[0]);
}

} // namespace
