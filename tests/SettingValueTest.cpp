// SPDX-License-Identifier: MIT
// NormalizeValue and KindOfDefault: what a setting keeps for a value text and what it can hold,
// case by case, and that a host's store does exactly that when the setting is set (from the
// console, and from a settings file) and decides the same kind; and that the setting the store
// hands out counts its handlers and changes as they come and go.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "varnex/host/ConsoleParser.h"
#include "varnex/host/Host.h"
#include "varnex/host/SettingValue.h"
#include "varnex/host/ValueText.h"

namespace {

using varnex::Host;
using varnex::NormalizedValue;
using varnex::NormalizeValue;
using varnex::SettingInfo;
using varnex::SettingKind;

constexpr float kNone = 0.0f;
constexpr const char* kExpectedNumber = "expected a number";
constexpr const char* kExpectedNumberOrRange = "expected a number or a range \"(low, high)\"";
constexpr const char* kReversed = "the range is reversed (low end above high end)";

struct Case {
    const char* what;
    // The setting: its default (which fixes its kind) and its limits.
    const char* defaultValue;
    bool hasMin;
    float min;
    bool hasMax;
    float max;
    std::string given;
    // What it keeps, or why it refuses (then `kept` is unused).
    std::string kept;
    bool clamped;
    const char* refusal = "";
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // A number setting.
        {"a number inside the limits", "1", true, 0, true, 10, "5", "5", false},
        {"blanks around it, formatted anew", "1", true, 0, true, 10, " 7.50 ", "7.5", false},
        {"a plus sign", "1", true, 0, true, 10, "+4", "4", false},
        {"above the maximum", "1", true, 0, true, 10, "12", "10", true},
        {"below the minimum", "1", true, 0, true, 10, "-3", "0", true},
        {"an exponent past the maximum", "1", true, 0, true, 10, "1e2", "10", true},
        {"minus zero is zero, not clamped", "1", true, -1, true, 10, "-0", "0", false},
        {"no limits: any finite number", "0", false, kNone, false, kNone, "-1e30", "-1e+30", false},
        {"a limit given as a float, kept as that float", "0", false, kNone, true, 0.1f, "1", "0.10000000149011612", true},
        {"a minimum only", "0", true, 2, false, kNone, "1e30", "1e+30", false},
        {"not a number", "1", true, 0, true, 10, "abc", "", false, kExpectedNumber},
        {"nan", "1", true, 0, true, 10, "nan", "", false, kExpectedNumber},
        {"inf", "1", true, 0, true, 10, "inf", "", false, kExpectedNumber},
        {"minus inf", "1", false, kNone, false, kNone, "-inf", "", false, kExpectedNumber},
        {"a number too large for a double", "1", false, kNone, false, kNone, "1e309", "", false, kExpectedNumber},
        {"empty", "1", true, 0, true, 10, "", "", false, kExpectedNumber},
        {"blanks only", "1", true, 0, true, 10, " \t ", "", false, kExpectedNumber},
        {"a comma for a point", "1", true, 0, true, 10, "0,5", "", false, kExpectedNumber},
        {"hexadecimal", "1", false, kNone, false, kNone, "0x10", "", false, kExpectedNumber},
        {"a range for a number setting", "1", true, 0, true, 10, "(1, 2)", "", false, kExpectedNumber},
        // Whole numbers and switches are number settings too: nothing rounds a value when it is set.
        {"a whole-number setting keeps a fraction", "2", true, 0, true, 3, "1.6", "1.6", false},
        {"a whole-number setting past its maximum", "2", true, 0, true, 3, "3.5", "3", true},
        {"a switch switched on", "0", true, 0, true, 1, "1", "1", false},
        {"a switch given 2", "0", true, 0, true, 1, "2", "1", true},
        {"a switch given -1", "0", true, 0, true, 1, "-1", "0", true},
        {"a switch given a half", "0", true, 0, true, 1, "0.5", "0.5", false},
        {"a switch given a word", "0", true, 0, true, 1, "true", "", false, kExpectedNumber},
        // A range setting.
        {"a range inside the limits", "(1, 2)", true, 0, true, 10, "(3, 4)", "(3, 4)", false},
        {"a range with blanks", "(1, 2)", true, 0, true, 10, " ( 3 ,4 ) ", "(3, 4)", false},
        {"a range of one point", "(1, 2)", true, 0, true, 10, "(2, 2)", "(2, 2)", false},
        {"a range past both limits", "(1, 2)", true, 0, true, 10, "(-5, 20)", "(0, 10)", true},
        {"a range past its maximum", "(1, 2)", true, 0, true, 10, "(5, 20)", "(5, 10)", true},
        {"a number for a range setting", "(1, 2)", true, 0, true, 10, "5", "5", false},
        {"a number past a range setting's maximum", "(1, 2)", true, 0, true, 10, "11", "10", true},
        {"a reversed range", "(1, 2)", true, 0, true, 10, "(4, 3)", "", false, kReversed},
        {"a range without its comma", "(1, 2)", true, 0, true, 10, "(1 2)", "", false, kExpectedNumberOrRange},
        {"a range with nan", "(1, 2)", true, 0, true, 10, "(nan, 1)", "", false, kExpectedNumberOrRange},
        {"a range not closed", "(1, 2)", true, 0, true, 10, "(5,", "", false, kExpectedNumberOrRange},
        {"an empty range value", "(1, 2)", true, 0, true, 10, "", "", false, kExpectedNumberOrRange},
        // A text setting: any text byte for byte, limits or not.
        {"a text", "hello", false, kNone, false, kNone, "any; text", "any; text", false},
        {"a text that looks like nan", "hello", false, kNone, false, kNone, "nan", "nan", false},
        {"an empty text", "hello", false, kNone, false, kNone, "", "", false},
        {"a text with blanks around it", "hello", false, kNone, false, kNone, "  padded ", "  padded ", false},
        {"a text number past limits the text setting has", "hello", true, 0, true, 1, "12", "12", false},
        {"a reversed range as a text", "hello", false, kNone, false, kNone, "(4, 3)", "(4, 3)", false},
        {"bytes outside ASCII", "", false, kNone, false, kNone, "\xff\x01\xc3\xa9", "\xff\x01\xc3\xa9", false},
    };
    return cases;
}

