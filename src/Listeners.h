// SPDX-License-Identifier: MIT
// A list of the embedder's listeners of one kind, each registered through a Subscription.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "varnex/host/Subscription.h"

namespace varnex::detail {

template <typename... Args>
class Listeners {
public:
    Listeners() = default;
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;
    // The host goes: every Subscription still held becomes empty, and removes nothing.
    ~Listeners() {
        for (const auto& entry : entries_) {
            entry->control->remove = nullptr;
        }
    }

    ::varnex::Subscription add(std::function<void(const Args&...)> listener) {
        auto entry = std::make_unique<Entry>();
        entry->control = std::make_shared<SubscriptionControl>();
        entry->call = std::move(listener);
        Entry* raw = entry.get();
        entry->control->remove = [this, raw] { remove(raw); };
        entries_.push_back(std::move(entry));
        return ::varnex::Subscription(raw->control);
    }

    // Calls every listener in the order they were added. One removed meanwhile (a listener that
    // drops a subscription) is not called; one added meanwhile waits for the next time.
    // A listener that throws ends the calls, and the exception goes on to the caller.
    void notify(const Args&... args) {
        const Dispatch dispatch(*this);
        const std::size_t count = entries_.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (entries_[i]->active) {
                entries_[i]->call(args...);
            }
        }
    }

    std::size_t size() const {
        return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                      [](const std::unique_ptr<Entry>& entry) { return entry->active; }));
    }

private:
    struct Entry {
        std::shared_ptr<SubscriptionControl> control;
        std::function<void(const Args&...)> call;
        bool active = true;
    };

    class Dispatch {
    public:
        explicit Dispatch(Listeners& list) : list_(list) { ++list_.dispatching_; }
        ~Dispatch() {
            if (--list_.dispatching_ == 0 && list_.removed_) {
                std::erase_if(list_.entries_, [](const std::unique_ptr<Entry>& entry) { return !entry->active; });
                list_.removed_ = false;
            }
        }
        Dispatch(const Dispatch&) = delete;
        Dispatch& operator=(const Dispatch&) = delete;

    private:
        Listeners& list_;
    };

    void remove(Entry* entry) {
        entry->active = false;
        if (dispatching_ > 0) {
            // The listener may be the one running now: it is dropped once the calls are over.
            removed_ = true;
            return;
        }
        std::erase_if(entries_, [entry](const std::unique_ptr<Entry>& e) { return e.get() == entry; });
    }

    // unique_ptr: an entry being called must not move when another is added.
    std::vector<std::unique_ptr<Entry>> entries_;
    int dispatching_ = 0;
    bool removed_ = false;
};

} // namespace varnex::detail
