// SPDX-License-Identifier: MIT
// Attacks the settings file's round trip. Two properties, on any input:
// - read as a file, written, read again and written again, the values are the same and the
//   second write gives the same bytes as the first;
// - cut into names and texts (any bytes), written and read, every name and text comes back
//   exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "settings/ConfigFile.h"
#include "varnex/host/Host.h"

namespace {

varnex::HostOptions QuietOptions() {
    varnex::HostOptions options;
    options.seed = 1;
    options.logCapacity = 4;
    return options;
}

void FileRoundTrip(const std::string& text) {
    varnex::Host first(QuietOptions());
    varnex::app::ConfigValues read = varnex::app::ReadConfigText(first, text, "fuzz.cfg");
    // The host's own settings are not saved (they are not registered to be): only values
    // waiting for a setting make the round trip.
    std::erase_if(read, [&](const auto& entry) { return first.setting(entry.first).has_value(); });
    const std::string written = varnex::app::RenderConfig(varnex::app::SavedValues(first));
    varnex::Host second(QuietOptions());
    const varnex::app::ConfigValues again = varnex::app::ReadConfigText(second, written, "again.cfg");
    if (again != read || varnex::app::SavedValues(second) != read) {
        std::abort();
    }
    if (varnex::app::RenderConfig(varnex::app::SavedValues(second)) != written) {
        std::abort();
    }
}

// The input as name/text pairs: NUL bytes separate the fields.
void ValuesRoundTrip(const std::string& data) {
    varnex::app::ConfigValues values;
    std::size_t start = 0;
    std::string name;
    bool haveName = false;
    for (std::size_t i = 0; i <= data.size(); ++i) {
        if (i < data.size() && data[i] != '\0') {
            continue;
        }
        std::string field = data.substr(start, i - start);
        start = i + 1;
        if (!haveName) {
            name = std::move(field);
            haveName = true;
        } else {
            values[name] = std::move(field);
            haveName = false;
        }
    }
    // An empty name is no setting: nothing can register it.
    values.erase("");
    varnex::Host host(QuietOptions());
    const varnex::app::ConfigValues read = varnex::app::ReadConfigText(host, varnex::app::RenderConfig(values), "values.cfg");
    if (read != values) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FileRoundTrip(text);
    ValuesRoundTrip(text);
    return 0;
}
