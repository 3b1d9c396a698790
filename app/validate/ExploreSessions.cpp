// SPDX-License-Identifier: MIT
// The sessions of the exploration: the probes, the seeded random sessions, and their text as a
// console script (see Explore.h; ExploreShrink.cpp shrinks them).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

#include "CheckSupport.h"
#include "Explore.h"
#include "output/TextOutput.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace varnex::validate {

namespace {

using Random = std::mt19937_64;

// Divides in double, so a frame count that is not a whole number of seconds keeps its fraction in
// the text.
std::string Seconds(std::int64_t frames) { return FormatNumber(static_cast<double>(frames) / kFramesPerSecond); }

// The frames are written as seconds because the console's wait line takes seconds.
std::string Wait(std::int64_t frames) { return "wait " + Seconds(frames); }

// Reduces one draw modulo the count, giving an index in [0, count); a count of zero gives 0 rather
// than a division by zero.
std::size_t Pick(Random& random, std::size_t count) { return count == 0 ? 0 : static_cast<std::size_t>(random() % count); }

// A setting counts as a number when its default text parses as a number.
bool IsNumberSetting(const SettingInfo& setting) { return ParseNumber(setting.defaultValue).has_value(); }
// A setting counts as a range only when its default is not a number but parses as a range, so the
// two kinds never overlap.
bool IsRangeSetting(const SettingInfo& setting) { return !IsNumberSetting(setting) && ParseRange(setting.defaultValue).has_value(); }

// The numbers a setting is tried with: its limits, just inside and outside them, the middle,
// and numbers no limit allows.
std::vector<double> EdgeNumbers(const SettingInfo& setting) {
    // Used only as the direction for nextafter, to reach the neighbouring doubles on each side of
    // a limit.
    const double inf = std::numeric_limits<double>::infinity();
    // These fixed numbers are tried for every setting, with or without limits: zeros of both
    // signs, units, and magnitudes far beyond ordinary limits.
    std::vector<double> numbers = {0.0, -0.0, 1.0, -1.0, 1e30, -1e30};
    // Each limit that exists adds five numbers; a minimum of 0 adds 0, the smallest double above
    // and below it, 0.01 and -0.01.
    for (const auto& [has, limit] : {std::pair{setting.hasMin, setting.min}, std::pair{setting.hasMax, setting.max}}) {
        if (has) {
            const double at = limit;
            numbers.insert(numbers.end(), {at, std::nextafter(at, inf), std::nextafter(at, -inf), at + 0.01, at - 0.01});
        }
    }
    if (setting.hasMin && setting.hasMax) {
        // Casting the first limit makes the sum double arithmetic; limits 0 and 10 add 5.
        numbers.push_back((static_cast<double>(setting.min) + setting.max) / 2.0);
    }
    return numbers;
}

// Values for a setting by its kind, as console words.
std::vector<std::string> EdgeValues(const SettingInfo& setting) {
    std::vector<std::string> values;
    const std::vector<double> numbers = EdgeNumbers(setting);
    // For a range setting, each pair of neighbouring numbers becomes one range, so n numbers give
    // n-1 ranges, reversed ones such as "(1, -1)" among them.
    if (IsRangeSetting(setting)) {
        for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
            std::string range = "(";
            range += FormatNumber(numbers[i]);
            range += ", ";
            range += FormatNumber(numbers[i + 1]);
            range += ")";
            values.push_back(QuoteWord(range));
        }
    }
    // Whatever its kind, every setting is also tried with each single number.
    for (const double number : numbers) {
        values.push_back(QuoteWord(FormatNumber(number)));
    }
    // Then texts that no setting should accept as they are: not-a-number, infinities, empty, a
    // plain word, an unclosed range and an exponent beyond double range.
    for (const char* text : {"nan", "inf", "-inf", "", "word", "(1, 2", "1e999"}) {
        values.push_back(QuoteWord(text));
    }
    return values;
}

