// SPDX-License-Identifier: MIT
// A long or hostile setting name never changes a verdict of varnex validate: the sound fixture
// and the one with a NaN roll, each with a setting whose name is a plain word, a word of 1 MiB or
// hostile bytes (tests/fixtures/HostileTextNames.cpp), get the same verdict on every line.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ValidatorRun.h"

namespace {

using validator_support::Report;
using validator_support::Validate;

std::string Named(const std::string& name) { return std::string(VARNEX_FIXTURE_DIR) + "/HostileTextNames_" + name + ".so"; }

// A busy machine or a sanitizer build can make a callback's time say nothing: the validator then
// warns where it would pass. Such a warning says why; any other verdict is compared as it is.
std::map<std::string, std::string> Compared(const Report& report) {
    std::map<std::string, std::string> verdicts = report.verdicts;
    const bool busy = report.out.find("this machine is too busy to tell") != std::string::npos ||
                      report.out.find("whose times say nothing of a normal build") != std::string::npos;
    for (const char* timed : {"callback-time", "no-stall", "explore"}) {
        auto verdict = verdicts.find(timed);
        if (busy && verdict != verdicts.end() && verdict->second == "WARN") {
            verdict->second = "PASS";
        }
    }
    return verdicts;
}

class HostileTextNames : public testing::TestWithParam<std::string> {};

// Regression: a setting name of 1 MiB failed the config check (its line is longer than the
// settings file's reader takes, so the file was never written) and the callback-time check (the
// host quoted the name for the journal in the plug-in's onLoad). The host now refuses a name
// longer than 256 bytes where it is registered.
TEST_P(HostileTextNames, NoNameChangesAVerdict) {
    const std::string fault = GetParam();
    const Report plain = Validate(Named("PLAIN" + fault));
    ASSERT_FALSE(plain.verdicts.empty()) << plain.out << plain.err;
    if (fault.empty()) {
        EXPECT_EQ(plain.status, 0) << "the sound fixture passes\n" << plain.out;
    } else {
        EXPECT_EQ(plain.verdicts.at("axes"), "FAIL") << "its fault is found\n" << plain.out;
    }
    for (const std::string name : {"LONG", "BYTES"}) {
        SCOPED_TRACE(name + fault);
        const Report named = Validate(Named(name + fault));
        EXPECT_EQ(Compared(named), Compared(plain)) << named.out.substr(0, 20000);
        EXPECT_EQ(named.status, plain.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Validator, HostileTextNames, testing::Values("", "_NAN"),
                         [](const testing::TestParamInfo<std::string>& param) {
                             return param.param.empty() ? std::string("SOUND") : std::string("NAN_ROLL");
                         });

} // namespace
