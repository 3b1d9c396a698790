// A plug-in built only for the benchmarks: it makes SDK calls with nothing of its own around
// them, so that the host's share of a tick can be measured apart from Aerilo's logic.
//
// Console commands it registers (it subscribes nothing until told to):
//   bench_hook empty   subscribes a car-input handler that does nothing: the dispatch cost
//   bench_hook floor   subscribes a car-input handler that makes exactly the host calls of
//                      Aerilo's injection tick, in its order, and nothing else: the host floor
//   bench_lookups N    makes N passes of the tick's three setting look-ups (getCvar by name and
//                      one typed read each), so that one look-up can be timed
// It reads Aerilo's setting names, so it is meant to share a host with AeriloPlugin.so loaded but
// not enabled (every setting then exists with Aerilo's defaults).
#include <cstdlib>
#include <string>
#include <vector>

#include "varnex/PluginEntry.h"
#include "varnex/ServerWrapper.h"
#include "varnex/VarnexPlugin.h"

namespace {

// The same names as the plug-in passes them: plain literals, each call making its std::string.
constexpr const char* kEventSetVehicleInput = "Function TAGame.Car_TA.SetVehicleInput";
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
                    self->game->HookEventWithCaller<CarWrapper>(
                        kEventSetVehicleInput, [self](CarWrapper, void*, std::string) { self->FloorTick(); });
                } else {
                    self->cvars->log("bench_hook: expected empty or floor");
                }
            },
            "subscribe a benchmark car-input handler", 0);
        cvars->registerNotifier(
            "bench_lookups",
            [self](std::vector<std::string> words) {
                const long passes = words.size() > 1 ? std::atol(words[1].c_str()) : 0;
                for (long i = 0; i < passes; ++i) {
                    self->Lookups();
                }
            },
            "make N passes of three setting look-ups", 0);
    }

    // The host calls of an injection tick of Aerilo, and nothing else.
    void FloorTick() {
        inFreeplay = game->IsInFreeplay();
        ServerWrapper server = game->GetGameEventAsServer();
        elapsed = server.GetSecondsElapsed();
        Lookups();
    }

    void Lookups() {
        randomTime = cvars->getCvar(kRandomTime).getFloatValue();
        gravityTime = cvars->getCvar(kGravityTime).getFloatValue();
        gravityEnabled = cvars->getCvar(kGravityEnabled).getBoolValue();
    }

    // Where the results go, so that every call's value is used.
    bool inFreeplay = false;
    float elapsed = 0.0f;
    float randomTime = 0.0f;
    float gravityTime = 0.0f;
    bool gravityEnabled = false;
};

VARNEX_PLUGIN(BenchPlugin, "Benchmark probe", "1", ::Varnex::Plugin::kPluginTypeFreeplay);
