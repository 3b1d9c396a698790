// SPDX-License-Identifier: MIT
// Small pure helpers of the tests: where the fixture plug-ins are, a float's bits, lines joined
// for a failure message, a setting's text, and the player's roll.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "varnex/host/Host.h"

namespace testing_support {

inline std::string FixturePath(const std::string& name) { return std::string(VARNEX_FIXTURE_DIR) + "/" + name; }

inline float FloatFromBits(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline std::uint32_t BitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The lines one per line, for a failure message.
inline std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// A setting's value text; "<no such setting>" when none has that name.
inline std::string SettingText(const varnex::Host& host, std::string_view name) {
    const std::string* value = host.settingValue(name);
    return value != nullptr ? *value : "<no such setting>";
}

// The player holds `roll`, the rest of the held input as it was.
inline void HoldRoll(varnex::Host& host, float roll) {
    VehicleInputParams input = host.playerInput();
    input.roll = roll;
    host.setPlayerInput(input);
}

// The roll the player's car got on the last frame.
inline float CarRoll(const varnex::Host& host) { return host.carInput(0).roll; }

} // namespace testing_support