SettingInfo SettingOf(const Case& c) {
    SettingInfo setting;
    setting.name = "probe";
    setting.defaultValue = c.defaultValue;
    setting.hasMin = c.hasMin;
    setting.min = c.min;
    setting.hasMax = c.hasMax;
    setting.max = c.max;
    return setting;
}

// What the rest of a normalized value must agree with: its number (or range) is its text's.
void ExpectConsistent(const SettingInfo& setting, const std::string& given, const NormalizedValue& value) {
    if (setting.kind() == SettingKind::Text) {
        EXPECT_FALSE(value.holdsRange);
        EXPECT_EQ(value.number, varnex::ParseNumber(given).value_or(0.0));
        return;
    }
    if (value.holdsRange) {
        const auto range = varnex::ParseRange(value.text);
        ASSERT_TRUE(range.has_value()) << value.text;
        EXPECT_EQ(range->lo, value.range.lo);
        EXPECT_EQ(range->hi, value.range.hi);
        return;
    }
    const auto number = varnex::ParseNumber(value.text);
    ASSERT_TRUE(number.has_value()) << value.text;
    EXPECT_EQ(*number, value.number);
}

TEST(SettingValue, EachCaseKeepsWhatItShouldOrSaysWhyNot) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(std::string(c.what) + ": " + varnex::QuoteWord(c.given));
        const SettingInfo setting = SettingOf(c);
        const NormalizedValue value = NormalizeValue(setting, c.given);
        EXPECT_EQ(value.refusal, c.refusal);
        EXPECT_EQ(value.accepted(), std::string(c.refusal).empty());
        if (!value.accepted()) {
            continue;
        }
        EXPECT_EQ(value.text, c.kept);
        EXPECT_EQ(value.clamped, c.clamped);
        ExpectConsistent(setting, c.given, value);
    }
}

