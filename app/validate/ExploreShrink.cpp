// SPDX-License-Identifier: MIT
// Shrinking a session that breaks an invariant (see Explore.h): lines dropped, neighbouring waits
// merged, waits cut and shortened, car counts lowered, setting values and command arguments
// simplified, round after round until no single step of these still breaks it.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "Explore.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

namespace varnex::validate {

namespace {

using Clock = std::chrono::steady_clock;

// The plays one shrinking of an invariant's session may make: a count, not a time, so that the
// same seed shrinks to the same session on a quiet machine and on a busy one. The wall time given
// to Shrink is only a safety net for a plug-in whose sessions are slow.
constexpr int kShrinkPlays = 400;

// What the steps below try each form with: whether it still breaks, and how many plays are left.
struct Budget {
    const StillBreaks& breaks;
    int most = kShrinkPlays;
    Clock::time_point deadline;
    int plays = 0;
    bool over() const { return plays >= most || Clock::now() >= deadline; }
};

std::string Wait(std::int64_t frames) { return "wait " + FormatNumber(static_cast<double>(frames) / kFramesPerSecond); }

// The frames of a `wait` line; empty for any other line.
std::optional<std::int64_t> WaitFrames(const std::string& line) {
    if (line.rfind("wait ", 0) != 0) {
        return std::nullopt;
    }
    const auto seconds = ParseNumber(line.substr(5));
    if (!seconds || !(*seconds >= 0.0) || *seconds > kMaxRunSeconds) {
        return std::nullopt;
    }
    return std::llround(*seconds * kFramesPerSecond);
}

// Whether the session still breaks the invariant, by a play in this process; if so, it is cut
// after the line that does (what comes later cannot matter), and a wait it broke in is cut at the
// frame it broke on.
bool StillFails(const Shape& shape, Session& session, std::uint64_t seed, Invariant invariant) {
    Explored ignored;
    const auto found = Play(shape, session, seed, ignored, {invariant});
    if (!found || found->invariant != invariant) {
        return false;
    }
    if (found->line < session.lines.size()) {
        session.lines.resize(found->line + 1);
        const auto frames = WaitFrames(session.lines.back());
        if (found->frames > 0 && frames && found->frames < *frames) {
            session.lines.back() = Wait(found->frames);
        }
    } else if (found->line == kAtLoad) {
        session.lines.clear();
    }
    return true;
}

// How much longer the last wait is made for a form that drops or simplifies a line before it: the
// fault may need more time then (fewer cars give fewer input calls a frame), and the cut at the
// frame it broke on takes the wait back to what it needs.
constexpr std::int64_t kLongerLastWait = 8;
// At most this many frames, so that a form stays quick to play: ten simulated minutes.
constexpr std::int64_t kMostLastWaitFrames = 600 * kFramesPerSecond;

// Tries `trial`; keeps it in `session` when it still fails. With `longer`, a last line that is a
// wait is made longer first (see kLongerLastWait).
bool Keep(Session& session, Session trial, Budget& budget, bool longer = false) {
    if (longer && !trial.lines.empty()) {
        if (const auto frames = WaitFrames(trial.lines.back()); frames && *frames > 0) {
            trial.lines.back() = Wait(std::max(*frames, std::min(*frames * kLongerLastWait, kMostLastWaitFrames)));
        }
    }
    ++budget.plays;
    if (!budget.breaks(trial)) {
        return false;
    }
    session = std::move(trial);
    return true;
}

// Delta debugging over the lines: drops chunks of lines, halving the chunk size, while the
// session still breaks the invariant.
void DropLines(Session& session, Budget& budget) {
    std::size_t chunk = std::max<std::size_t>(session.lines.size() / 2, 1);
    while (!budget.over()) {
        bool dropped = false;
        for (std::size_t start = 0; start < session.lines.size() && !budget.over();) {
            Session trial = session;
            trial.lines.erase(trial.lines.begin() + static_cast<std::ptrdiff_t>(start),
                              trial.lines.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, trial.lines.size())));
            if (Keep(session, std::move(trial), budget, true)) {
                dropped = true;
            } else {
                start += chunk;
            }
        }
        if (chunk == 1 && !dropped) {
            return;
        }
        chunk = std::max<std::size_t>(chunk / 2, 1);
    }
}

