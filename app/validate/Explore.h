// SPDX-License-Identifier: MIT
// The exploration of varnex validate: seeded random sessions of console lines played against a
// plug-in with its invariants checked after every line and on every frame, and the shrinking of
// a session that breaks one down to a short one that still does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Validator.h"
#include "varnex/host/Host.h"

namespace varnex::validate {

// The invariants, in the order they are reported.
enum class Invariant : std::size_t {
    NoThrow,      // no callback lets an exception out
    Axes,         // every axis of every car finite within -1..1, on every frame
    InputBlock,   // no handler writes outside a car's 24-byte input block
    FreeplayOnly, // outside freeplay, the player's car gets the input it holds
    AfterUnload,  // no SDK call after unload, nothing scheduled in onUnload
    Pending,      // pending actions do not grow with the game cycles
    Registrations, // handlers, subscriptions, bindings and commands do not grow with the game cycles
    Memory,       // memory does not grow with simulated time after warm-up
    Process,      // signal dispositions and mask, umask, folder, environment, descriptors, threads, children
    Defaults,     // every setting's default within its limits
    CallbackTime, // no callback holds the game thread far beyond the callback budget
    Count
};
inline constexpr std::size_t kInvariantCount = static_cast<std::size_t>(Invariant::Count);

// "no-throw", "axes", ...: the name of an invariant's result line.
const char* InvariantName(Invariant invariant);
// What it promises, for the result line of a failure.
const char* InvariantPromise(Invariant invariant);

// A session: console lines, each run as a user would type it (see Host::execute), except that
// `wait` runs its frames one at a time so that each frame is checked.
struct Session {
    std::vector<std::string> lines;
};

// What a session is played against: the plug-in and what it offers, read from one load of it.
struct Shape {
    std::string plugin;    // absolute path
    std::string companion; // absolute path, or empty
    std::string name;      // the plug-in's class name, as the host knows it
    std::vector<SettingInfo> settings;
    std::vector<std::string> commands;
    std::vector<std::string> usages; // each command's usage text (its description), in that order
    // The longest a callback may hold the game thread; the no-stall invariant breaks at
    // kOverBudgetFactor times as long.
    double callbackBudgetSeconds = 0.016;
};

// How far over its budget a callback must be before it breaks the no-stall invariant: a busy
// machine can stretch a callback a little, not this much, and the exploration confirms it by
// playing the session again (see CheckExplore).
inline constexpr double kOverBudgetFactor = 2.0;

// Loads the plug-in once in a fresh host and reads its shape; empty with `error` set when it
// does not load.
std::optional<Shape> ReadShape(const std::string& plugin, const std::string& companion, std::uint64_t seed, std::string& error);

// A broken invariant: which one, what was seen, and the line of the session at which it was.
struct Violation {
    Invariant invariant = Invariant::NoThrow;
    std::string what;
    std::size_t line = 0; // index into Session::lines, or one of these two
    double seconds = 0.0; // for no-stall: how long the slowest callback took, on the wall clock
    // For a line that is a `wait`: the frames of it played up to the one checked when it broke
    // (so that a wait that long breaks it too); -1 when it broke after the line's last frame.
    std::int64_t frames = -1;
};
inline constexpr std::size_t kAtLoad = SIZE_MAX - 1; // as the plug-in first loaded
inline constexpr std::size_t kAtEnd = SIZE_MAX;      // once everything was unloaded at the end

// How much was played.
struct Explored {
    long long sessions = 0;
    long long steps = 0;
    long long frames = 0;
    std::size_t line = 0; // the line of the session being played, as a play goes
};

// Plays `session` in a fresh host seeded with `seed`, with the plug-in loaded first and unloaded
// at the end, and gives the first broken invariant, if any. Invariants outside `watched` are not
// looked at (all when empty).
std::optional<Violation> Play(const Shape& shape, const Session& session, std::uint64_t seed, Explored& explored,
                              const std::vector<Invariant>& watched = {});

// The sessions of one run, in the order they are played: first the probes every plug-in gets (game
// cycles, a long game, every setting at its edges, every command with hostile arguments), then
// random ones, session `index` always the same for the same seed and shape.
Session MakeSession(const Shape& shape, std::uint64_t seed, std::size_t index);
// How many of the sessions are probes.
std::size_t ProbeCount(const Shape& shape);

// Shrinks a session that breaks `invariant` while it still breaks it, as property-based testing
// tools shrink: drops lines, merges neighbouring waits, cuts the wait it broke in at the frame it
// broke on and shortens the others, lowers car counts, simplifies setting values and command
// arguments, again and again until no single step of these still breaks it. Stops then, after a
// fixed number of plays, or after `seconds` of wall time, whichever comes first.
Session Shrink(const Shape& shape, Session session, std::uint64_t seed, Invariant invariant, double seconds);
// The same steps with any test of a form: `breaks` says whether a form still breaks (and may cut
// what comes after the line that breaks). At most `plays` forms tried and `seconds` of wall time.
using StillBreaks = std::function<bool(Session& session)>;
Session ShrinkWhile(Session session, const StillBreaks& breaks, int plays, double seconds);

// The session as a console script: a header that says how to replay it, then its lines.
std::string ScriptText(const Shape& shape, const Session& session, std::uint64_t seed, const std::string& failure);
// A script read back: its lines without comments and blank lines, and the seed its header names
// (0 when none).
Session ReadScript(const std::string& text, std::uint64_t& seed);

// ---- Plays apart (ExploreReplay.cpp)

// How a play of a session in a process of its own ended.
struct Outcome {
    std::optional<Violation> violation; // the first broken invariant of those watched
    // "died of signal ...", "exited with status N", "ran longer than S s"; empty when the
    // process ended normally.
    std::string death;
    bool tooLong = false;  // it was killed at its deadline
    std::size_t line = 0;  // the line it was playing when it ended (the last one when it ended normally)
    double waited = 0.0;   // seconds its game thread waited for a processor during the play
};

// Plays `session` as Play does, in a process forked for it that ends after the play, killed after
// `seconds` of wall time: a crash, a hang or a change to the process stays with that play.
Outcome PlayApart(const Shape& shape, const Session& session, std::uint64_t seed, const std::vector<Invariant>& watched,
                  double seconds);

// How many fresh plays of a failure's session a replay makes before it is handed back.
inline constexpr int kReplays = 5;

// "replays K of N", with ": the plug-in does not behave the same with the same seed" when K < N.
std::string ReplaysText(int again, int replays);

// A failure's session replayed in fresh processes: kReplays times with its seed, then once with
// each of two other seeds.
struct Replayed {
    std::optional<Violation> first; // the first replay that broke the invariant
    int again = 0;                  // replays with the seed that broke it
    std::vector<std::uint64_t> failsWith, passesWith; // the other seeds, by whether it broke with them
    // "replays 5 of 5; with seeds 8 and 9 too", or "...; not with seed 8: the verdict depends
    // on the seed".
    std::string text() const;
};
// A slow callback counts only when it is over the limit less the time the play waited for a
// processor. Each play at most `seconds`.
Replayed ReplayApart(const Shape& shape, const Session& session, std::uint64_t seed, Invariant invariant, double seconds);

// How long this thread has waited for a processor while it could run, in seconds (the kernel's
// schedstat); empty where the kernel does not keep it.
std::optional<double> RunQueueSeconds();

// Failed invariants' scripts as one text, each after a line naming its invariant, and read back:
// what the replay of an exploration's failures is given (see CheckExploreReplays).
std::string PackScripts(const std::vector<std::pair<std::string, std::string>>& scripts);
std::vector<std::pair<std::string, std::string>> UnpackScripts(const std::string& text);

// The result line of a broken invariant: where in the session and what was seen.
LineResult Broken(const Violation& violation, const Session& session);

} // namespace varnex::validate