// One time in eight the text is 4096 copies of one lowercase letter, drawn with a second call;
// otherwise it is one of the fixed texts, which hold spaces, quotes, a semicolon, non-ASCII bytes
// and numbers written as text.
std::string AnyText(Random& random) {
    static const char* const texts[] = {"", " ", "x", "two words", "\"quoted\"", "semi;colon", "caf\xc3\xa9 \xe2\x9c\x93",
                                        "\x1b[2J", "\xff\xfe", "-3.5", "1e308", "nan"};
    if (random() % 8 == 0) {
        return std::string(4096, static_cast<char>('a' + random() % 26));
    }
    return texts[Pick(random, std::size(texts))];
}

// One time in three the number is uniform in [-1000, 1000); otherwise it is one of the fixed
// extremes, tiny, huge or just past the 32-bit signed range.
std::string RandomNumber(Random& random) {
    static const double numbers[] = {0.0, -0.0, 1.0, -1.0, 3.0, -3.5, 1e308, -1e308, 2147483648.0, 1e-320};
    if (random() % 3 == 0) {
        return FormatNumber(std::uniform_real_distribution<double>(-1000.0, 1000.0)(random));
    }
    return FormatNumber(numbers[Pick(random, std::size(numbers))]);
}

// Arguments a command is tried with: none, numbers, words, empty, quoted, long.
std::vector<std::string> CommandArguments() {
    // Each argument text starts with its own separating space so it can be appended straight to a
    // command name; the first, empty, tries the command with no arguments.
    return {"", " 1", " -1", " 0", " -0", " 3", " -3.5", " 1e308", " -1e308", " 99999999999999999999", " nan", " inf", " -inf",
            " three", " \"\"", " \"two words\"", " 1 \"two words\" -3.5", " " + std::string(4096, '9'),
            " " + QuoteWord(std::string(4096, 'x')), " \"caf\xc3\xa9\""};
}

// A roll of 0 draws uniformly between the limits of a bounded number setting, and a roll of 1
// draws any text for a setting that is neither number nor range. Every other case falls back to an
// edge value, including rolls 0 and 1 whose condition fails.
std::string SettingValue(const SettingInfo& setting, Random& random) {
    const auto roll = random() % 4;
    if (roll == 0 && IsNumberSetting(setting) && setting.hasMin && setting.hasMax) {
        return FormatNumber(std::uniform_real_distribution<double>(setting.min, setting.max)(random));
    }
    if (roll == 1 && !IsNumberSetting(setting) && !IsRangeSetting(setting)) {
        return QuoteWord(AnyText(random));
    }
    const std::vector<std::string> values = EdgeValues(setting);
    // EdgeValues always holds its fixed numbers and texts, so the pick never meets an empty list.
    return values[Pick(random, values.size())];
}

// A switch is a setting whose name ends in "_enabled" with more before it, and which has a
// maximum.
bool IsSwitch(const SettingInfo& setting) { return setting.name.size() > 8 && setting.name.ends_with("_enabled") && setting.hasMax; }

// A setting as a session leaves it after trying it: a switch on, anything else at its default.
std::string Restore(const SettingInfo& setting) {
    // A switch with maximum 1 gives its quoted name followed by "1"; other settings get their
    // quoted default.
    return QuoteWord(setting.name) + " " + (IsSwitch(setting) ? FormatNumber(setting.max) : QuoteWord(setting.defaultValue));
}

// Holds one restore line per switch, in the shape's order, so a session starting with them has
// every switch on.
std::vector<std::string> SwitchOn(const Shape& shape) {
    std::vector<std::string> lines;
    for (const SettingInfo& setting : shape.settings) {
        if (IsSwitch(setting)) {
            lines.push_back(Restore(setting));
        }
    }
    return lines;
}

void Add(std::vector<std::string>& lines, const std::vector<std::string>& more) { lines.insert(lines.end(), more.begin(), more.end()); }

// Freeplay and leave again and again, then matches with held input.
Session Cycles(const Shape& shape) {
    // Freeplay car counts cycle 1 to 8 over the 24 rounds. Each round holds roll for 90 frames,
    // then waits 30 frames released before leaving; matches of 1, 3 and 8 cars follow.
    Session session{SwitchOn(shape)};
    for (int cycle = 0; cycle < 24; ++cycle) {
        Add(session.lines, {"freeplay " + std::to_string(1 + cycle % 8), "input roll 1", Wait(90), "input release", Wait(30), "leave"});
    }
    for (const int cars : {1, 3, 8}) {
        Add(session.lines, {"match " + std::to_string(cars), "input roll 1", "input pitch -1", Wait(120), "input release",
                            Wait(60), "leave"});
    }
    return session;
}

