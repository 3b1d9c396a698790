// SPDX-License-Identifier: MIT
// Game events, their cars, and the frame loop on the game clock.
#include "GameState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "HostCore.h"
#include "varnex/host/ValueText.h"

namespace varnex::detail {

namespace {

// NaN and the infinities are spelled out here rather than passed to FormatNumber; only finite
// values reach FormatNumber.
std::string AxisValueText(float value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return FormatNumber(value);
}

} // namespace

// carriesInput makes the bus check each caller subscriber's guards and axes after it runs. The
// slot pointer and the setting pointer are both kept because neither moves once made. Gravity
// starts at -650 and is bounded to -5000..5000.
GameState::GameState(HostCore& core) : core_(core) {
    carInputSlot_ = &core_.events().slot(kEventSetVehicleInput);
    carInputSlot_->carriesInput = true;
    gravitySetting_ = &core_.cvars().registerCVar(nullptr, kGravitySetting, "-650",
                                                  "Gravity of the game, in units per second squared (negative pulls down)",
                                                  true, true, -5000.0f, true, 5000.0f, false, nullptr);
}

// stats_ is mutable so that this const call can copy in the gravity setting's change count just
// before handing the counts out.
const GameStats& GameState::stats() const {
    // Every change of a setting's value is counted by the store; the host registers gravity
    // before anything can change it, so its count is the game's.
    stats_.gravityChanges = gravitySetting_->changes;
    return stats_;
}

// The count is checked before a running event ends, so a bad count leaves the running event as it
// was. Serials come from one count shared with addCar: a first game gets 1, a car added to it 2,
// the next game 3. The event is stored before FreeplayInit fires (no car, serial 0, no block), so
// its handlers already see the new event.
bool GameState::startGame(GameKind kind, int carCount) {
    if (carCount < 1 || carCount > kMaxCars) {
        core_.output().logError("a game event needs 1 to " + std::to_string(kMaxCars) + " cars, not " +
                                std::to_string(carCount) + "; nothing started");
        return false;
    }
    if (event_) {
        endGame();
    }
    GameEvent event;
    event.serial = nextGameSerial_++;
    event.kind = kind;
    event.startFrame = frame_;
    event.cars.resize(static_cast<std::size_t>(carCount));
    for (Car& car : event.cars) {
        car.serial = event.serial;
    }
    event_ = std::move(event);
    if (kind == GameKind::Freeplay) {
        core_.events().fire(core_.events().slot(kEventFreeplayInit), -1, 0, nullptr);
    }
    return true;
}

// Handlers work on a copy of the player's held input, so held_[0] does not change here. Their
// result becomes car 0's got only if the same game event still runs afterwards; a handler that
// ended or restarted it leaves the new event's car untouched.
bool GameState::firePlayerInput() {
    if (!event_) {
        core_.output().logError(std::string("fireEvent \"") + kEventSetVehicleInput +
                                "\": no game event runs, so there is no car whose input it could carry; refused");
        return false;
    }
    const unsigned long long serial = event_->serial;
    GuardedInput block(held_[0]);
    core_.events().fire(*carInputSlot_, 0, event_->cars.front().serial, &block);
    if (event_ && event_->serial == serial) {
        event_->cars.front().got = block.input;
    }
    return true;
}

// The destroyed event fires while event_ still holds the ending event, so its handlers can still
// read it.
void GameState::endGame() {
    if (!event_) {
        return;
    }
    const unsigned long long serial = event_->serial;
    core_.events().fire(core_.events().slot(kEventGameEventDestroyed), -1, 0, nullptr);
    // A handler may have started another game event; only the one being destroyed ends.
    if (event_ && event_->serial == serial) {
        event_.reset();
    }
}

// The callback test comes first, so a call from inside plug-in code is refused for that reason
// even when no game runs.
bool GameState::canChangeCars(const char* what) {
    if (const PluginRecord* running = core_.running(); running != nullptr) {
        core_.output().logError(std::string(what) + ": no car can join or leave from inside a callback of " +
                                running->name + "; refused");
        return false;
    }
    if (!event_) {
        core_.output().logError(std::string(what) + ": no game event runs; nothing changed");
        return false;
    }
    return true;
}

// The new car's serial comes from the count shared with game events, so it differs from its
// event's serial and from every earlier car's.
bool GameState::addCar() {
    if (!canChangeCars("addCar")) {
        return false;
    }
    if (event_->cars.size() >= static_cast<std::size_t>(kMaxCars)) {
        core_.output().logError("addCar: the game event has " + std::to_string(kMaxCars) +
                                " cars, the most it can have; nothing changed");
        return false;
    }
    Car car;
    car.serial = nextGameSerial_++;
    event_->cars.push_back(car);
    return true;
}

bool GameState::removeLastCar() {
    if (!canChangeCars("removeLastCar")) {
        return false;
    }
    // Car 0 stays, so removeLastCar never leaves an event with no car.
    if (event_->cars.size() <= 1) {
        core_.output().logError("removeLastCar: car 0 is the player's and stays; nothing changed");
        return false;
    }
    event_->cars.pop_back();
    return true;
}

// held_ has a slot for every car number, whether or not that car is in the running event. An input
// can therefore be set before a car joins, and it is kept across game events.
bool GameState::setHeldInput(int car, const VehicleInputParams& input) {
    if (car < 0 || car >= kMaxCars) {
        core_.output().logError("setHeldInput: car " + std::to_string(car) + " is not a car number from 0 to " +
                                std::to_string(kMaxCars - 1) + "; nothing changed");
        return false;
    }
    held_[static_cast<std::size_t>(car)] = input;
    return true;
}

// An out-of-range car reads as a value-initialized input, with no error line.
VehicleInputParams GameState::heldInput(int car) const {
    return car >= 0 && car < kMaxCars ? held_[static_cast<std::size_t>(car)] : VehicleInputParams{};
}

// Counts the frames since the event started: an event started on frame 100 and read on frame 160
// has run 60 frames, and dividing by kFramesPerSecond gives its seconds. With no event this reads
// 0.
float GameState::gameSeconds() const {
    if (!event_) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<double>(frame_ - event_->startFrame) / kFramesPerSecond);
}

