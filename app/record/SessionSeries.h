// SPDX-License-Identifier: MIT
// Per-frame values of a session, kept bounded for drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnex::app {

// A fixed-size summary of several series of per-frame values over host time: the frames fall
// into at most `capacity` buckets of equal span; each bucket keeps, per series, the least,
// greatest and last value of its frames. When the session outgrows the buckets, neighbours merge
// in pairs and the span doubles, so memory stays the same however long the session runs. A
// bucket without frames (no game event ran) is a gap.
//
// Meant for drawing: a bucket is never narrower than one frame, and a picture a few thousand
// pixels wide needs no more. Whoever needs every frame's exact value reads the trace file.
class SessionSeries {
public:
    // The least, greatest and last value of one series in one bucket; `frames` == 0 (none of
    // the bucket's frames had a value for it: NaN) makes the others meaningless.
    struct Extent {
        float lo = 0.0f;
        float hi = 0.0f;
        float last = 0.0f;
        std::uint32_t frames = 0;
    };

    // `names`: one per series, in the order add() takes their values. `firstSpan`: the span of a
    // bucket at the start (one frame), in seconds.
    SessionSeries(std::vector<std::string> names, std::size_t capacity, double firstSpan);

    // One frame at `time` (not earlier than the one before), one value per series; a NaN value
    // counts as no value.
    void add(double time, const std::vector<float>& values);

    const std::vector<std::string>& names() const { return names_; }
    bool empty() const { return used_ == 0; }
    // The time of the first and of the last frame added.
    double firstTime() const { return first_; }
    double lastTime() const { return last_; }
    // Buckets in use, from firstTime() on, each span() seconds long.
    std::size_t bucketCount() const { return used_; }
    double span() const { return span_; }
    double bucketStart(std::size_t bucket) const { return first_ + span_ * static_cast<double>(bucket); }
    const Extent& extent(std::size_t series, std::size_t bucket) const;
    // The least and greatest value of a series over the whole session; false when it had none.
    bool range(std::size_t series, float& lo, float& hi) const;

private:
    void halve();
    void settle() const;

    std::vector<std::string> names_;
    std::size_t capacity_;
    double span_;
    double first_ = 0.0;
    double last_ = 0.0;
    std::size_t used_ = 0;
    // capacity_ buckets of names_.size() series. Mutable: frames that repeat the one before in
    // the same bucket are only counted (repeats_) and added to the bucket's counts when it is read
    // or left, which is most frames of a session.
    mutable std::vector<Extent> extents_;
    // The bucket and the values of the frame added last, while no halving has moved them.
    static constexpr std::size_t kNoBucket = static_cast<std::size_t>(-1);
    std::size_t lastBucket_ = kNoBucket;
    std::vector<float> lastValues_;
    mutable std::uint32_t repeats_ = 0;
};

} // namespace varnex::app
