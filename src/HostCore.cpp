// The host core: its parts built and wired, and the bookkeeping of calls into plug-in code.
#include "HostCore.h"

#include <random>

#include "GameCommands.h"

namespace varnex {

namespace {

std::uint64_t SystemSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

} // namespace

HostCore::HostCore(HostOptions options)
    : seed_(options.seed ? *options.seed : SystemSeed()), stopRequested_(std::move(options.stopRequested)), random_(seed_),
      output_(options, game_), threads_(output_), cvars_(*this), events_(*this), console_(*this), game_(*this),
      loader_(*this, std::move(options.pluginDirs)) {
    detail::RegisterGameCommands(*this);
}

HostCore::~HostCore() { loader_.unloadAll(); }

void HostCore::callbackFailed(const detail::PluginRecord* record, std::string_view what, std::string_view reason,
                              std::string* failure) {
    if (failure != nullptr) {
        *failure = std::string(reason);
        return;
    }
    const std::string name = record != nullptr ? record->name : std::string("host");
    output_.logError(name + ": " + std::string(what) + " threw: " + std::string(reason));
}

void HostCore::recordCallbackTime(detail::PluginRecord& record, std::string_view what,
                                  std::chrono::steady_clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    ++record.callbacks;
    record.callbackSeconds += seconds;
    if (seconds > record.worstSeconds) {
        record.worstSeconds = seconds;
        record.worstCallback = std::string(what);
    }
}

} // namespace varnex
