// SPDX-License-Identifier: MIT
// Attacks the settings-file reader: any file text, read into a host with settings of each kind,
// must leave every stored value within its limits and the host working.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/ConfigFile.h"
#include "varnex/host/Host.h"
#include "varnex/host/ValueText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    varnex::HostOptions options;
    options.seed = 1;
    options.logCapacity = 16;
    varnex::Host host(options);
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Half the values wait for their settings, half meet settings that already exist.
    host.registerSetting("fuzz_number", "5", "", true, 0.0f, true, 10.0f, true);
    varnex::app::ReadConfigText(host, text, "fuzz.cfg");
    host.registerSetting("fuzz_range", "(0, 60)", "", true, 0.0f, true, 600.0f, true);
    host.registerSetting("fuzz_text", "hello", "", false, 0.0f, false, 0.0f, true);
    for (const char* name : {"fuzz_number", "fuzz_range"}) {
        const auto setting = host.setting(name);
        const std::string& value = setting->value;
        if (const auto number = varnex::ParseNumber(value)) {
            if (*number < setting->min || *number > setting->max) {
                std::abort();
            }
        } else if (const auto range = varnex::ParseRange(value)) {
            if (range->lo < setting->min || range->hi > setting->max || range->lo > range->hi) {
                std::abort();
            }
        } else {
            std::abort();
        }
    }
    // What was read can be written and read again.
    varnex::Host again(options);
    varnex::app::ReadConfigText(again, varnex::app::RenderConfig(host), "again.cfg");
    host.step(1);
    return 0;
}
