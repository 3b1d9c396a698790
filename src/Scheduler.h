// SPDX-License-Identifier: MIT
// Deferred actions on the host clock.
#pragma once

#include <cstdint>
#include <vector>

#include "PluginRecord.h"
#include "varnex/GameWrapper.h"
#include "varnex/host/Host.h"

namespace varnex::detail {

struct DeferredAction {
    double due = 0.0;       // host seconds
    double scheduledAt = 0.0;
    std::uint64_t seq = 0;  // order of scheduling
    PluginRecord* owner = nullptr;
    GameWrapper::TimeoutCallback callback;
};

// A min-heap on (due, seq): actions run in order of due time, then of scheduling.
class Scheduler {
public:
    void schedule(double now, double due, PluginRecord* owner, GameWrapper::TimeoutCallback callback);

    // The sequence number the next scheduled action gets. Actions scheduled from now on do not
    // run before the frame after this one.
    std::uint64_t nextSeq() const { return nextSeq_; }

    // Removes and returns the earliest action that is due at `now` and was scheduled before
    // `watermark`; false when there is none.
    bool popDue(double now, std::uint64_t watermark, DeferredAction& out);

    // True when the action could have run on the frame before `now`: it ran late.
    static bool wasDueEarlier(const DeferredAction& action, double now);

    // Removes the action whose seq is `seq` into `out`; false when none waits with it.
    bool take(std::uint64_t seq, DeferredAction& out);
    // The frame the action runs in: the first at or past its due time, and after the frame
    // that ran last when it was scheduled (the one `scheduledAt` stands for).
    static std::int64_t dueFrame(const DeferredAction& action);

    void dropAll(PluginRecord* owner);
    std::size_t size() const { return heap_.size(); }
    std::size_t countOwnedBy(const PluginRecord* owner) const;
    // The actions waiting, in the order they will run; valid until the next change.
    std::vector<const DeferredAction*> inOrder() const;

private:
    std::vector<DeferredAction> heap_;
    std::uint64_t nextSeq_ = 0;
};

} // namespace varnex::detail
