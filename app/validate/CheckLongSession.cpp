// SPDX-License-Identifier: MIT
// The long-session check: long seeded sessions through every game situation with manual roll
// bursts and every timer on; split over the jobs by seed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "CheckSupport.h"
#include "Checks.h"

namespace varnex::validate {

namespace {

std::string LongSessionFigure(const CheckContext& context, long long maxPending) {
    return std::to_string(std::max(context.figures.longSeeds, 1)) + " seeds x " + Fixed(context.figures.longMinutes, 1) +
           " min through " + std::to_string(kSceneCount) + " game situations, at most " + std::to_string(maxPending) +
           " pending actions, every axis of every car finite within -1..1";
}

constexpr std::size_t kPendingBound = 10000;

// Manual roll bursts of random strength and length at random gaps, as a player gives them.
class RollBursts {
public:
    explicit RollBursts(std::uint64_t seed) : random_(seed), nextChange_(gap_(random_)) {}

    // Changes the player's held input when a burst starts or ends at `frame`.
    void apply(Host& host, std::int64_t frame) {
        if (frame != nextChange_) {
            return;
        }
        VehicleInputParams input{};
        rolling_ = !rolling_;
        input.roll = rolling_ ? amount_(random_) : 0.0f;
        host.setPlayerInput(input);
        nextChange_ = frame + (rolling_ ? burst_(random_) : gap_(random_));
    }

private:
    std::mt19937_64 random_;
    std::uniform_int_distribution<int> gap_{60, 600}; // frames between bursts
    std::uniform_int_distribution<int> burst_{6, 72}; // frames of manual roll
    std::uniform_real_distribution<float> amount_{-1.0f, 1.0f};
    std::int64_t nextChange_;
    bool rolling_ = false;
};

// The first axis a car got on the last frame that is not finite within -1..1, as "car 2: roll
// nan"; empty when there is none.
std::string BadAxis(const Host& host) {
    for (int car = 0; car < host.carCount(); ++car) {
        const VehicleInputParams got = host.carInput(car);
        for (std::size_t axis = 0; axis < static_cast<std::size_t>(kAxisCount); ++axis) {
            const float value = AxisValue(got, axis);
            if (!std::isfinite(value) || value < -1.0f || value > 1.0f) {
                return "car " + std::to_string(car) + ": " + kAxisNames[axis] + " " + std::to_string(value);
            }
        }
    }
    return {};
}

// The host clamps an axis a plug-in writes outside -1..1, so the car never gets it; it says so in
// an error line "... wrote AXIS VALUE into the input of car N; ...". That line since `faults`, as
// "car N: AXIS VALUE"; empty when there is none.
std::string ClampedAxis(const Host& host, std::int64_t faults) {
    if (host.pluginFaults() == faults) {
        return {};
    }
    static const std::regex said(R"( wrote (\w+) (\S+) into the input of car (\d+);)");
    for (auto line = host.consoleLog().rbegin(); line != host.consoleLog().rend(); ++line) {
        std::smatch match;
        if (line->error && std::regex_search(line->reason, match, said)) {
            return "car " + match[3].str() + ": " + match[1].str() + " " + match[2].str();
        }
    }
    return {};
}

// One seed's session of `frames` frames through every game situation in turn, a quarter of it
// each. Gives the failure, or nothing with `maxPending` raised to the most actions pending.
std::optional<CheckResult> PlaySeed(const std::string& plugin, std::uint64_t seed, std::int64_t frames, std::size_t& maxPending) {
    auto host = QuietHost(seed, 64);
    const auto id = host->loadPlugin(plugin);
    if (!id) {
        return Fail("the plug-in to load", LastError(*host));
    }
    SwitchEverythingOn(*host, *id);
    RollBursts bursts(seed);
    const std::int64_t phase = std::max<std::int64_t>(frames / static_cast<std::int64_t>(kSceneCount), 1);
    for (std::int64_t frame = 1; frame <= frames; ++frame) {
        if ((frame - 1) % phase == 0) {
            Enter(*host, kScenes[static_cast<std::size_t>((frame - 1) / phase) % kSceneCount]);
        }
        bursts.apply(*host, frame);
        const std::int64_t faults = host->pluginFaults();
        host->step(1);
        std::string bad = ClampedAxis(*host, faults);
        if (bad.empty()) {
            bad = BadAxis(*host);
        }
        if (!bad.empty()) {
            return Fail("every axis a car gets finite and within -1..1",
                        "seed " + std::to_string(seed) + ", frame " + std::to_string(frame) + ", " + bad);
        }
        maxPending = std::max(maxPending, host->pendingActions());
        if (maxPending > kPendingBound) {
            return Fail("at most " + std::to_string(kPendingBound) + " pending actions",
                        std::to_string(maxPending) + " at seed " + std::to_string(seed) + ", frame " + std::to_string(frame));
        }
    }
    if (const std::int64_t late = host->stats().lateActions; late != 0) {
        return Fail("every deferred action to run on its due frame", std::to_string(late) + " ran late at seed " + std::to_string(seed));
    }
    return std::nullopt;
}

} // namespace

// Split into parts, each part runs a block of the seeds in order; the first failing part holds the
// first failing seed, so the merged result is what one process running every seed would give.
CheckResult MergeLongSession(const std::vector<CheckResult>& parts, const CheckContext& context) {
    long long maxPending = 0;
    for (const CheckResult& part : parts) {
        if (part.verdict != Verdict::Pass) {
            return part;
        }
        maxPending = std::max(maxPending, part.tally);
    }
    CheckResult result = Pass(LongSessionFigure(context, maxPending));
    result.tally = maxPending;
    return result;
}

CheckResult CheckLongSession(const CheckContext& context) {
    const int seeds = std::max(context.figures.longSeeds, 1);
    const auto frames = static_cast<std::int64_t>(std::llround(context.figures.longMinutes * 60.0 * kFramesPerSecond));
    std::size_t maxPending = 0;
    const int parts = std::max(context.parts, 1);
    const int firstSeed = seeds * context.part / parts;
    const int endSeed = seeds * (context.part + 1) / parts;
    for (int s = firstSeed; s < endSeed; ++s) {
        const std::uint64_t seed = context.seed + static_cast<std::uint64_t>(s);
        if (std::optional<CheckResult> failure = PlaySeed(context.plugin, seed, frames, maxPending)) {
            return *failure;
        }
    }
    CheckResult result = Pass(LongSessionFigure(context, static_cast<long long>(maxPending)));
    result.tally = static_cast<long long>(maxPending);
    return result;
}

} // namespace varnex::validate
