// SPDX-License-Identifier: MIT
// The command line, read in-process: seeds, bad options and what a run is made of. Only the exit
// of the real program is tested through the binary (ProgramTest.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "program/CommandLine.h"

namespace {

// An empty status means parsing finished and a run would follow. A set status means the program
// ends at once with it: 0 for --help and --version, 2 for a bad command line.
struct Parsed {
    std::optional<int> status;
    varnex::app::Options options;
    std::string out;
    std::string err;
};

// The words are taken by value so the program name can be put in front as argv[0].
Parsed Parse(std::vector<std::string> words) {
    words.insert(words.begin(), "varnex");
    // argv points into the strings of words, so words must not change after this loop or those
    // pointers could dangle.
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    Parsed parsed;
    std::ostringstream out;
    std::ostringstream err;
    parsed.status = varnex::app::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed.options, out, err);
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

// Regression: a relative XDG_CONFIG_HOME was taken from the start folder. The XDG rules make it
// invalid: it is ignored, with one warning, and HOME gives the settings file.
TEST(CommandLine, ARelativeXdgConfigHomeIsIgnoredWithOneWarning) {
    // Both variables are saved and restored at the end. nullopt records a variable that was unset,
    // so it is unset again rather than set to an empty value.
    const char* names[] = {"XDG_CONFIG_HOME", "HOME"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", "/home/player", 1);
    // A relative value falls back to HOME, giving /home/player/.config/varnex/config.cfg, while an
    // absolute one has varnex/config.cfg appended. With --config or --no-config no warning is
    // printed; --no-config leaves the path empty.
    struct Case {
        const char* value;
        std::vector<std::string> words;
        std::string configPath;
        bool warned;
    };
    const Case cases[] = {
        {"relative-home", {}, "/home/player/.config/varnex/config.cfg", true},
        {"./config", {}, "/home/player/.config/varnex/config.cfg", true},
        {"/abs/config", {}, "/abs/config/varnex/config.cfg", false},
        {"relative-home", {"--config", "/given.cfg"}, "/given.cfg", false},
        {"relative-home", {"--no-config"}, "", false},
    };
    for (const Case& c : cases) {
        ::setenv("XDG_CONFIG_HOME", c.value, 1);
        const Parsed parsed = Parse(c.words);
        EXPECT_FALSE(parsed.status.has_value()) << c.value << parsed.err;
        EXPECT_EQ(parsed.options.configPath, c.configPath) << c.value;
        const std::string warning = "varnex: warning: XDG_CONFIG_HOME is a relative path (" + std::string(c.value) +
                                    "), which the XDG base directory rules make invalid; it is ignored\n";
        // The warning must be the whole error output, so it appears exactly once and nothing else
        // is printed.
        EXPECT_EQ(parsed.err, c.warned ? warning : std::string()) << c.value;
    }
    // Only EXPECT checks come before this point, so a failing case still reaches the restore.
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i]) {
            ::setenv(names[i], saved[i]->c_str(), 1);
        } else {
            ::unsetenv(names[i]);
        }
    }
}

