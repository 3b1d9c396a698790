// SPDX-License-Identifier: MIT
// The game: its clock, the running game event with its cars, the input each car holds and the counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "Listeners.h"
#include "varnex/host/Host.h"

namespace varnex {

class HostCore;

namespace detail {

class CVar;
struct DeferredAction;
struct EventSlot;
struct PluginRecord;

struct Car {
    VehicleInputParams got{};
    // The number its handles carry: the game event's serial for the cars it started with, a
    // number of its own (from the same count, so never another's) for a car that joined later.
    // A handle kept for a car that left then never matches the car that takes its index next.
    unsigned long long serial = 0;
};

// A car's input block as the host hands it to input handlers: the 24 bytes sit between two guard
// areas of a fixed pattern inside one object, so that a handler that writes past either end of the
// block writes into bytes the host looks at after it returned (see GameState::checkGuards).
struct GuardedInput {
    static constexpr std::size_t kGuardBytes = 64;
    // No run of equal bytes and no zero: a handler's stray float, zero or fill changes some byte.
    static constexpr std::array<unsigned char, kGuardBytes> kPattern = [] {
        std::array<unsigned char, kGuardBytes> bytes{};
        for (std::size_t i = 0; i < kGuardBytes; ++i) {
            bytes[i] = static_cast<unsigned char>((0x5bu + 0x9du * i) | 1u);
        }
        return bytes;
    }();

    explicit GuardedInput(const VehicleInputParams& held) : input(held) {
        std::memcpy(before, kPattern.data(), kGuardBytes);
        std::memcpy(after, kPattern.data(), kGuardBytes);
    }
    // Whether both guard areas still hold the pattern.
    bool intact() const {
        return std::memcmp(before, kPattern.data(), kGuardBytes) == 0 && std::memcmp(after, kPattern.data(), kGuardBytes) == 0;
    }

    unsigned char before[kGuardBytes];
    VehicleInputParams input;
    unsigned char after[kGuardBytes];
};
static_assert(offsetof(GuardedInput, input) == GuardedInput::kGuardBytes, "the block follows its first guard area");
static_assert(offsetof(GuardedInput, after) == GuardedInput::kGuardBytes + sizeof(VehicleInputParams),
              "the second guard area follows the block with no gap");

struct GameEvent {
    unsigned long long serial = 0;
    GameKind kind = GameKind::None;
    std::int64_t startFrame = 0;
    std::vector<Car> cars;
};

class GameState {
public:
    // Registers the game's gravity setting, which the host owns from then on. `core` must
    // outlive the game; its settings store and event bus must exist already.
    explicit GameState(HostCore& core);

    // Starts a game event of `cars` cars (see Host::startFreeplay); false and an error line when
    // `cars` is not 1..kMaxCars.
    bool startGame(GameKind kind, int cars);
    // The car input event for the player's car alone, with a block of the held input; what the
    // handlers leave is what the car got. False (and an error line) without a game event.
    bool firePlayerInput();
    void endGame();
    // A car joins the running game event as the next car number, or the highest-numbered car
    // leaves it (see Host::addCar). False and an error line without a game event, past
    // 1..kMaxCars cars, or from inside a plug-in's callback.
    bool addCar();
    bool removeLastCar();
    // The running game event; empty when none runs. Valid until the next host call.
    const std::optional<GameEvent>& event() const { return event_; }
    float gameSeconds() const;
    float gravity() const;

    // The input each car holds, kept across game events (see Host::setHeldInput).
    bool setHeldInput(int car, const VehicleInputParams& input);
    VehicleInputParams heldInput(int car) const;
    void setPlayerInput(const VehicleInputParams& input) { held_[0] = input; }
    const VehicleInputParams& playerInput() const { return held_[0]; }
    // Counts since the host started; valid until the host ends.
    const GameStats& stats() const;

    // Runs `frames` frames (see Host::step); false and an error line, no frame run, from inside a
    // plug-in's callback.
    bool step(std::int64_t frames);
    std::int64_t frame() const { return frame_; }
    double now() const { return static_cast<double>(frame_) / kFramesPerSecond; }
    ::varnex::Subscription onFrame(std::function<void(const FrameInfo&)> listener) { return frameListeners_.add(std::move(listener)); }
    // A pending action run now or dropped unrun (see Host::runActionNow, Host::cancelAction).
    bool runActionNow(std::uint64_t number);
    bool cancelAction(std::uint64_t number);

    // After a handler of `owner` ran on a car's input block (`before`: as the handler found it):
    // an axis it wrote that is not a finite number in -1..1 is clamped (NaN to 0, an infinity to
    // its limit), with one error line per plug-in and axis. An axis it left as it was is not its
    // doing and stays. Inline: it runs after every car-input handler.
    void checkAxes(PluginRecord* owner, int car, const VehicleInputParams& before, VehicleInputParams& input) {
        const float* axes = &input.throttle;
        bool bad = false;
        for (int axis = 0; axis < kAxisCount; ++axis) {
            bad |= !(axes[axis] >= -1.0f && axes[axis] <= 1.0f);
        }
        if (bad) [[unlikely]] {
            clampAxes(owner, car, before, input);
        }
    }

    // After a handler of `owner` ran on `block`: bytes it wrote in a guard area, outside the 24
    // bytes of the block, are put back; it gets one error line per plug-in (how far before and
    // after the block it wrote), and every time after that is counted and told with the console
    // line's end. Each time is a fault of the line. Inline: it runs after every car-input handler.
    void checkGuards(PluginRecord* owner, int car, GuardedInput& block) {
        if (!block.intact()) [[unlikely]] {
            restoreGuards(owner, car, block);
        }
    }

private:
    // False and an error line when no game event runs or plug-in code runs; `what` names the call.
    bool canChangeCars(const char* what);
    void restoreGuards(PluginRecord* owner, int car, GuardedInput& block);
    void clampAxes(PluginRecord* owner, int car, const VehicleInputParams& before, VehicleInputParams& input);
    void stepFrame();
    void fireCarInput();
    void runDueActions(double time, std::uint64_t watermark);
    void runAction(DeferredAction& action);
    // Takes the pending action `number` to be `verb` ("run", "cancelled"); false and an error line
    // when there is none, or when plug-in code runs.
    bool takeAction(std::uint64_t number, const char* verb, DeferredAction& out);
    void countFrame(const FrameInfo& info);

    HostCore& core_;
    std::optional<GameEvent> event_;
    std::array<VehicleInputParams, kMaxCars> held_{};
    // gravityChanges is read from the gravity setting's own count when asked for.
    mutable GameStats stats_;
    std::int64_t frame_ = 0;
    unsigned long long nextGameSerial_ = 1;
    // The car input event's slot, found once: it fires for every car on every frame, and a
    // slot, once made, stays where it is for the life of the host.
    EventSlot* carInputSlot_ = nullptr;
    // The game's gravity setting, which the host registers first and owns: no plug-in can take
    // it or have it removed, so it stays where it is. Read on every frame.
    CVar* gravitySetting_ = nullptr;
    Listeners<FrameInfo> frameListeners_;
    FrameInfo frameInfo_;
};

} // namespace detail
} // namespace varnex