// The store, set from the console and from a settings file, against NormalizeValue on the
// setting as the host hands it out: the same value kept, the same refusal in its message.
TEST(SettingValue, TheStoreKeepsOnEverySetWhatNormalizeValueSays) {
    varnex::HostOptions options;
    options.seed = 1;
    Host host(options);
    int number = 0;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(std::string(c.what) + ": " + varnex::QuoteWord(c.given));
        const std::string typed = "typed_" + std::to_string(++number);
        const std::string saved = "saved_" + std::to_string(number);
        for (const std::string& name : {typed, saved}) {
            host.registerSetting(name, c.defaultValue, "", c.hasMin, c.min, c.hasMax, c.max, true);
        }
        const SettingInfo before = *host.setting(typed);
        const NormalizedValue value = NormalizeValue(before, c.given);
        EXPECT_EQ(value.refusal, c.refusal) << "on the setting as the host hands it out";

        host.clearConsoleLog();
        EXPECT_EQ(host.setSetting(typed, c.given, "typed"), value.accepted());
        EXPECT_EQ(*host.settingValue(typed), value.accepted() ? value.text : before.value);
        host.setPendingValue(saved, c.given, "saved.cfg:1");
        EXPECT_EQ(*host.settingValue(saved), value.accepted() ? value.text : before.value);

        const std::string bad = "bad value " + varnex::QuoteWord(c.given) + " for ";
        std::vector<std::string> lines;
        for (const varnex::LogLine& line : host.consoleLog()) {
            lines.push_back((line.error ? "error " : line.warning ? "warning " : "") + line.origin + ": " + line.reason);
        }
        if (value.accepted()) {
            EXPECT_EQ(lines, std::vector<std::string>{});
        } else {
            EXPECT_EQ(lines, (std::vector<std::string>{"error typed: " + bad + typed + ": " + value.refusal,
                                                       "warning saved.cfg:1: " + bad + saved + ": " + value.refusal +
                                                           "; value skipped"}));
        }
    }
}

// A setting's first value is its default, held to its limits, as NormalizeValue holds it.
TEST(SettingValue, TheStoreStartsAtTheDefaultAsNormalizeValueKeepsIt) {
    const struct {
        const char* defaultValue;
        bool hasMin;
        float min;
        bool hasMax;
        float max;
        const char* start;
    } defaults[] = {
        {"50", true, 0, true, 10, "10"},     {"-2", true, 0, true, 10, "0"},  {" 3.0 ", false, kNone, false, kNone, "3"},
        {"-0", false, kNone, false, kNone, "0"}, {"(-1, 20)", true, 0, true, 10, "(0, 10)"},
        {"(3, 1)", false, kNone, false, kNone, "(3, 1)"}, {"words", true, 0, true, 1, "words"},
    };
    Host host;
    int number = 0;
    for (const auto& d : defaults) {
        SCOPED_TRACE(d.defaultValue);
        const std::string name = "default_" + std::to_string(++number);
        host.registerSetting(name, d.defaultValue, "", d.hasMin, d.min, d.hasMax, d.max, false);
        const SettingInfo setting = *host.setting(name);
        EXPECT_EQ(setting.value, d.start);
        const NormalizedValue value = NormalizeValue(setting, d.defaultValue);
        // A reversed range as a default is refused as a value; the store then keeps the default's text.
        EXPECT_EQ(value.accepted() ? value.text : setting.defaultValue, setting.value);
    }
}

