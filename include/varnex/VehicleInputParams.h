// SPDX-License-Identifier: MIT
// The game's per-tick input block for one car.
#pragma once

#include <cstddef>
#include <cstdint>

// Handed to "Function TAGame.Car_TA.SetVehicleInput" handlers as the untyped parameter
// pointer. Every axis is a float in -1..1 (throttle too: negative is reverse). What a handler
// leaves in the block is the input the car gets on that tick.
// [game thread] The block lives only for the duration of the handler call.
struct VehicleInputParams {
    float throttle = 0.0f;
    float steer = 0.0f;
    float pitch = 0.0f;
    float yaw = 0.0f;
    float roll = 0.0f;         // byte 16: the roll axis plug-ins rely on
    std::uint32_t buttons = 0; // bit set of the k... constants below

    // Bits of `buttons`.
    static constexpr std::uint32_t kJump = 1u << 0;
    static constexpr std::uint32_t kBoost = 1u << 1;
    static constexpr std::uint32_t kHandbrake = 1u << 2;
};

static_assert(offsetof(VehicleInputParams, roll) == 16, "the roll axis is a float at byte 16");
static_assert(sizeof(float) == 4);
static_assert(sizeof(VehicleInputParams) == 24);
