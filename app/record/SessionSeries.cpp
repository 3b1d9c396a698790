// SPDX-License-Identifier: MIT
// The bounded per-frame series behind the plot.
#include "SessionSeries.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varnex::app {

namespace {

void Merge(SessionSeries::Extent& into, const SessionSeries::Extent& later) {
    if (later.frames == 0) {
        return;
    }
    if (into.frames == 0) {
        into = later;
        return;
    }
    into.lo = std::min(into.lo, later.lo);
    into.hi = std::max(into.hi, later.hi);
    into.last = later.last;
    into.frames += later.frames;
}

} // namespace

SessionSeries::SessionSeries(std::vector<std::string> names, std::size_t capacity, double firstSpan)
    : names_(std::move(names)), capacity_(std::max<std::size_t>(capacity, 2)), span_(firstSpan > 0 ? firstSpan : 1.0),
      extents_(capacity_ * names_.size()) {}

void SessionSeries::add(double time, const std::vector<float>& values) {
    if (used_ == 0) {
        first_ = time;
    }
    last_ = std::max(last_, time);
    // Half a bucket of slack: frames land at multiples of the first span from the first frame.
    auto bucket = static_cast<std::size_t>(std::max(0.0, std::floor((time - first_) / span_ + 1e-6)));
    while (bucket >= capacity_) {
        halve();
        bucket = static_cast<std::size_t>(std::max(0.0, std::floor((time - first_) / span_ + 1e-6)));
    }
    used_ = std::max(used_, bucket + 1);
    const std::size_t count = std::min(values.size(), names_.size());
    Extent* extents = &extents_[bucket * names_.size()];
    // Most frames repeat the frame before in the same bucket, bit for bit: then only the counts
    // move (the value is already the bucket's last, and within its least and greatest).
    if (bucket == lastBucket_ && count == lastValues_.size() &&
        std::memcmp(values.data(), lastValues_.data(), count * sizeof(float)) == 0) {
        ++repeats_;
        return;
    }
    settle();
    lastBucket_ = bucket;
    lastValues_.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
    for (std::size_t series = 0; series < count; ++series) {
        const float value = values[series];
        if (std::isnan(value)) {
            continue;
        }
        Merge(extents[series], Extent{value, value, value, 1});
    }
}

// The frames that repeated the last one, counted in its bucket now.
void SessionSeries::settle() const {
    if (repeats_ == 0) {
        return;
    }
    Extent* extents = &extents_[lastBucket_ * names_.size()];
    for (std::size_t series = 0; series < lastValues_.size(); ++series) {
        extents[series].frames += std::isnan(lastValues_[series]) ? 0 : repeats_;
    }
    repeats_ = 0;
}

void SessionSeries::halve() {
    settle();
    const std::size_t width = names_.size();
    for (std::size_t to = 0; to < capacity_ / 2; ++to) {
        for (std::size_t series = 0; series < width; ++series) {
            Extent merged = extents_[(2 * to) * width + series];
            Merge(merged, extents_[(2 * to + 1) * width + series]);
            extents_[to * width + series] = merged;
        }
    }
    std::fill(extents_.begin() + static_cast<std::ptrdiff_t>((capacity_ / 2) * width), extents_.end(), Extent{});
    used_ = (used_ + 1) / 2;
    span_ *= 2;
    lastBucket_ = kNoBucket;
}

const SessionSeries::Extent& SessionSeries::extent(std::size_t series, std::size_t bucket) const {
    settle();
    return extents_[bucket * names_.size() + series];
}

bool SessionSeries::range(std::size_t series, float& lo, float& hi) const {
    bool any = false;
    for (std::size_t bucket = 0; bucket < used_; ++bucket) {
        const Extent& e = extent(series, bucket);
        if (e.frames == 0) {
            continue;
        }
        lo = any ? std::min(lo, e.lo) : e.lo;
        hi = any ? std::max(hi, e.hi) : e.hi;
        any = true;
    }
    return any;
}

} // namespace varnex::app