float GameState::gravity() const { return static_cast<float>(gravitySetting_->number); }

// Called only when a game event runs. The loop stops as soon as a handler has ended or replaced
// the event, because the serial no longer matches, and it rechecks the car count on each turn.
void GameState::fireCarInput() {
    EventSlot& slot = *carInputSlot_;
    const unsigned long long serial = event_->serial;
    for (std::size_t i = 0; event_ && event_->serial == serial && i < event_->cars.size(); ++i) {
        GuardedInput block(held_[i]);
        const unsigned long long carSerial = event_->cars[i].serial;
        core_.events().fire(slot, static_cast<int>(i), carSerial, &block);
        // The handlers cannot add or remove cars (refused inside a callback), so the car is there
        // while its game event is.
        if (event_ && event_->serial == serial) {
            event_->cars[i].got = block.input;
        }
    }
}

// A count of zero or less runs no frame and still returns true.
bool GameState::step(std::int64_t frames) {
    if (const PluginRecord* running = core_.running(); running != nullptr) {
        core_.output().logError("the game clock cannot advance from inside a callback of " + running->name + "; refused");
        return false;
    }
    for (std::int64_t i = 0; i < frames; ++i) {
        stepFrame();
    }
    return true;
}

// watermark keeps out actions scheduled during this frame, and time is the new frame's time. An
// action that was due before that time counts as late.
void GameState::runDueActions(double time, std::uint64_t watermark) {
    Scheduler& scheduler = core_.scheduler();
    DeferredAction action;
    while (scheduler.popDue(time, watermark, action)) {
        if (Scheduler::wasDueEarlier(action, time)) {
            ++stats_.lateActions;
        }
        runAction(action);
    }
}