// A limit that is not finite holds nothing: the store drops it at registration, and
// NormalizeValue ignores it on a setting made by hand.
TEST(SettingValue, ALimitThatIsNotFiniteHoldsNothing) {
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float limit : {infinity, -infinity, nan}) {
        SCOPED_TRACE(limit);
        SettingInfo setting;
        setting.defaultValue = "0";
        setting.hasMin = true;
        setting.min = limit;
        setting.hasMax = true;
        setting.max = limit;
        for (const char* given : {"-1e30", "0", "1e30"}) {
            const NormalizedValue value = NormalizeValue(setting, given);
            ASSERT_TRUE(value.accepted()) << given;
            EXPECT_EQ(value.text, varnex::FormatNumber(*varnex::ParseNumber(given)));
            EXPECT_FALSE(value.clamped);
        }
        Host host;
        host.registerSetting("unbounded", "0", "", true, limit, true, limit, false);
        EXPECT_FALSE(host.setting("unbounded")->hasMin);
        EXPECT_FALSE(host.setting("unbounded")->hasMax);
        EXPECT_TRUE(host.setSetting("unbounded", "1e30", "typed"));
        EXPECT_EQ(*host.settingValue("unbounded"), "1e+30");
    }
}

// The kind a default gives, and that the store treats a setting of that default as that kind:
// a number setting takes neither a range nor a word, a range setting a range but no word, a text
// setting both.
TEST(SettingValue, KindOfDefaultIsTheKindTheStoreGivesTheSetting) {
    const struct {
        const char* defaultValue;
        SettingKind kind;
    } defaults[] = {
        {"1", SettingKind::Number},      {" -2.5 ", SettingKind::Number}, {"1e3", SettingKind::Number},
        {"(0, 1)", SettingKind::Range},  {"(1, 0)", SettingKind::Range},  {" ( -1 , 1 ) ", SettingKind::Range},
        {"abc", SettingKind::Text},      {"", SettingKind::Text},         {"nan", SettingKind::Text},
        {"1e309", SettingKind::Text},    {"(1, x)", SettingKind::Text},   {"0x10", SettingKind::Text},
    };
    Host host;
    int number = 0;
    for (const auto& d : defaults) {
        SCOPED_TRACE(varnex::QuoteWord(d.defaultValue));
        EXPECT_EQ(varnex::KindOfDefault(d.defaultValue), d.kind);
        const std::string name = "kind_" + std::to_string(++number);
        host.registerSetting(name, d.defaultValue, "", false, kNone, false, kNone, false);
        EXPECT_EQ(host.setting(name)->kind(), d.kind);
        const bool takesRange = host.setSetting(name, "(2, 3)", "typed");
        const bool takesWord = host.setSetting(name, "word", "typed");
        EXPECT_EQ(takesRange, d.kind != SettingKind::Number);
        EXPECT_EQ(takesWord, d.kind == SettingKind::Text);
    }
}

// The store's record is what Host::setting hands out: its counts follow a plug-in's handler
// through a change, the plug-in's unload and a change after it.
TEST(SettingValue, TheSettingHandedOutCountsItsHandlersAsTheyComeAndGo) {
    Host host;
    ASSERT_TRUE(host.loadPlugin(VARNEX_FIXTURE_DIR "/ProbePlugin.so").has_value());
    const SettingInfo loaded = *host.setting("probe_number");
    EXPECT_EQ(loaded.handlers, 1u);
    EXPECT_EQ(host.setting("probe_text")->handlers, 0u);
    ASSERT_TRUE(host.setSetting("probe_number", "7", "typed"));
    SettingInfo now = *host.setting("probe_number");
    EXPECT_EQ(now.value, "7");
    EXPECT_EQ(now.changes - loaded.changes, 1);
    EXPECT_EQ(now.handlerCalls - loaded.handlerCalls, 1);
    ASSERT_TRUE(host.unloadPlugin("ProbePlugin"));
    ASSERT_TRUE(host.setting("probe_number").has_value()) << "a setting outlives its plug-in";
    EXPECT_EQ(host.setting("probe_number")->handlers, 0u);
    ASSERT_TRUE(host.setSetting("probe_number", "8", "typed"));
    now = *host.setting("probe_number");
    EXPECT_EQ(now.changes - loaded.changes, 2);
    EXPECT_EQ(now.handlerCalls - loaded.handlerCalls, 1) << "no handler is left to call";
}

} // namespace