// One long game with roll bursts: what only shows after many minutes.
Session LongGame(const Shape& shape) {
    // Each of the 40 rounds is one simulated minute: 2 seconds of roll, alternating sign, then 58
    // seconds released.
    Session session{SwitchOn(shape)};
    session.lines.push_back("freeplay 4");
    for (int minute = 0; minute < 40; ++minute) {
        Add(session.lines, {"input roll " + std::string(minute % 2 == 0 ? "1" : "-1"), Wait(2 * kFramesPerSecond), "input release",
                            Wait(58 * kFramesPerSecond)});
    }
    session.lines.push_back("leave");
    return session;
}

// Every setting at each of its edge values, in freeplay with held input and in a match.
Session SettingEdges(const Shape& shape) {
    Session session{SwitchOn(shape)};
    // The whole pass runs once in freeplay and once in a match. Each setting is restored before
    // the next, so one setting's bad value does not carry into the tests of the next.
    for (const char* game : {"freeplay 2", "match 3"}) {
        session.lines.push_back(game);
        for (const SettingInfo& setting : shape.settings) {
            for (const std::string& value : EdgeValues(setting)) {
                // After each value, roll is held and then set to negative zero rather than
                // released, so the value is exercised with both inputs.
                Add(session.lines, {QuoteWord(setting.name) + " " + value, "input roll 1", Wait(12), "input roll -0", Wait(12)});
            }
            session.lines.push_back(Restore(setting));
        }
        session.lines.push_back("leave");
    }
    return session;
}

// Every command with every kind of argument, and with the arguments of the kinds its usage text
// names, in freeplay, in a match and with no game.
Session CommandArgs(const Shape& shape) {
    Session session{SwitchOn(shape)};
    // The third pass starts with "leave", so the commands also run with no game.
    for (const char* game : {"freeplay 2", "match 2", "leave"}) {
        session.lines.push_back(game);
        for (std::size_t i = 0; i < shape.commands.size(); ++i) {
            std::vector<std::string> arguments = CommandArguments();
            // The usages are read at the same index as the commands, so the two lists must have
            // equal length.
            Add(arguments, ArgumentsByUsage(shape.usages[i]));
            for (const std::string& words : arguments) {
                Add(session.lines, {QuoteWord(shape.commands[i]) + words, Wait(6)});
            }
        }
    }
    session.lines.push_back("leave");
    return session;
}

// One random line.
std::string RandomLine(const Shape& shape, Random& random) {
    static const char* const axes[] = {"roll", "pitch", "yaw", "steer", "throttle"};
    static const char* const inputs[] = {"1", "-1", "0", "-0", "0.5", "-0.5", "0.999999", "-0.999999", "1e-30", "0.25"};
    static const std::int64_t waits[] = {1, 2, 12, 60, 120, 600, 1200, 3600};
    // Out of 100: 18 give game lines, 30 waits, 14 input, 16 settings, 12 commands and the rest
    // plug-in lines. With no settings or no commands, their share falls through to the next branch
    // and finally to plug-in lines.
    const auto roll = random() % 100;
    if (roll < 18) {
        static const char* const games[] = {"freeplay", "match", "leave"};
        const std::string game = games[Pick(random, 3)];
        // "leave" never gets a car count; the other game commands go without one one time in five
        // and otherwise get 1 to 8 cars.
        return game == "leave" || random() % 5 == 0 ? game : game + " " + std::to_string(1 + Pick(random, 8));
    }
    if (roll < 48) {
        // One time in three, up to 59 extra frames are added, so a listed 120 can become 157.
        return Wait(waits[Pick(random, std::size(waits))] + (random() % 3 == 0 ? static_cast<std::int64_t>(random() % 60) : 0));
    }
    if (roll < 62) {
        if (random() % 6 == 0) {
            return "input release";
        }
        return std::string("input ") + axes[Pick(random, 5)] + " " + inputs[Pick(random, std::size(inputs))];
    }
    if (roll < 78 && !shape.settings.empty()) {
        const SettingInfo& setting = shape.settings[Pick(random, shape.settings.size())];
        return QuoteWord(setting.name) + " " + SettingValue(setting, random);
    }
    if (roll < 90 && !shape.commands.empty()) {
        std::string line = QuoteWord(shape.commands[Pick(random, shape.commands.size())]);
        // Adds zero to two arguments, each a number or quoted text with equal chance.
        for (auto words = random() % 3; words > 0; --words) {
            line += " " + (random() % 2 == 0 ? RandomNumber(random) : QuoteWord(AnyText(random)));
        }
        return line;
    }
    const std::string name = QuoteWord(shape.name);
    switch (random() % 5) {
    case 0: return "plugin unload " + name;
    case 1: return "plugin load " + QuoteWord(shape.plugin);
    case 2: return "plugin reload " + name;
    // With no companion plug-in, this case yields a leave line instead.
    case 3: return shape.companion.empty() ? "leave" : "plugin load " + QuoteWord(shape.companion);
    default: return "plugin unload VarnexCompanion";
    }
}

