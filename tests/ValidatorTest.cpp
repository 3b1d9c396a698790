// varnex validate proves its checks can fail: each fault of the fixture plug-in makes exactly the
// check for that fault fail, the fixture without a fault and the Aerilo plug-in pass them all.
#include <gtest/gtest.h>

#include <map>

#include "ProgramRunner.h"

namespace {

using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;

// Small figures keep the suite quick; the defaults run in CI against the Aerilo plug-in.
const std::vector<std::string> kQuick = {"--seed", "7", "--cycles", "40", "--long-seeds", "2", "--long-minutes", "0.5",
                                         "--random-values", "100", "--tick-budget-us", "100000", "--timeout", "10"};

struct Report {
    int status = -1;
    std::map<std::string, std::string> verdicts; // check id -> verdict word
    std::string out;
};

Report Validate(const std::string& plugin, std::vector<std::string> extra = {}) {
    TempDir dir;
    std::vector<std::string> args = {"validate", plugin};
    args.insert(args.end(), kQuick.begin(), kQuick.end());
    args.insert(args.end(), extra.begin(), extra.end());
    const auto result = RunVarnex(args, "", dir);
    Report report{result.status, {}, result.out + result.err};
    for (const std::string& line : Lines(result.out)) {
        for (const char* verdict : {"PASS", "FAIL", "WARN", "SKIP", "CRASH", "TIMEOUT"}) {
            const std::string word = verdict;
            if (line.rfind(word + " ", 0) == 0) {
                const std::size_t start = line.find_first_not_of(' ', word.size());
                report.verdicts[line.substr(start, line.find(' ', start) - start)] = word;
            }
        }
    }
    return report;
}

const std::vector<std::string> kChecks = {"record", "instance", "cycles", "after-unload", "settings", "long-session", "tick-budget", "config"};

TEST(Validator, EachFaultFailsExactlyItsCheck) {
    struct Case {
        const char* fault;
        const char* check;   // the one check that must not pass; empty: none
        const char* verdict;
    };
    const Case cases[] = {
        {"NONE", "", ""},
        {"WRONG_RECORD", "record", "FAIL"},
        {"MISSING_EXPORT", "record", "FAIL"},
        {"LEAK_PER_LOAD", "cycles", "FAIL"},
        {"THROW_ON_LOAD", "cycles", "FAIL"},
        {"CALLBACK_AFTER_UNLOAD", "after-unload", "FAIL"},
        {"HANG_IN_HANDLER", "settings", "TIMEOUT"},
        {"NAN_ROLL", "long-session", "FAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const Report report = Validate(std::string(VARNEX_FIXTURE_DIR) + "/Faulty_" + c.fault + ".so");
        ASSERT_EQ(report.verdicts.size(), kChecks.size()) << report.out;
        for (const std::string& check : kChecks) {
            const std::string expected = check == c.check ? c.verdict : "PASS";
            EXPECT_EQ(report.verdicts.at(check), expected) << check << "\n" << report.out;
        }
        EXPECT_EQ(report.status, std::string(c.check).empty() ? 0 : 1) << report.out;
    }
}

TEST(Validator, AeriloPluginPassesEveryCheck) {
    Report report = Validate(AERILO_PLUGIN_PATH);
    EXPECT_EQ(report.status, 0) << report.out;
    for (const std::string& check : kChecks) {
        EXPECT_EQ(report.verdicts[check], "PASS") << check << "\n" << report.out;
    }
    EXPECT_NE(report.out.find("\nSUCCESS: 8 passed, 0 failed, 0 skipped\n"), std::string::npos) << report.out;
}

TEST(Validator, ACrashIsReportedForItsCheckAndTheOthersStillRun) {
    Report report = Validate(std::string(VARNEX_FIXTURE_DIR) + "/Faulty_CRASH_IN_COMMAND.so");
    EXPECT_EQ(report.status, 1);
    EXPECT_EQ(report.verdicts["cycles"], "CRASH") << report.out;
    EXPECT_EQ(report.verdicts["after-unload"], "CRASH") << report.out;
    EXPECT_EQ(report.verdicts["config"], "PASS") << "the run went on after the crashes\n" << report.out;
    EXPECT_NE(report.out.find("FAILURE: 6 passed, 2 failed, 0 skipped"), std::string::npos) << report.out;
}

TEST(Validator, SelectionListAndReports) {
    TempDir dir;
    std::vector<std::string> args = {"validate", AERILO_PLUGIN_PATH, "--only", "rec|inst", "--skip", "instance",
                                     "--json", dir.file("r.json"), "--junit", dir.file("r.xml")};
    const auto result = RunVarnex(args, "", dir);
    EXPECT_EQ(result.status, 0) << result.out;
    const auto lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("with seed "), std::string::npos) << "an unseeded run prints its seed";
    EXPECT_EQ(lines.back(), "SUCCESS: 1 passed, 0 failed, 7 skipped");
    const std::string json = ReadFile(dir.file("r.json"));
    EXPECT_NE(json.find("{\"id\": \"record\", \"verdict\": \"PASS\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"success\": true"), std::string::npos) << json;
    const std::string xml = ReadFile(dir.file("r.xml"));
    EXPECT_NE(xml.find("<testsuite name=\"varnex validate\" tests=\"8\" failures=\"0\" skipped=\"7\""), std::string::npos) << xml;

    const auto listed = RunVarnex({"validate", "--list"}, "", dir);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(Lines(listed.out).size(), kChecks.size());
    EXPECT_EQ(RunVarnex({"validate"}, "", dir).status, 2) << "no plug-in named";
    EXPECT_EQ(RunVarnex({"validate", AERILO_PLUGIN_PATH, "--only", "("}, "", dir).status, 2) << "a bad pattern";
}

} // namespace
