// SPDX-License-Identifier: MIT
// The plug-in base class members, defined in and exported from each plug-in library.
#include "varnex/VarnexPlugin.h"

#include <utility>

namespace Varnex::Plugin {

VarnexPlugin::VarnexPlugin() = default;

// Shares are taken in field order: cvars first, then game.
VarnexPlugin::VarnexPlugin(const VarnexPlugin& other) : cvars(other.cvars), game(other.game) {}

VarnexPlugin::VarnexPlugin(VarnexPlugin&& other) noexcept
    : cvars(std::move(other.cvars)), game(std::move(other.game)) {}

// Assigning a shared pointer takes the new share before it releases the old one, so
// self-assignment keeps the handle.
VarnexPlugin& VarnexPlugin::operator=(const VarnexPlugin& other) {
    cvars = other.cvars;
    game = other.game;
    return *this;
}

VarnexPlugin& VarnexPlugin::operator=(VarnexPlugin&& other) noexcept {
    cvars = std::move(other.cvars);
    game = std::move(other.game);
    return *this;
}

VarnexPlugin::~VarnexPlugin() {
    game.reset();
    cvars.reset();
}

void VarnexPlugin::onLoad() {}

void VarnexPlugin::onUnload() {}

} // namespace Varnex::Plugin