Session RandomSession(const Shape& shape, std::uint64_t seed, std::size_t index) {
    // Mixing the index into the seed gives each index its own reproducible stream. The +1 keeps
    // index 0 from leaving the seed unchanged.
    Random random(seed ^ (0xA0761D6478BD642Full * (index + 1)));
    Session session;
    // Half the random sessions start with every switch on.
    if (random() % 2 == 0) {
        session.lines = SwitchOn(shape);
    }
    // Targets 20 to 79 lines, switch lines included; if these already reach the target, no random
    // lines follow.
    const std::size_t length = 20 + Pick(random, 60);
    while (session.lines.size() < length) {
        session.lines.push_back(RandomLine(shape, random));
    }
    return session;
}

} // namespace

// MakeSession's first four indexes are fixed probes for any shape; the probes ignore the seed.
std::size_t ProbeCount(const Shape&) { return 4; }

Session MakeSession(const Shape& shape, std::uint64_t seed, std::size_t index) {
    switch (index) {
    case 0: return Cycles(shape);
    case 1: return SettingEdges(shape);
    case 2: return CommandArgs(shape);
    case 3: return LongGame(shape);
    default: return RandomSession(shape, seed, index);
    }
}

// Every header line begins with "//", so ReadScript skips them all but reads the seed back from
// the seed line.
std::string ScriptText(const Shape& shape, const Session& session, std::uint64_t seed, const std::string& failure) {
    // The failure quotes the plug-in's own texts: escaped, it stays on its comment line.
    std::string text = "// varnex validate: the shortest session found that breaks " + app::TerminalText(failure) + "\n";
    // ReadScript recovers the seed by matching this exact prefix at the start of a line.
    text += "// seed " + std::to_string(seed) + "\n";
    text += "// replay: varnex validate " + app::TerminalText(app::ShellQuote(shape.plugin)) + " --replay THIS_FILE\n";
    text += "// in the program: varnex --no-config --plugin " + app::TerminalText(app::ShellQuote(shape.plugin)) + " --seed " +
            std::to_string(seed) + " THIS_FILE\n";
    for (const std::string& line : session.lines) {
        text += line + "\n";
    }
    return text;
}

// The seed starts at 0 and comes from the last seed line found. Blank lines and lines starting
// with "//" or "#" after leading blanks are skipped. The others are kept without their leading
// blanks.
Session ReadScript(const std::string& text, std::uint64_t& seed) {
    Session session;
    seed = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("// seed ", 0) == 0) {
            // Parses from just past "// seed "; text that is not a number gives 0.
            seed = std::strtoull(line.c_str() + 8, nullptr, 10);
        }
        const std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line.compare(start, 2, "//") == 0 || line[start] == '#') {
            continue;
        }
        session.lines.push_back(line.substr(start));
    }
    return session;
}

} // namespace varnex::validate
