// SPDX-License-Identifier: MIT
// The gravity randomizer: draws a gravity, announces it and has the game apply it at once.
#include <string>

#include "AeriloPlugin.h"

using namespace aerilo;

void AeriloPlugin::RandomizeGravity() {
    const int gravity = cvars->getCvar(kGravityAmount).getIntValue();
    {
        CVarWrapper logGravityChange = cvars->getCvar(kLogGravityChange);
        std::string notice = "Randomizing gravity" + std::to_string(gravity);
        LogAndNotify(notice, logGravityChange.getBoolValue());
    }
    // The notice always goes out before the game gets the command.
    cvars->executeCommand("sv_soccar_gravity " + std::to_string(gravity), false);
}
