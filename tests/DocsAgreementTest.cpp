// SPDX-License-Identifier: MIT
// The places that describe the command line say the same: the options of `varnex` and of
// `varnex validate`, taken from the program's own --help, against the manual page and the bash
// completion; the validator's invariants, taken from the code's table, against the manual page;
// and the exit statuses of --help against the manual page's, and against what runs exit with;
// and the test library's members, from varnex/testing.h, against the author's guide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "validate/Explore.h"

namespace {

using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::RunVarnex;
using testing_support::TempDir;
using testing_support::WriteFile;

using OptionMap = std::map<std::string, bool>; // option word -> whether it takes a value

// One command as the places describe it.
struct Command {
    const char* name;             // "varnex", "varnex validate"
    std::vector<std::string> pre; // the words before its options
    const char* optionSection;    // the manual page's section of its options
};
const Command kCommands[] = {
    {"varnex", {}, ".SH OPTIONS"},
    {"varnex validate", {"validate"}, ".SH VALIDATE OPTIONS"},
};

std::string Help(const Command& command) {
    TempDir dir;
    std::vector<std::string> args = command.pre;
    args.push_back("--help");
    const auto result = RunVarnex(args, "", dir);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// The options of a --help text: lines that start with two blanks and a dash, as "  -j,--jobs N=8
// ..."; an option takes a value when one blank, not a column's run of them, follows its names.
OptionMap HelpOptions(const std::string& help) {
    OptionMap options;
    for (const std::string& line : Lines(help)) {
        if (line.size() < 3 || line.compare(0, 3, "  -") != 0) {
            continue;
        }
        const std::size_t end = line.find(' ', 2);
        const bool value = end != std::string::npos && end + 1 < line.size() && line[end + 1] != ' ';
        const std::string names = line.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        for (std::size_t start = 0; start <= names.size();) {
            const std::size_t comma = std::min(names.find(',', start), names.size());
            options[names.substr(start, comma - start)] = value;
            start = comma + 1;
        }
    }
    return options;
}

// The status -> text lines after "Exit status:" in a --help text ("  2 for a bad command line"),
// a line that starts with four blanks going on with the one before.
std::map<std::string, std::string> HelpStatuses(const std::string& help) {
    std::map<std::string, std::string> statuses;
    const std::vector<std::string> lines = Lines(help);
    auto it = std::find(lines.begin(), lines.end(), "Exit status:");
    EXPECT_TRUE(it != lines.end()) << "no \"Exit status:\" line in\n" << help;
    std::string last;
    const std::regex entry("  ([0-9]+|128\\+N) (.*)");
    std::smatch parts;
    for (it = it == lines.end() ? it : it + 1; it != lines.end(); ++it) {
        if (std::regex_match(*it, parts, entry)) {
            last = parts[1];
            statuses[last] = parts[2];
        } else if (!last.empty() && it->compare(0, 4, "    ") == 0) {
            statuses[last] += " " + it->substr(4);
        } else {
            break;
        }
    }
    return statuses;
}

// The manual page's text without its font changes and with its dashes and backslashes as typed.
std::string Plain(std::string text) {
    text = std::regex_replace(text, std::regex("\\\\f[BIRP]"), "");
    text = std::regex_replace(text, std::regex("\\\\-"), "-");
    text = std::regex_replace(text, std::regex("\\\\e"), "\\");
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

std::vector<std::string> ManPage() { return Lines(ReadFile(VARNEX_DOCS_DIR "/varnex.1")); }

// The lines of the manual page's section that `header` starts (a whole line, as ".SH OPTIONS"),
// up to the next section, or the next subsection for a subsection.
std::vector<std::string> ManSection(const std::vector<std::string>& page, const std::string& header) {
    const auto start = std::find(page.begin(), page.end(), header);
    EXPECT_TRUE(start != page.end()) << header << " is missing from the manual page";
    const bool sub = header.compare(0, 3, ".SS") == 0;
    std::vector<std::string> lines;
    for (auto it = start == page.end() ? start : start + 1; it != page.end(); ++it) {
        if (it->compare(0, 3, ".SH") == 0 || (sub && it->compare(0, 3, ".SS") == 0)) {
            break;
        }
        lines.push_back(*it);
    }
    return lines;
}

// A tagged paragraph of the manual page: the line after .TP, and its text up to the next request.
struct Item {
    std::string tag;
    std::string text;
};

std::vector<Item> ManItems(const std::vector<std::string>& section) {
    std::vector<Item> items;
    for (std::size_t i = 0; i + 1 < section.size(); ++i) {
        if (section[i] != ".TP") {
            continue;
        }
        Item item{section[i + 1], ""};
        for (std::size_t k = i + 2; k < section.size() && section[k].compare(0, 1, ".") != 0; ++k) {
            item.text += (item.text.empty() ? "" : " ") + section[k];
        }
        item.text = std::regex_replace(Plain(item.text), std::regex("^ | $"), "");
        items.push_back(item);
    }
    return items;
}

// The words of a request line (".BI \-\-plugin " PATH""), its quoted arguments whole.
std::vector<std::string> RequestWords(const std::string& line) {
    std::vector<std::string> words;
    const std::regex word("\"([^\"]*)\"|(\\S+)");
    const std::string rest = line.substr(std::min(line.find(' '), line.size()));
    for (std::sregex_iterator it(rest.begin(), rest.end(), word), end; it != end; ++it) {
        words.push_back(Plain((*it)[1].matched ? (*it)[1].str() : (*it)[2].str()));
    }
    return words;
}

// The options a manual page section lists: the option words of each tag; a tag with anything
// else in it (a value's name) takes a value.
OptionMap ManOptions(const std::vector<std::string>& section) {
    OptionMap options;
    const std::regex option("--?[A-Za-z0-9][A-Za-z0-9-]*");
    for (const Item& item : ManItems(section)) {
        std::vector<std::string> names;
        bool value = false;
        for (std::string word : RequestWords(item.tag)) {
            word = std::regex_replace(word, std::regex("^\\s+|\\s+$"), "");
            if (std::regex_match(word, option)) {
                names.push_back(word);
            } else if (!word.empty() && word != ",") {
                value = true;
            }
        }
        EXPECT_FALSE(names.empty()) << "a tag with no option: " << item.tag;
        for (const std::string& name : names) {
            options[name] = value;
        }
    }
    return options;
}

// What bash's completion for varnex offers for the line `words` (the last one the word at the
// cursor), run in an empty folder so that no file of the test's is offered.
std::set<std::string> Complete(const std::vector<std::string>& words) {
    TempDir dir;
    std::string line = "COMP_WORDS=(" VARNEX_PROGRAM_PATH;
    for (const std::string& word : words) {
        line += " '" + word + "'"; // option words only: no quote in them
    }
    line += "); COMP_CWORD=" + std::to_string(words.size()) + "; _varnex; printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    WriteFile(dir.file("complete.sh"), "source " VARNEX_DOCS_DIR "/varnex.bash-completion\ncd " + dir.path() + "/empty\n" + line);
    std::filesystem::create_directory(dir.path() + "/empty");
    const std::string out = dir.file("complete.out");
    EXPECT_EQ(std::system(("bash " + dir.file("complete.sh") + " >" + out + " 2>&1").c_str()), 0) << ReadFile(out);
    std::set<std::string> offered;
    for (const std::string& word : Lines(ReadFile(out))) {
        if (!word.empty()) {
            offered.insert(word);
        }
    }
    return offered;
}

std::set<std::string> Names(const OptionMap& options) {
    std::set<std::string> names;
    for (const auto& [name, value] : options) {
        names.insert(name);
    }
    return names;
}

// Every option of each command is in --help, the manual page and the completion's words, with
// the same say on whether it takes a value.
TEST(DocsAgreement, EveryOptionOfEachCommandIsInTheHelpTheManualPageAndTheCompletion) {
    const std::vector<std::string> page = ManPage();
    for (const Command& command : kCommands) {
        SCOPED_TRACE(command.name);
        const OptionMap help = HelpOptions(Help(command));
        ASSERT_GE(help.size(), 10u) << "the --help text was not read";
        ASSERT_EQ(help.count("--help"), 1u);
        EXPECT_EQ(ManOptions(ManSection(page, command.optionSection)), help) << "the manual page's " << command.optionSection;
        std::vector<std::string> words = command.pre;
        words.push_back("-");
        EXPECT_EQ(Complete(words), Names(help)) << "the completion's options";
    }
}

// The completion knows which options take a value: the word after one is its value (no option
// is offered there), the word after a flag may be another option.
TEST(DocsAgreement, TheCompletionTakesTheWordAfterAnOptionAsItsValueExactlyWhenItHasOne) {
    for (const Command& command : kCommands) {
        for (const auto& [option, value] : HelpOptions(Help(command))) {
            SCOPED_TRACE(std::string(command.name) + " " + option);
            std::vector<std::string> words = command.pre;
            words.insert(words.end(), {option, "-"});
            const std::set<std::string> offered = Complete(words);
            EXPECT_EQ(offered.count("--help"), value ? 0u : 1u) << (value ? "options offered as its value" : "no option offered after it");
        }
    }
}

// The invariants the validator reports, from the code's own table, are the manual page's, in
// the same order.
TEST(DocsAgreement, TheManualPageListsTheValidatorsInvariantsInTheirOrder) {
    using varnex::validate::Invariant;
    std::vector<std::string> code;
    for (std::size_t i = 0; i < varnex::validate::kInvariantCount; ++i) {
        code.emplace_back(varnex::validate::InvariantName(static_cast<Invariant>(i)));
    }
    ASSERT_EQ(code.size(), 11u);
    std::vector<std::string> page;
    for (const Item& item : ManItems(ManSection(ManPage(), ".SS Invariants"))) {
        const std::vector<std::string> words = RequestWords(item.tag);
        EXPECT_EQ(item.tag.compare(0, 3, ".B "), 0) << item.tag;
        EXPECT_FALSE(item.text.empty()) << item.tag << " says nothing of what it checks";
        page.push_back(words.empty() ? std::string() : words[0]);
    }
    EXPECT_EQ(page, code);
}

// Each command's exit statuses say the same in --help and in the manual page, word for word.
TEST(DocsAgreement, TheExitStatusesOfEachCommandAreTheSameInTheHelpAndTheManualPage) {
    const std::vector<std::string> exitSection = ManSection(ManPage(), ".SH EXIT STATUS");
    for (const Command& command : kCommands) {
        SCOPED_TRACE(command.name);
        const std::map<std::string, std::string> help = HelpStatuses(Help(command));
        ASSERT_EQ(help.count("0") + help.count("1") + help.count("2") + help.count("128+N"), 4u);
        std::map<std::string, std::string> page;
        for (const Item& item : ManItems(ManSection(exitSection, ".SS " + std::string(command.name)))) {
            const std::vector<std::string> words = RequestWords(item.tag);
            page[words.empty() ? std::string() : words[0]] = item.text;
        }
        EXPECT_EQ(page, help);
    }
}

// Runs end with the status the help gives for their cause: a folder given as --config is a
// settings file that cannot be read.
TEST(DocsAgreement, RunsExitWithTheStatusTheHelpGivesForTheirCause) {
    struct Case {
        const char* label;
        const Command& command;
        std::vector<std::string> args;
        std::string status;
        const char* cause; // words of that status's text in --help
    };
    const Case cases[] = {
        {"every line ran", kCommands[0], {"--no-config", "-c", "echo"}, "0", "every console line ran"},
        {"a line failed", kCommands[0], {"--no-config", "-c", "no_such_command"}, "1", "a console line failed"},
        {"a folder as the settings file", kCommands[0], {"--config", ".", "-c", "echo"}, "1", "a folder given as --config"},
        {"an unknown option", kCommands[0], {"--no-such-option"}, "2", "bad command line"},
        {"too few cycles", kCommands[1], {"validate", "--cycles", "1", AERILO_PLUGIN_PATH}, "2", "bad command line"},
        {"no plug-in file", kCommands[1], {"validate", "/nonexistent/Plugin.so"}, "2", "bad command line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::map<std::string, std::string> statuses = HelpStatuses(Help(c.command));
        ASSERT_EQ(statuses.count(c.status), 1u);
        EXPECT_NE(statuses.at(c.status).find(c.cause), std::string::npos) << statuses.at(c.status);
        TempDir dir;
        const auto result = RunVarnex(c.args, "", dir);
        EXPECT_EQ(std::to_string(result.status), c.status) << result.err;
    }
}

// Every public member of the test library (varnex/testing.h: the fixture's members, the
// conditions, the assertion macros) is named in the author's guide, which is installed with it.
TEST(DocsAgreement, TheGuideNamesEveryMemberOfTheTestLibrary) {
    const std::string header = ReadFile(VARNEX_TESTING_HEADER);
    const std::string guide = ReadFile(std::string(VARNEX_DOCS_DIR) + "/writing-a-plugin.md");
    ASSERT_FALSE(header.empty());
    std::set<std::string> names;
    const std::regex declaration(
        R"(\n\s*(?:virtual\s+)?(?:::testing::AssertionResult|bool|void|(?:const\s+)?Host&|Condition|std::\w+(?:<[^>\n]*>)?|PluginId|HostOptions)\s+(\w+)\()");
    bool isPrivate = false;
    for (const std::string& line : Lines(header)) {
        // What a test does not call (set-up, teardown, the private part) is not counted.
        isPrivate = line.starts_with("private:") || line.starts_with("protected:") ||
                    (isPrivate && !line.starts_with("public:") && !line.starts_with("class "));
        std::smatch found;
        const std::string withBreak = "\n" + line;
        if (!isPrivate && std::regex_search(withBreak, found, declaration)) {
            names.insert(found[1]);
        }
    }
    const std::regex macro(R"(#define ((?:EXPECT|ASSERT)_\w+)\()");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), macro); it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    EXPECT_GT(names.size(), 30u) << "the header is read";
    for (const std::string& name : {std::string("StepUntil"), std::string("RunIsolated"), std::string("EXPECT_EVENT_REACHED")}) {
        EXPECT_EQ(names.count(name), 1u) << name << " is found in the header";
    }
    for (const std::string& name : names) {
        EXPECT_NE(guide.find(name + "("), std::string::npos) << "writing-a-plugin.md does not name " << name;
    }
}

} // namespace