// A null owner is the host's action and runs with a null game. An action whose plug-in is no
// longer alive is dropped unrun. The callback is cleared either way.
void GameState::runAction(DeferredAction& action) {
    PluginRecord* owner = action.owner;
    if (owner == nullptr || owner->alive) {
        GameWrapper* game = owner != nullptr ? owner->game.get() : nullptr;
        ++stats_.actionsRun;
        core_.invoke(owner, "deferred action", [&] { action.callback(game); });
    }
    action.callback = nullptr;
}

// A call from inside plug-in code is refused before the scheduler is touched, so the action stays
// pending.
bool GameState::takeAction(std::uint64_t number, const char* verb, DeferredAction& out) {
    if (const PluginRecord* running = core_.running(); running != nullptr) {
        core_.output().logError(std::string("a pending action cannot be ") + verb + " from inside a callback of " +
                                running->name + "; refused");
        return false;
    }
    if (!core_.scheduler().take(number, out)) {
        core_.output().logError("no pending action numbered " + std::to_string(number) + "; nothing " + verb);
        return false;
    }
    return true;
}

bool GameState::runActionNow(std::uint64_t number) {
    DeferredAction action;
    if (!takeAction(number, "run", action)) {
        return false;
    }
    runAction(action);
    return true;
}

bool GameState::cancelAction(std::uint64_t number) {
    DeferredAction action;
    // Taking the action out of the scheduler is the whole cancel: it is dropped with the local
    // when this returns and never runs.
    return takeAction(number, "cancelled", action);
}

void GameState::clampAxes(PluginRecord* owner, int car, const VehicleInputParams& before, VehicleInputParams& input) {
    float* axes = &input.throttle;
    const float* found = &before.throttle;
    for (int axis = 0; axis < kAxisCount; ++axis) {
        const float value = axes[axis];
        if ((value >= -1.0f && value <= 1.0f) || std::memcmp(&value, &found[axis], sizeof value) == 0) {
            continue;
        }
        axes[axis] = std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f);
        const auto bit = static_cast<unsigned char>(1u << axis);
        if (owner != nullptr && (owner->axesReported & bit) != 0) {
            continue; // told once per plug-in and axis; still clamped
        }
        if (owner != nullptr) {
            owner->axesReported = static_cast<unsigned char>(owner->axesReported | bit);
        }
        core_.countFault();
        core_.output().logError((owner != nullptr ? owner->name : std::string("host")) + ": " + kEventSetVehicleInput +
                                " wrote " + kAxisNames[axis] + " " + AxisValueText(value) + " into the input of car " +
                                std::to_string(car) + "; the car gets " + FormatNumber(axes[axis]) +
                                " (said once for this plug-in and axis, clamped every time)");
    }
}

namespace {

// How far from the block a handler wrote into a guard area: the distance of the farthest changed
// byte, 0 when it wrote none. `towardsBlock`: the area's last byte is the one next to the block.
std::size_t WrittenExtent(const unsigned char* area, bool towardsBlock) {
    // Keeps the largest distance over all changed bytes. Before the block, index 63 touches it, so
    // a change at index 60 is 4 bytes away; after the block, index 0 touches it, so a change at
    // index 2 is 3 bytes away.
    std::size_t extent = 0;
    for (std::size_t i = 0; i < GuardedInput::kGuardBytes; ++i) {
        if (area[i] != GuardedInput::kPattern[i]) {
            extent = std::max(extent, towardsBlock ? GuardedInput::kGuardBytes - i : i + 1);
        }
    }
    return extent;
}

// A full-area extent gets "at least", since a write that reached the far end of the area may have
// gone further. So 64 before gives "at least 64 bytes before it", and 1 after gives "1 byte after
// it".
std::string ExtentText(std::size_t bytes, const char* side) {
    const bool all = bytes == GuardedInput::kGuardBytes;
    return std::string(all ? "at least " : "") + std::to_string(bytes) + (bytes == 1 ? " byte " : " bytes ") + side + " it";
}

} // namespace

