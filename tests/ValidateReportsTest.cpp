// SPDX-License-Identifier: MIT
// The JUnit report of varnex validate with hostile check and setting names: written through the
// XML sink, it stays a file an XML parser reads, with every check and its verdict.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/HostileTexts.h"
#include "validate/ValidateReports.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
using varnex::validate::CheckResult;
using varnex::validate::Ran;
using varnex::validate::Verdict;

// Regression: a lone surrogate, a byte that is no UTF-8 or a C1 byte in a name made the JUnit
// file unparsable ("Char 0xD800 out of allowed range").
TEST(JunitReport, HostileNamesLeaveAWellFormedFileWithEveryVerdict) {
    std::vector<std::string> names = {"lone surrogate \xed\xa0\x80", "stray byte \xff", "C1 byte alone \x85", "next line \xc2\x85",
                                      "markup <x a=\"1\">&amp;</x>", "escape \x1b[31m", "nul \x01"};
    for (const hostile::Text& text : hostile::kTexts) {
        names.emplace_back(text.text);
    }
    std::vector<Ran> ran;
    for (const std::string& name : names) {
        CheckResult result;
        result.verdict = Verdict::Fail;
        result.figure = "setting " + name;
        result.expected = "no write to " + name;
        result.actual = "a write to " + name;
        ran.push_back(Ran{"invariant " + name, result});
    }
    std::string folder = (std::filesystem::temp_directory_path() / "varnex-junit-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const auto file = [&](const char* name) { return folder + "/" + name; };
    const std::string path = file("junit.xml");
    ASSERT_TRUE(varnex::validate::WriteJunit(path, ran, static_cast<int>(ran.size()), 0));
    // Every test case with its failure, and the failure's two lines kept apart.
    const std::string script = "import sys, xml.dom.minidom\n"
                               "doc = xml.dom.minidom.parse(sys.argv[1])\n"
                               "cases = doc.getElementsByTagName('testcase')\n"
                               "assert len(cases) == int(sys.argv[2]), len(cases)\n"
                               "for case in cases:\n"
                               "    failure = case.getElementsByTagName('failure')\n"
                               "    assert len(failure) == 1 and failure[0].getAttribute('message') == 'FAIL'\n"
                               "    assert '\\ngot: a write to ' in failure[0].firstChild.data\n";
    std::ofstream(file("check.py")) << script;
    const std::string command = "python3 " + file("check.py") + " " + path + " " + std::to_string(ran.size()) + " 2>" + file("xml.err");
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(file("xml.err")) << "\n" << ReadFile(path);
    std::filesystem::remove_all(folder);
}

} // namespace