// Two waits in a row become one as long as both: a run of short waits that together reach the
// moment of the fault is one line.
void MergeWaits(Session& session, Budget& budget) {
    for (std::size_t i = 0; i + 1 < session.lines.size() && !budget.over();) {
        const auto first = WaitFrames(session.lines[i]);
        const auto second = WaitFrames(session.lines[i + 1]);
        if (!first || !second) {
            ++i;
            continue;
        }
        Session trial = session;
        trial.lines[i] = Wait(*first + *second);
        trial.lines.erase(trial.lines.begin() + static_cast<std::ptrdiff_t>(i + 1));
        if (!Keep(session, std::move(trial), budget)) {
            ++i;
        }
    }
}

// The shortest wait at line `i` that still fails, by bisection: a fault that shows after some
// time shows after any longer wait.
void ShortenWait(Session& session, std::size_t i, Budget& budget) {
    const auto frames = WaitFrames(session.lines[i]);
    if (!frames || *frames <= 1) {
        return;
    }
    std::int64_t low = 0; // a wait this long is known not to fail (or untried, for 0)
    std::int64_t high = *frames;
    while (high - low > 1 && !budget.over() && i < session.lines.size()) {
        const std::int64_t middle = low + (high - low) / 2;
        Session trial = session;
        trial.lines[i] = Wait(middle);
        if (Keep(session, std::move(trial), budget)) {
            const auto now = i < session.lines.size() ? WaitFrames(session.lines[i]) : std::nullopt;
            high = now ? std::min(middle, *now) : middle;
        } else {
            low = middle;
        }
    }
}

// The simpler forms of one line, simplest first: fewer cars for a game; for a setting or a
// command, each value or argument as 0, 1 or nothing, and a command with its last argument
// dropped. Only forms shorter than the line are tried.
std::vector<std::string> SimplerForms(const std::string& line) {
    const ParsedLine parsed = ParseConsoleLine(line);
    std::vector<std::string> forms;
    if (!parsed.error.empty() || parsed.statements.size() != 1 || parsed.statements[0].size() < 2) {
        return forms;
    }
    const Statement& words = parsed.statements[0];
    // The name as the line wrote it (quoted or bare), the rest bare where they can be.
    const bool quotedName = line.starts_with('"');
    const auto join = [&](const Statement& w) {
        std::string text = quotedName || !IsBareWord(w[0]) ? QuoteWord(w[0]) : w[0];
        for (std::size_t i = 1; i < w.size(); ++i) {
            text += " " + (IsBareWord(w[i]) ? w[i] : QuoteWord(w[i]));
        }
        return text;
    };
    if (words[0] == "freeplay" || words[0] == "match") {
        const auto cars = ParseNumber(words[1]);
        for (int fewer = 1; cars && fewer < *cars; ++fewer) {
            forms.push_back(words[0] + " " + std::to_string(fewer));
        }
        return forms;
    }
    if (words[0] == "wait" || words[0] == "plugin" || words[0] == "leave") {
        return forms;
    }
    if (words.size() > 2) {
        forms.push_back(join(Statement(words.begin(), words.end() - 1)));
    }
    for (std::size_t at = words[0] == "input" ? 2 : 1; at < words.size(); ++at) {
        for (const char* simpler : {"0", "1", "-1", ""}) {
            Statement changed = words;
            changed[at] = simpler;
            forms.push_back(join(changed));
        }
    }
    std::erase_if(forms, [&](const std::string& form) { return form.size() >= line.size(); });
    return forms;
}

// Every wait shortened, every other line in its simplest form that still fails.
void Simplify(Session& session, Budget& budget) {
    for (std::size_t i = 0; i < session.lines.size() && !budget.over(); ++i) {
        if (WaitFrames(session.lines[i])) {
            ShortenWait(session, i, budget);
            continue;
        }
        for (const std::string& simpler : SimplerForms(session.lines[i])) {
            Session trial = session;
            trial.lines[i] = simpler;
            if (budget.over() || Keep(session, std::move(trial), budget, true) || i >= session.lines.size()) {
                break;
            }
        }
    }
}

} // namespace

Session ShrinkWhile(Session session, const StillBreaks& breaks, int plays, double seconds) {
    Budget budget{breaks, plays, Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))};
    // Round after round, until a whole round changes nothing: then no single step still fails.
    for (Session before; before.lines != session.lines && !budget.over();) {
        before = session;
        DropLines(session, budget);
        MergeWaits(session, budget);
        Simplify(session, budget);
    }
    return session;
}

Session Shrink(const Shape& shape, Session session, std::uint64_t seed, Invariant invariant, double seconds) {
    if (!StillFails(shape, session, seed, invariant)) {
        return session;
    }
    const StillBreaks breaks = [&](Session& trial) { return StillFails(shape, trial, seed, invariant); };
    return ShrinkWhile(std::move(session), breaks, kShrinkPlays - 1, seconds);
}

} // namespace varnex::validate
