// SPDX-License-Identifier: MIT
// Deferred actions, kept as a min-heap on (due, seq).
#include "Scheduler.h"

#include <algorithm>
#include <cmath>

namespace varnex::detail {

namespace {

// An action falls due on the first frame at or past its due time, give or take a microsecond:
// a delay such as 0.05f is a hair above 0.05 s and would otherwise slip to the next frame.
constexpr double kDueTolerance = 1e-6;

// std heap functions build a max-heap; "later" puts the earliest action on top.
bool Later(const DeferredAction& a, const DeferredAction& b) {
    if (a.due != b.due) {
        return a.due > b.due;
    }
    return a.seq > b.seq;
}

} // namespace

void Scheduler::schedule(double now, double due, PluginRecord* owner, GameWrapper::TimeoutCallback callback) {
    heap_.push_back(DeferredAction{due, now, nextSeq_++, owner, std::move(callback)});
    std::push_heap(heap_.begin(), heap_.end(), Later);
}

bool Scheduler::wasDueEarlier(const DeferredAction& action, double now) {
    const double previousFrame = now - 1.0 / kFramesPerSecond;
    return previousFrame > action.scheduledAt + 0.5 / kFramesPerSecond && previousFrame >= action.due - kDueTolerance;
}

bool Scheduler::popDue(double now, std::uint64_t watermark, DeferredAction& out) {
    if (heap_.empty()) {
        return false;
    }
    const DeferredAction& top = heap_.front();
    // An action scheduled during this frame is never on top while an older due one waits: it is
    // due no earlier than now, and among equal due times the older one sorts first.
    if (top.due > now + kDueTolerance || top.seq >= watermark) {
        return false;
    }
    std::pop_heap(heap_.begin(), heap_.end(), Later);
    out = std::move(heap_.back());
    heap_.pop_back();
    return true;
}

bool Scheduler::take(std::uint64_t seq, DeferredAction& out) {
    const auto found = std::find_if(heap_.begin(), heap_.end(), [seq](const DeferredAction& a) { return a.seq == seq; });
    if (found == heap_.end()) {
        return false;
    }
    out = std::move(*found);
    heap_.erase(found);
    std::make_heap(heap_.begin(), heap_.end(), Later);
    return true;
}

std::int64_t Scheduler::dueFrame(const DeferredAction& action) {
    // popDue's own test, frame by frame from an estimate: the first frame whose time is not
    // before the due time by more than the tolerance.
    const auto notYet = [&action](std::int64_t frame) {
        return action.due > static_cast<double>(frame) / kFramesPerSecond + kDueTolerance;
    };
    auto frame = static_cast<std::int64_t>(std::ceil((action.due - kDueTolerance) * kFramesPerSecond)) - 1;
    while (notYet(frame)) {
        ++frame;
    }
    while (!notYet(frame - 1)) {
        --frame;
    }
    const std::int64_t scheduledFrame = std::llround(action.scheduledAt * kFramesPerSecond);
    return std::max(frame, scheduledFrame + 1);
}

void Scheduler::dropAll(PluginRecord* owner) {
    const auto removed = std::remove_if(heap_.begin(), heap_.end(), [owner](const DeferredAction& a) { return a.owner == owner; });
    if (removed == heap_.end()) {
        return;
    }
    heap_.erase(removed, heap_.end());
    std::make_heap(heap_.begin(), heap_.end(), Later);
}

std::size_t Scheduler::countOwnedBy(const PluginRecord* owner) const {
    return static_cast<std::size_t>(
        std::count_if(heap_.begin(), heap_.end(), [owner](const DeferredAction& a) { return a.owner == owner; }));
}

std::vector<const DeferredAction*> Scheduler::inOrder() const {
    std::vector<const DeferredAction*> list;
    list.reserve(heap_.size());
    for (const DeferredAction& action : heap_) {
        list.push_back(&action);
    }
    std::sort(list.begin(), list.end(), [](const DeferredAction* a, const DeferredAction* b) { return Later(*b, *a); });
    return list;
}

} // namespace varnex::detail
