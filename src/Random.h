// SPDX-License-Identifier: MIT
// The host's one generator for range-setting draws. Its mapping to ranges is written out here
// rather than taken from <random>'s distributions, whose output differs between standard
// libraries: a seed must give the same draws on every build.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace varnex {

class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    // Uniform over lo..hi inclusive; lo > hi gives lo.
    std::int64_t drawInt(std::int64_t lo, std::int64_t hi) {
        if (hi <= lo) {
            return lo;
        }
        const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1u;
        if (span == 0) { // the whole 64-bit range
            return static_cast<std::int64_t>(engine_());
        }
        // Rejection keeps the draw unbiased.
        const std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
        std::uint64_t x = engine_();
        while (x >= limit) {
            x = engine_();
        }
        return lo + static_cast<std::int64_t>(x % span);
    }

    // Uniform over lo..hi (53 random bits).
    double drawReal(double lo, double hi) {
        const double unit = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
        return lo + (hi - lo) * unit;
    }

private:
    std::mt19937_64 engine_;
};

} // namespace varnex
