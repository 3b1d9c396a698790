// SPDX-License-Identifier: MIT
// Game event subscriptions and dispatch.
#include "EventBus.h"

#include <algorithm>

#include "HostCore.h"
#include "SdkAccess.h"

namespace varnex::detail {

namespace {

// Plug-ins are numbered in load order, the host is 0.
PluginId LoadRank(const PluginRecord* owner) { return owner != nullptr ? owner->id : kHostId; }

// The newest firings the record keeps.
constexpr std::size_t kFiredCapacity = 16384;

} // namespace

EventSlot& EventBus::slot(std::string_view name) {
    auto it = slots_.find(name);
    if (it == slots_.end()) {
        auto slot = std::make_unique<EventSlot>();
        slot->name = std::string(name);
        const std::string_view key = slot->name;
        it = slots_.emplace(key, std::move(slot)).first;
    }
    return *it->second;
}

void EventBus::subscribe(std::string_view name, std::unique_ptr<Subscription> subscription) {
    EventSlot& target = slot(name);
    for (auto& existing : target.subscriptions) {
        if (existing->active && existing->owner == subscription->owner && existing->withCaller == subscription->withCaller) {
            // Marked, not replaced in place: the old callback may be the one running now.
            existing->active = false;
            target.hasInactive = true;
        }
    }
    target.subscriptions.push_back(std::move(subscription));
    target.needsOrder = true;
    compact(target);
}

void EventBus::unsubscribe(std::string_view name, PluginRecord* owner) {
    const auto it = slots_.find(name);
    if (it == slots_.end()) {
        return;
    }
    EventSlot& target = *it->second;
    for (auto& existing : target.subscriptions) {
        if (existing->active && existing->owner == owner) {
            existing->active = false;
            target.hasInactive = true;
        }
    }
    compact(target);
}

void EventBus::dropAll(PluginRecord* owner) {
    for (auto& [name, target] : slots_) {
        for (auto& existing : target->subscriptions) {
            if (existing->owner == owner) {
                // Destroyed now, before the plug-in's library closes; never one that is running,
                // since a plug-in is not dropped from inside its own callbacks.
                existing->active = false;
                existing->plain = nullptr;
                existing->car = nullptr;
                target->hasInactive = true;
            }
        }
        compact(*target);
    }
}

void EventBus::compact(EventSlot& target) {
    if (target.dispatching > 0) {
        return;
    }
    if (target.hasInactive) {
        std::erase_if(target.subscriptions, [](const std::unique_ptr<Subscription>& s) { return !s->active; });
        target.hasInactive = false;
    }
    if (target.needsOrder) {
        // Load order (the host's own first), and within one plug-in the order of subscribing.
        // Stable, and only the pointers move: a subscription object never does.
        std::stable_sort(target.subscriptions.begin(), target.subscriptions.end(),
                         [](const std::unique_ptr<Subscription>& a, const std::unique_ptr<Subscription>& b) {
                             return LoadRank(a->owner) < LoadRank(b->owner);
                         });
        target.needsOrder = false;
    }
}

std::uint64_t EventBus::recordFiring(const EventSlot& target, int carIndex) {
    if (fired_.size() >= kFiredCapacity) {
        fired_.pop_front();
    }
    FiredEvent event;
    event.frame = core_.game().frame();
    event.time = core_.game().now();
    event.name = target.name;
    event.car = carIndex;
    fired_.push_back(std::move(event));
    return firings_++;
}

void EventBus::noteCalled(std::uint64_t firing, const PluginRecord* owner) {
    // The record is found by its number: firings inside a subscriber may have pushed it out.
    const std::uint64_t oldest = firings_ - fired_.size();
    if (firing >= oldest) {
        fired_[static_cast<std::size_t>(firing - oldest)].called.push_back(LoadRank(owner));
    }
}

void EventBus::fire(EventSlot& target, int carIndex, unsigned long long gameSerial, GuardedInput* input) {
    const bool recorded = recording_;
    const std::uint64_t firing = recorded ? recordFiring(target, carIndex) : 0;
    ++target.dispatching;
    // Only the car input event hands a block to its handlers.
    GuardedInput* const block = target.carriesInput ? input : nullptr;
    void* const params = block != nullptr ? &block->input : nullptr;
    // Subscriptions made while dispatching wait for the next time the event fires.
    const std::size_t count = target.subscriptions.size();
    for (std::size_t i = 0; i < count; ++i) {
        Subscription& subscription = *target.subscriptions[i];
        if (!subscription.active) {
            continue;
        }
        PluginRecord* owner = subscription.owner;
        if (recorded) {
            noteCalled(firing, owner);
        }
        if (subscription.withCaller) {
            // What the handler found in the block: an axis it wrote is checked, one it left is not.
            const VehicleInputParams before = block != nullptr ? block->input : VehicleInputParams{};
            core_.invoke(owner, target.name, [&] {
                subscription.car(SdkAccess::makeCar(owner, carIndex, carIndex >= 0 ? gameSerial : 0), params, target.name);
            });
            if (block != nullptr) {
                core_.game().checkGuards(owner, carIndex, *block);
                core_.game().checkAxes(owner, carIndex, before, block->input);
            }
        } else {
            core_.invoke(owner, target.name, [&] { subscription.plain(target.name); });
        }
    }
    --target.dispatching;
    compact(target);
}

std::size_t EventBus::subscriptionCount(const PluginRecord* owner) const {
    std::size_t count = 0;
    for (const auto& [name, target] : slots_) {
        count += static_cast<std::size_t>(std::count_if(
            target->subscriptions.begin(), target->subscriptions.end(),
            [owner](const std::unique_ptr<Subscription>& s) { return s->active && s->owner == owner; }));
    }
    return count;
}

} // namespace varnex::detail
