// SPDX-License-Identifier: MIT
// Game events and their subscribers.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "PluginRecord.h"
#include "varnex/GameWrapper.h"
#include "varnex/host/Host.h"

namespace varnex {

class HostCore;

namespace detail {

struct GuardedInput;

struct Subscription {
    PluginRecord* owner = nullptr;
    bool withCaller = false;
    GameWrapper::EventCallback plain;
    GameWrapper::CallerEventCallback<CarWrapper> car;
    bool active = true;
};

// All subscriptions to one event name: in load order of their plug-ins, so that a later plug-in
// sees what an earlier one did (the host's own first), and per plug-in in the order they were
// made. Subscriptions made while the event is dispatched wait at the end until it is over.
struct EventSlot {
    std::string name;
    // unique_ptr: a running callback's subscription must not move when others are added.
    std::vector<std::unique_ptr<Subscription>> subscriptions;
    int dispatching = 0;
    bool hasInactive = false;
    bool needsOrder = false;
    // The car input event: each caller subscriber's block is checked after it ran.
    bool carriesInput = false;
};

class EventBus {
public:
    explicit EventBus(HostCore& core) : core_(core) {}

    // Adds a subscription; the owner's earlier one of the same kind to the same event ends.
    void subscribe(std::string_view name, std::unique_ptr<Subscription> subscription);
    // Ends the owner's subscriptions to the event, both kinds.
    void unsubscribe(std::string_view name, PluginRecord* owner);
    // Ends every subscription of the owner.
    void dropAll(PluginRecord* owner);

    // The slot of an event name, made on first use; stays valid until the bus ends.
    EventSlot& slot(std::string_view name);

    // Calls each active subscriber once: plain ones with the name, caller ones with the car made
    // for them (`carIndex` < 0: a null car) and the car's input block as the parameters (null for
    // events that carry none); after each caller subscriber the block's guards and axes are checked.
    void fire(EventSlot& slot, int carIndex, unsigned long long gameSerial, GuardedInput* input);

    std::size_t subscriptionCount(const PluginRecord* owner) const;

    // The record of events fired (see Host::setEventRecording).
    void setRecording(bool on) { recording_ = on; }
    bool recording() const { return recording_; }
    const std::deque<FiredEvent>& fired() const { return fired_; }
    void clearFired() { fired_.clear(); }

private:
    void compact(EventSlot& slot);
    // Starts the record of one firing, before its subscribers run (so that an event fired from
    // inside a subscriber comes after it); returns its number for noteCalled.
    std::uint64_t recordFiring(const EventSlot& slot, int carIndex);
    void noteCalled(std::uint64_t firing, const PluginRecord* owner);

    HostCore& core_;
    // Keyed by a view of the slot's own name, which lives as long as the entry: finding a slot
    // by any string form copies nothing.
    std::unordered_map<std::string_view, std::unique_ptr<EventSlot>> slots_;
    bool recording_ = false;
    std::deque<FiredEvent> fired_;
    std::uint64_t firings_ = 0; // firings recorded since the host started, dropped ones too
};

} // namespace detail
} // namespace varnex