// CheckSeed returns an empty string for a good seed and the problem text otherwise. A number one
// past the largest gets its own "is past" message. A sign, a plus, a leading blank, hexadecimal
// and empty text all get the "not a whole number" message.
TEST(CommandLine, SeedsOutsideTheRangeOrNotDecimalAreRefused) {
    struct Case {
        const char* label;
        const char* text;
        const char* problem; // empty: a seed
    };
    const Case cases[] = {
        {"zero", "0", ""},
        {"the largest", "18446744073709551615", ""},
        {"one past the largest", "18446744073709551616", "--seed: 18446744073709551616 is past 18446744073709551615"},
        {"a sign", "-1", "--seed: -1 is not a whole number from 0 to 18446744073709551615"},
        {"a plus", "+1", "--seed: +1 is not a whole number from 0 to 18446744073709551615"},
        {"blanks", " 1", "--seed:  1 is not a whole number from 0 to 18446744073709551615"},
        {"hexadecimal", "0x10", "--seed: 0x10 is not a whole number from 0 to 18446744073709551615"},
        {"empty", "", "--seed:  is not a whole number from 0 to 18446744073709551615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(varnex::app::CheckSeed(c.text), c.problem);
    }
}

// Each case gives only a distinctive fragment of the error, found with find. Every case must also
// end with the --help hint and print nothing on standard output.
TEST(CommandLine, BadCommandLinesGiveStatus2AndOneErrorLine) {
    struct Case {
        const char* label;
        std::vector<std::string> words;
        const char* err;
    };
    // Hints are offered for a dropped letter, swapped letters, a value joined with "=", and a typo
    // after a script word. A far word, an unknown short option and the fixed --show hint case
    // cover the rest.
    const Case cases[] = {
        {"a bad seed", {"--seed", "-1"},
         "varnex: error: --seed: -1 is not a whole number from 0 to 18446744073709551615\n"
         "Try 'varnex --help' for more information.\n"},
        {"a plot that is no picture", {"--plot", "x.txt"}, "the file must end in .svg or .png"},
        {"a missing value", {"--trace"}, "varnex: error: "},
        {"an unknown option", {"--no-such-option"}, "varnex: error: "},
        {"--config with --no-config", {"--config", "a.cfg", "--no-config"}, "--config excludes --no-config"},
        {"a typo of a long option", {"--plugn", "AeriloPlugin"}, "varnex: error: unknown option \"--plugn\"; did you mean \"--plugin\"?\n"},
        {"two letters swapped", {"--sede", "1"}, "unknown option \"--sede\"; did you mean \"--seed\"?\n"},
        {"a typo with its value joined", {"--reprot=x.html"}, "unknown option \"--reprot\"; did you mean \"--report\"?\n"},
        {"a typo after a script", {"/dev/null", "--wacth", "x"}, "unknown option \"--wacth\"; did you mean \"--watch\"?\n"},
        {"an option far from every other", {"--frobnicate"}, "varnex: error: unknown option \"--frobnicate\"\n"},
        {"an unknown short option", {"-x"}, "varnex: error: unknown option \"-x\"\n"},
        {"an output kind misspelt", {"--show", "chat,erors"}, "\"erors\" is no kind of output line (console, marks, chat, errors, journal, summary); did you mean \"errors\"?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Parsed parsed = Parse(c.words);
        EXPECT_EQ(parsed.status, 2);
        EXPECT_NE(parsed.err.find(c.err), std::string::npos) << parsed.err;
        EXPECT_NE(parsed.err.find("Try 'varnex --help' for more information."), std::string::npos) << parsed.err;
        EXPECT_EQ(parsed.out, "");
    }
}

TEST(CommandLine, EveryWordThatIsNoOptionIsAScriptAndTheRunIsQuotedForTheReport) {
    // "/dev/null" is the only word that belongs to no option, so it becomes the one script.
    const Parsed parsed = Parse({"--plugin", "A", "--seed", "7", "-c", "echo a b", "--no-config", "/dev/null"});
    ASSERT_FALSE(parsed.status.has_value()) << parsed.err;
    EXPECT_EQ(parsed.options.plugins, std::vector<std::string>{"A"});
    EXPECT_EQ(parsed.options.commands, std::vector<std::string>{"echo a b"});
    EXPECT_EQ(parsed.options.scripts, std::vector<std::string>{"/dev/null"});
    EXPECT_EQ(parsed.options.seed, 7u);
    EXPECT_EQ(parsed.options.configPath, "");
    // The quoted command line puts 'echo a b' in single quotes because it holds blanks; the other
    // words appear as given.
    EXPECT_EQ(parsed.options.commandLine, "varnex --plugin A --seed 7 -c 'echo a b' --no-config /dev/null");
    // Even without --plugin-dir the search path holds at least two folders.
    ASSERT_GE(parsed.options.pluginDirs.size(), 2u);
}

// Words that only look like options are values or scripts: the value of an option that takes
// one, a short option with its value joined, and everything after "--".
TEST(CommandLine, ValuesThatBeginWithADashAreNoUnknownOptions) {
    // "-c" takes "--not-an-option" as its value, and "-cecho x" is -c with its value joined.
    // "--mark" takes "-x", "--trace" takes "-", and "--" makes "/dev/null" a script.
    const Parsed parsed =
        Parse({"--journal", "-c", "--not-an-option", "-cecho x", "--no-config", "--mark", "-x", "--trace", "-", "--", "/dev/null"});
    ASSERT_FALSE(parsed.status.has_value()) << parsed.err;
    EXPECT_EQ(parsed.options.commands, (std::vector<std::string>{"--not-an-option", "echo x"}));
    EXPECT_EQ(parsed.options.marks, std::vector<std::string>{"-x"});
    EXPECT_EQ(parsed.options.tracePath, "-");
}

TEST(CommandLine, HelpEndsWithThreeExamplesAndShowsNoParserInternals) {
    const Parsed help = Parse({"--help"});
    ASSERT_EQ(help.status, 0);
    const std::size_t examples = help.out.find("\nExamples:\n");
    ASSERT_NE(examples, std::string::npos) << help.out;
    std::size_t commands = 0;
    std::istringstream lines(help.out.substr(examples));
    // Each example line starts with two blanks and "varnex ", and only lines after "Examples:" are
    // counted.
    for (std::string line; std::getline(lines, line);) {
        commands += line.rfind("  varnex ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(commands, 3u) << help.out.substr(examples);
    // These words must appear nowhere in the help text, not only in the examples.
    for (const char* internal : {"Excludes", "Needs:", "TEXT:FILE", "REQUIRED"}) {
        EXPECT_EQ(help.out.find(internal), std::string::npos) << internal << " in\n" << help.out;
    }
}

TEST(CommandLine, HelpAndVersionEndWithStatus0OnStandardOutput) {
    const Parsed help = Parse({"--help"});
    EXPECT_EQ(help.status, 0);
    // The help text must state the exit status of a bad command line.
    EXPECT_NE(help.out.find("2 for a bad command line"), std::string::npos) << help.out;
    const Parsed version = Parse({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("varnex ", 0), 0u) << version.out;
}

TEST(CommandLine, PluginFoldersComeInTheirOrder) {
    const std::vector<std::string> dirs = varnex::app::PluginSearchPath("/first");
    ASSERT_GE(dirs.size(), 3u);
    EXPECT_EQ(dirs[0], "/first");
    // An empty --plugin-dir adds no first folder, so the list is exactly one shorter than with
    // "/first".
    EXPECT_EQ(varnex::app::PluginSearchPath("").size(), dirs.size() - 1) << "no --plugin-dir, no first folder";
}

} // namespace
