// SPDX-License-Identifier: MIT
// The exploration of varnex validate: seeded random sessions of console lines played against a
// plug-in with its invariants checked after every line and on every frame, and the shrinking of
// a session that breaks one down to a short one that still does.
#pragma once

#include <cstddef>
#include <cstdint>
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
};
inline constexpr std::size_t kAtLoad = SIZE_MAX - 1; // as the plug-in first loaded
inline constexpr std::size_t kAtEnd = SIZE_MAX;      // once everything was unloaded at the end

// How much was played.
struct Explored {
    long long sessions = 0;
    long long steps = 0;
    long long frames = 0;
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

// Shrinks a session that breaks `invariant` while it still breaks it: drops lines, shortens
// waits, lowers car counts. Stops when nothing more can go, after a fixed number of plays, or
// after `seconds` of wall time, whichever comes first.
Session Shrink(const Shape& shape, Session session, std::uint64_t seed, Invariant invariant, double seconds);

// The session as a console script: a header that says how to replay it, then its lines.
std::string ScriptText(const Shape& shape, const Session& session, std::uint64_t seed, const std::string& failure);
// A script read back: its lines without comments and blank lines, and the seed its header names
// (0 when none).
Session ReadScript(const std::string& text, std::uint64_t& seed);

} // namespace varnex::validate
