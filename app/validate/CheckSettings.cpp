// SPDX-License-Identifier: MIT
// The settings check: each setting of the plug-in by its kind, with its limits, hostile values
// and seeded random ones, set from the console in every game situation.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "CheckSupport.h"
#include "Checks.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace varnex::validate {

namespace {

// Any text, which a text setting must keep exactly: texts that look like numbers, ranges or
// console syntax, a long one, and seeded random ones, some with bytes outside ASCII.
std::vector<std::string> TextValues(const SettingInfo& setting, std::mt19937_64& random, int randomCount) {
    std::vector<std::string> values;
    for (const char* value : {"", "0", "(60, 0)", "(0, 60)", ";", "a;b", "\"", "\\", "nan", "1e309", " padded ", "//x", "#x"}) {
        values.emplace_back(value);
    }
    values.emplace_back(4096, 'x');
    values.emplace_back(setting.defaultValue);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> printable(0x20, 0x7e);
    for (int i = 0; i < randomCount; ++i) {
        std::string text;
        const int length = byte(random) % 40;
        for (int j = 0; j < length; ++j) {
            text += static_cast<char>(i % 4 == 3 ? byte(random) : printable(random));
        }
        values.push_back(text);
    }
    return values;
}

// One seeded value near a number setting's limits: a number, a whole number, junk bytes, an
// exponent that may overflow, and for a range setting also ranges, in order and reversed.
std::string RandomNumberText(SettingKind kind, std::uniform_real_distribution<double>& near, std::mt19937_64& random) {
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> shape(0, kind == SettingKind::Range ? 5 : 3);
    switch (shape(random)) {
    case 0: return FormatNumber(near(random));
    case 1: return std::to_string(std::llround(near(random)));
    case 2: {
        std::string junk;
        const int length = byte(random) % 24;
        for (int j = 0; j < length; ++j) {
            junk += static_cast<char>(byte(random));
        }
        return junk;
    }
    case 3: return FormatNumber(near(random)) + "e" + std::to_string(byte(random) % 400);
    case 4: {
        const double a = near(random);
        const double b = near(random);
        return "(" + FormatNumber(std::min(a, b)) + ", " + FormatNumber(std::max(a, b)) + ")";
    }
    default: return "(" + FormatNumber(near(random)) + ", " + FormatNumber(near(random)) + ")";
    }
}

// The limits, a step past each, hostile numbers, long texts, for a range setting malformed and
// reversed ranges, and seeded values near the limits.
std::vector<std::string> NumberValues(const SettingInfo& setting, SettingKind kind, std::mt19937_64& random, int randomCount) {
    std::vector<std::string> values;
    if (setting.hasMin) {
        values.push_back(FormatNumber(setting.min));
        values.push_back(FormatNumber(static_cast<double>(setting.min) - 1.0));
    }
    if (setting.hasMax) {
        values.push_back(FormatNumber(setting.max));
        values.push_back(FormatNumber(static_cast<double>(setting.max) + 1.0));
    }
    for (const char* value : {"0", "-0", "nan", "NaN", "inf", "-inf", "", "0,5", "1e309", "1e-320", "abc", ";"}) {
        values.emplace_back(value);
    }
    values.emplace_back(4096, '7');
    values.emplace_back(std::string(4096, 'x'));
    if (kind == SettingKind::Range) {
        for (const char* value : {"(5,", "(60, 0)", "(1, 2)", "(0, 0)", "(-inf, inf)", "(nan, 1)", "(1e309, 2)", "(1 2)"}) {
            values.emplace_back(value);
        }
    }
    const double lo = setting.hasMin ? setting.min : -1000.0;
    const double hi = setting.hasMax ? setting.max : 1000.0;
    const double span = std::max(hi - lo, 1.0);
    std::uniform_real_distribution<double> near(lo - span * 0.25, hi + span * 0.25);
    for (int i = 0; i < randomCount; ++i) {
        values.push_back(RandomNumberText(kind, near, random));
    }
    return values;
}

// The values each kind of setting is tried with.
std::vector<std::string> HostileValues(const SettingInfo& setting, SettingKind kind, std::mt19937_64& random, int randomCount) {
    return kind == SettingKind::Text ? TextValues(setting, random, randomCount) : NumberValues(setting, kind, random, randomCount);
}

} // namespace

CheckResult CheckSettings(const CheckContext& context) {
    auto host = QuietHost(context.seed, 256);
    const auto id = host->loadPlugin(context.plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    std::mt19937_64 random(context.seed);
    long sets = 0;
    long accepted = 0;
    int kinds[3] = {0, 0, 0};
    std::size_t scene = 0;
    for (const SettingInfo& initial : SettingsOf(*host, *id)) {
        const SettingKind kind = initial.kind();
        ++kinds[static_cast<int>(kind)];
        const std::vector<std::string> values = HostileValues(initial, kind, random, context.figures.randomValues);
        for (std::size_t v = 0; v < values.size(); ++v) {
            const std::string& value = values[v];
            // The game situation changes every few values, so that every kind of value meets each.
            if (v % 64 == 0) {
                Enter(*host, kScenes[scene++ % kSceneCount]);
            }
            const SettingInfo before = *host->setting(initial.name);
            const bool ok = host->execute(QuoteWord(initial.name) + " " + QuoteWord(value), "validate");
            const std::string shown = QuoteWord(value.substr(0, 40)) + (value.size() > 40 ? "..." : "");
            if (kind == SettingKind::Text && ok) {
                const auto stored = host->setting(initial.name);
                if (stored && stored->value != value) {
                    return Fail("a text setting to keep any text exactly",
                                initial.name + " was set to " + shown + " and holds " + QuoteWord(stored->value.substr(0, 40)));
                }
            }
            host->step(1);
            ++sets;
            const auto after = host->setting(initial.name);
            if (!after) {
                return Fail("the setting to stay registered", initial.name + " is gone after " + shown);
            }
            std::string why;
            if (!WithinLimits(*after, why)) {
                return Fail("every stored value within its limits", why + " after " + shown);
            }
            const std::int64_t changes = after->changes - before.changes;
            const std::int64_t calls = after->handlerCalls - before.handlerCalls;
            accepted += changes > 0 ? 1 : 0;
            if (calls != changes * static_cast<std::int64_t>(before.handlers)) {
                return Fail("each accepted change to call each value-changed handler once",
                            initial.name + " <- " + shown + ": " + std::to_string(changes) + " changes, " +
                                std::to_string(calls) + " handler calls for " + std::to_string(before.handlers) + " handlers");
            }
        }
    }
    return Pass(std::to_string(SettingsOf(*host, *id).size()) + " settings (" + std::to_string(kinds[0]) + " number, " +
                std::to_string(kinds[1]) + " range, " + std::to_string(kinds[2]) + " text), " + std::to_string(sets) +
                " values set in " + std::to_string(kSceneCount) + " game situations, " + std::to_string(accepted) + " changed them");
}

} // namespace varnex::validate
