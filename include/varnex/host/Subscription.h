// SPDX-License-Identifier: MIT
// A listener's registration with a Host: the listener stays as long as its Subscription does.
// Destroying the Subscription (or calling cancel) removes the listener at once; destroying the
// host first is harmless, and the Subscription then does nothing. Movable, not copyable. Every
// member runs on the thread that owns the Host.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace varnex {

namespace detail {
// Shared by a Subscription and the host's list of listeners: the list sets `remove`, and clears
// it when the list ends (the host went first); the Subscription calls it to go.
struct SubscriptionControl {
    std::function<void()> remove;
};
} // namespace detail

class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<detail::SubscriptionControl> control) : control_(std::move(control)) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    Subscription(Subscription&& other) noexcept : control_(std::move(other.control_)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            control_ = std::move(other.control_);
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    // Removes the listener now; afterwards the Subscription is empty.
    void cancel() noexcept {
        if (const auto control = std::exchange(control_, nullptr); control && control->remove) {
            std::exchange(control->remove, nullptr)();
        }
    }
    // Lets go of the listener without removing it: it then stays as long as the host does.
    void detach() noexcept { control_.reset(); }
    // True while the listener is registered: not cancelled, detached or moved from, and the host lives.
    bool active() const noexcept { return control_ && control_->remove; }

private:
    std::shared_ptr<detail::SubscriptionControl> control_;
};

} // namespace varnex
