// SPDX-License-Identifier: MIT
// A plug-in built only for the benchmarks: it makes SDK calls with nothing of its own around
// them, so that the host's share of a tick can be measured apart from Aerilo's logic.
//
// Console commands it registers (it subscribes nothing until told to):
//   bench_hook empty   subscribes a car-input handler that does nothing: the dispatch cost
//   bench_hook floor   subscribes a car-input handler that makes exactly the host calls of
//                      Aerilo's injection tick, in its order, and nothing else: the host floor.
//                      It has the shape of Aerilo's handler, so the handle copies that the
//                      journal does not show (the car's, into the member function) are made too
//   bench_lookups N    makes N passes of the tick's three setting look-ups (getCvar(const char*) and
//                      one typed read each), so that one look-up can be timed
//   bench_lookups_string N   the same through getCvar(std::string), as Aerilo makes them
// It reads Aerilo's setting names, so it is meant to share a host with AeriloPlugin.so loaded but
// not enabled (every setting then exists with Aerilo's defaults).
// Opts into the C-string look-up of getCvar (SDK 0.2.1), which it drives.
#define VARNEX_CSTRING_GETCVAR 1
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "varnex/HostNames.h"
#include "varnex/PluginEntry.h"
#include "varnex/ServerWrapper.h"
#include "varnex/VarnexPlugin.h"

namespace {

// The same names as the plug-in passes them: plain literals, which Aerilo's getCvar(std::string)
// calls turn into a std::string each.
constexpr const char* kEventSetVehicleInput = Varnex::Plugin::Events::kSetVehicleInput;
constexpr const char* kRandomTime = "aerilo_randomize_auto_air_roll_time";
constexpr const char* kGravityTime = "aerilo_randomize_gravity_time";
constexpr const char* kGravityEnabled = "aerilo_randomize_gravity_enabled";

} // namespace

class BenchPlugin final : public Varnex::Plugin::VarnexPlugin {
public:
    void onLoad() override {
        BenchPlugin* self = this;
        cvars->registerNotifier(
            "bench_hook",
            [self](std::vector<std::string> words) {
                const std::string kind = words.size() > 1 ? words[1] : std::string();
                if (kind == "empty") {
                    self->game->HookEventWithCaller<CarWrapper>(kEventSetVehicleInput,
                                                                [](CarWrapper, void*, std::string) {});
                } else if (kind == "floor") {
                    // Shaped like Aerilo's handler: the car handle copied into a member function
                    // (a copy and a destruction in the host), the event name moved.
                    self->game->HookEventWithCaller<CarWrapper>(
                        kEventSetVehicleInput, [self](CarWrapper car, void* params, std::string eventName) {
                            self->FloorTick(car, params, std::move(eventName));
                        });
                } else {
                    self->cvars->log("bench_hook: expected empty or floor");
                }
            },
            "subscribe a benchmark car-input handler", 0);
        // bench_lookups N and bench_lookups_string N: N passes of one way of looking the names up.
        const auto passesOf = [self](void (BenchPlugin::*pass)()) {
            return [self, pass](std::vector<std::string> words) {
                const long passes = words.size() > 1 ? std::atol(words[1].c_str()) : 0;
                for (long i = 0; i < passes; ++i) {
                    (self->*pass)();
                }
            };
        };
        cvars->registerNotifier("bench_lookups", passesOf(&BenchPlugin::Lookups), "make N passes of three setting look-ups", 0);
        cvars->registerNotifier("bench_lookups_string", passesOf(&BenchPlugin::StringLookups),
                                "make N passes of three setting look-ups by std::string names", 0);
    }

    // The host calls of an injection tick of Aerilo, and nothing else.
    void FloorTick(CarWrapper car, void* params, std::string eventName) {
        (void)car;
        (void)params;
        (void)eventName;
        inFreeplay = game->IsInFreeplay();
        ServerWrapper server = game->GetGameEventAsServer();
        elapsed = server.GetSecondsElapsed();
        StringLookups();
    }

    // The look-ups through getCvar(const char*), which a plug-in opts into (SDK 0.2.1).
    void Lookups() {
        randomTime = cvars->getCvar(kRandomTime).getFloatValue();
        gravityTime = cvars->getCvar(kGravityTime).getFloatValue();
        gravityEnabled = cvars->getCvar(kGravityEnabled).getBoolValue();
    }

    // The same with each name made into a std::string first: what Aerilo calls, as every plug-in
    // does that does not opt into getCvar(const char*).
    void StringLookups() {
        randomTime = cvars->getCvar(std::string(kRandomTime)).getFloatValue();
        gravityTime = cvars->getCvar(std::string(kGravityTime)).getFloatValue();
        gravityEnabled = cvars->getCvar(std::string(kGravityEnabled)).getBoolValue();
    }

    // Where the results go, so that every call's value is used.
    bool inFreeplay = false;
    float elapsed = 0.0f;
    float randomTime = 0.0f;
    float gravityTime = 0.0f;
    bool gravityEnabled = false;
};

VARNEX_PLUGIN(BenchPlugin, "Benchmark probe", "1", ::Varnex::Plugin::kPluginTypeFreeplay);
