// SPDX-License-Identifier: MIT
// The per-tick input handler: injects the auto air roll when the player gives no roll, and runs
// the re-randomization after manual roll and the two timed randomizers on the game event's clock.
#include <cmath>
#include <cstring>
#include <string>

#include "AeriloPlugin.h"
#include "varnex/ServerWrapper.h"

using namespace aerilo;

namespace {

constexpr float kRollThreshold = 0.2f;
constexpr float kRollScale = 100.0f;
constexpr std::size_t kRollOffset = 16;

} // namespace

void AeriloPlugin::OnSetVehicleInput(CarWrapper car, void* params, std::string eventName) {
    (void)car;
    (void)eventName;
    if (!game->IsInFreeplay()) {
        cvars->log("not in freeplay but aerilo still hooked somehow");
        return;
    }
    if (!*enabled) {
        cvars->log("AeriloPlugin not enabled anymore but still hooked");
        return;
    }
    ServerWrapper server = game->GetGameEventAsServer();

    // The roll axis is read and written through its byte offset: the rest of the block is the game's.
    unsigned char* block = static_cast<unsigned char*>(params);
    float roll = 0.0f;
    std::memcpy(&roll, block + kRollOffset, sizeof roll);

    bool injected = false;
    if (std::fabs(roll) < kRollThreshold) {
        const float amount = static_cast<float>(*autoAirRoll) / kRollScale;
        const float clamped = amount > 1.0f ? 1.0f : (amount > -1.0f ? amount : -1.0f);
        std::memcpy(block + kRollOffset, &clamped, sizeof clamped);
        injected = true;
    } else if (autoAirRollApplied && *randomAutoAirRollMode != 0 && cvars->getCvar(kRandomAfterInput).getBoolValue()) {
        RandomizeAutoAirRoll();
    }
    autoAirRollApplied = injected;

    const float elapsed = server.GetSecondsElapsed();

    const float autoAirRollDelay = cvars->getCvar(kRandomTime).getFloatValue() + kScheduleOffset;
    if (*randomAutoAirRollMode != 0 && autoAirRollDelay > 0.0f && elapsed > nextAutoAirRollRandomization) {
        RandomizeAutoAirRoll();
        cvars->log("randomization timeout elapsed - randomizing auto air roll again in " + FormatFloat(autoAirRollDelay) +
                   " seconds");
        nextAutoAirRollRandomization = autoAirRollDelay + elapsed;
    }

    const float gravityDelay = cvars->getCvar(kGravityTime).getFloatValue() + kScheduleOffset;
    bool gravityDue = false;
    {
        CVarWrapper gravityEnabled = cvars->getCvar(kGravityEnabled);
        gravityDue = gravityEnabled.getBoolValue() && gravityDelay > 0.0f && elapsed > nextGravityRandomization;
    }
    if (gravityDue) {
        RandomizeGravity();
        nextGravityRandomization = gravityDelay + elapsed;
    }
}