// The extents are measured before the pattern is written back, because nothing would show
// afterwards. Unlike clampAxes, a fault is counted every time; repeats after a plug-in's first
// report go to countRepeated instead of a line. The host is reported in full every time. This runs
// only when a guard changed, so where names at least one side.
void GameState::restoreGuards(PluginRecord* owner, int car, GuardedInput& block) {
    const std::size_t before = WrittenExtent(block.before, true);
    const std::size_t after = WrittenExtent(block.after, false);
    std::memcpy(block.before, GuardedInput::kPattern.data(), GuardedInput::kGuardBytes);
    std::memcpy(block.after, GuardedInput::kPattern.data(), GuardedInput::kGuardBytes);
    core_.countFault();
    const std::string name = owner != nullptr ? owner->name : std::string("host");
    const std::string what = name + ": " + kEventSetVehicleInput + " wrote outside the input block";
    if (owner != nullptr && owner->inputBlockReported) {
        core_.countRepeated(what); // told once for this plug-in; counted every time
        return;
    }
    if (owner != nullptr) {
        owner->inputBlockReported = true;
    }
    std::string where;
    if (before > 0) {
        where = ExtentText(before, "before");
    }
    if (after > 0) {
        where += (where.empty() ? "" : " and ") + ExtentText(after, "after");
    }
    core_.output().logError(what + " of car " + std::to_string(car) + " (" + std::to_string(sizeof(VehicleInputParams)) +
                            " bytes): " + where + "; the host's bytes there were put back (said once for this plug-in, counted every time)");
}

// Compares car 0 only, its held input against what the handlers left. framesRollChanged mirrors
// the roll count after every frame.
void GameState::countFrame(const FrameInfo& info) {
    ++stats_.framesWithGame;
    const float* held = &info.held.throttle;
    const float* got = &info.got.throttle;
    bool changed = false;
    for (int axis = 0; axis < kAxisCount; ++axis) {
        // Bitwise: a NaN written by a plug-in counts as a change, and -0 for 0 does too.
        if (std::memcmp(&held[axis], &got[axis], sizeof(float)) != 0) {
            ++stats_.framesAxisChanged[static_cast<std::size_t>(axis)];
            changed = true;
        }
    }
    stats_.framesInputChanged += changed ? 1 : 0;
    stats_.framesRollChanged = stats_.framesAxisChanged[kAxisRoll];
}

void GameState::stepFrame() {
    // Actions scheduled from here on, even with no delay, wait for the next frame.
    core_.threads().reportForeignThreadCalls();
    const std::uint64_t watermark = core_.scheduler().nextSeq();
    // The frame advances before now() is read, so due actions run against the new frame's time.
    ++frame_;
    // Taken before the handlers run, so a frame on which a handler ended the event still counts as
    // one with a game. Its got is then read as the held input and shows no change.
    const bool gameRan = event_.has_value();
    core_.beginFrameCalls();
    if (gameRan) {
        fireCarInput();
    }
    const double time = now();
    runDueActions(time, watermark);
    // The frame's plug-in code has run: the process is checked before the host goes on.
    core_.endFrameCalls();

    // Reused from frame to frame, so that the per-car view costs no allocation.
    FrameInfo& info = frameInfo_;
    info.frame = frame_;
    info.carInputRan = gameRan;
    info.hostTime = time;
    info.held = held_[0];
    // got starts equal to held so that a frame without a game event shows no change.
    info.got = held_[0];
    info.game = GameKind::None;
    info.gameTime = 0.0;
    info.cars.clear();
    if (event_) {
        info.game = event_->kind;
        info.gameTime = gameSeconds();
        info.got = event_->cars.front().got;
        for (std::size_t i = 0; i < event_->cars.size(); ++i) {
            info.cars.push_back(CarFrame{held_[i], event_->cars[i].got});
        }
    }
    if (gameRan) {
        countFrame(info);
    }
    // Listeners get the frame last, after the counts include it.
    frameListeners_.notify(info);
}

} // namespace varnex::detail
