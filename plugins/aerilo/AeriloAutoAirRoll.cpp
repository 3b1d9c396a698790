// SPDX-License-Identifier: MIT
// The auto air roll randomizer: draws a target with the random mode's direction rule, announces it
// and fades "aerilo_auto_air_roll" to it in thirteen steps and a final exact write.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AeriloPlugin.h"
#include "varnex/GameWrapper.h"

using namespace aerilo;

namespace {

// A fade: thirteen steps StepInterval() apart, starting at once, and the exact target at
// kFadeSeconds.
constexpr int kFadeSteps = 13;
constexpr float kFadeSeconds = 0.65f;

// kFadeSeconds / kFadeSteps in single precision: one unit in the last place below 0.05f, so that thirteen
// intervals add up to exactly the 0.65f of the final action.
float StepInterval() {
    const std::uint32_t bits = 0x3D4CCCCCu;
    float interval = 0.0f;
    std::memcpy(&interval, &bits, sizeof interval);
    return interval;
}

const char* ModeLabel(int mode) {
    switch (mode) {
    case 1: return "Left Only";
    case 2: return "Right Only";
    case 3: return "Left & Right";
    default: return "";
    }
}

// Writes one intermediate value of a fade. Holds the instance without owning it: the host drops
// pending actions before the instance goes.
void TransitionStep(AeriloPlugin* self, int from, float randomDeltaPerStep, int step) {
    // Two separately rounded operations, product first, then the sum: the library is built with
    // floating-point contraction off, so no fused multiply-add merges them.
    const float product = static_cast<float>(step) * randomDeltaPerStep;
    const float x = product + static_cast<float>(from);
    self->cvars->log("transition step: " + FormatFloat(x));
    self->cvars->getCvar(kAutoAirRoll).setValue(x);
}

// Writes the exact target at the end of a fade.
void TransitionFinish(AeriloPlugin* self, int to) {
    self->cvars->log("transition finished: " + std::to_string(to));
    self->cvars->getCvar(kAutoAirRoll).setValue(to);
}

} // namespace

void AeriloPlugin::RandomizeAutoAirRoll() {
    int to = cvars->getCvar(kRandomAmount).getIntValue();

    const int mode = *randomAutoAirRollMode;
    if (mode == 1) {
        to = -to;
    } else if (mode == 3 && std::rand() % 2 == 0) {
        to = -to;
    }

    std::string notice = "Random Auto Air Roll:" + std::to_string(to);
    if (to < 0) {
        notice += " [left]";
    } else if (to > 0) {
        notice += " [right]";
    }
    LogAndNotify(notice, cvars->getCvar(kLogDirectionChange).getBoolValue());

    const int from = *autoAirRoll;
    const float randomDeltaPerStep = static_cast<float>(to - from) / static_cast<float>(kFadeSteps);
    cvars->log("from:" + std::to_string(from) + " to:" + std::to_string(to) +
               " randomDeltaPerStep:" + FormatFloat(randomDeltaPerStep));

    AeriloPlugin* self = this;
    const float interval = StepInterval();
    for (int step = 0; step < kFadeSteps; ++step) {
        game->SetTimeout([self, from, randomDeltaPerStep, step](GameWrapper*) { TransitionStep(self, from, randomDeltaPerStep, step); },
                         static_cast<float>(step) * interval);
    }
    game->SetTimeout([self, to](GameWrapper*) { TransitionFinish(self, to); }, kFadeSeconds);
}

void AeriloPlugin::OnRandomAutoAirRollModeChanged(std::string oldValue, CVarWrapper cvar) {
    (void)oldValue;
    // The new random mode, 0 (off) to 3.
    const int newRandomEnabled = cvar.getIntValue();
    LogAndNotify("newRandomEnabled:" + std::to_string(newRandomEnabled), true);
    if (newRandomEnabled != 0) {
        LogAndNotify(std::string("Random Auto Air Roll ON - ") + ModeLabel(newRandomEnabled), true);
        RandomizeAutoAirRoll();
    } else {
        LogAndNotify("Random Auto Air Roll OFF", true);
    }
}
