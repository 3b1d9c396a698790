// SPDX-License-Identifier: MIT
// The host's console variables: values, limits, bindings and value-changed handlers.
#pragma once

#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "PluginRecord.h"
#include "varnex/CVarWrapper.h"
#include "varnex/host/Host.h"
#include "varnex/host/SettingValue.h"
#include "varnex/host/ValueText.h"

namespace varnex {

class HostCore;

namespace detail {

// A setting: what the embedding API sees of it (SettingInfo, its one list of fields, which
// Host::setting hands out a copy of: `value` is the canonical text), and what the store needs
// besides. SettingInfo::handlers counts the active entries of `callbacks`.
class CVar : public SettingInfo {
public:
    // KindOfDefault(defaultValue), kept from the registration that gave the default.
    SettingKind valueKind = SettingKind::Text;
    // The value's number (or range) for the numeric kinds.
    double number = 0.0;
    bool holdsRange = false;
    NumberRange range{};

    using Cell = std::variant<std::shared_ptr<bool>, std::shared_ptr<int>, std::shared_ptr<float>,
                              std::shared_ptr<std::string>>;
    struct Binding {
        PluginRecord* owner;
        Cell cell;
    };
    struct Handler {
        PluginRecord* owner;
        CVarWrapper::ValueChangedHandler callback;
        bool active = true;
    };
    std::vector<Binding> bindings;
    // The value-changed handlers. unique_ptr: a handler may add handlers while it runs, and must
    // not move under its own feet.
    std::vector<std::unique_ptr<Handler>> callbacks;
    int notifyDepth = 0;
};

class CVarStore {
public:
    explicit CVarStore(HostCore& core) : core_(core) {}

    // Null when no setting has that name. Pointers stay valid until the store ends.
    CVar* find(std::string_view name) const {
        if (cvars_.size() <= kScanLimit) {
            // A few settings: compared one by one, here, the way the table itself searches a
            // small table, but without a call: a plug-in looks settings up on every input tick.
            for (const auto& [key, cvar] : cvars_) {
                if (key.size() == name.size() && SameBytes(key.data(), name.data(), name.size())) {
                    return cvar.get();
                }
            }
            return nullptr;
        }
        const auto it = cvars_.find(name);
        return it == cvars_.end() ? nullptr : it->second.get();
    }

    // find() for a name given as a C string. Plug-ins mostly pass names as literals, from the
    // same address each time, so the last setting found from an address is remembered; the name
    // there is compared again (never reading past its end) before the remembered setting is
    // used, so a buffer whose text changes still finds the right one.
    CVar* findCString(const char* name) const {
        NameCacheSlot& slot = nameCache_[(reinterpret_cast<std::uintptr_t>(name) >> 4) % kNameCacheSlots];
        if (slot.key == name) {
            const std::string& known = slot.cvar->name;
            if (std::strncmp(name, known.data(), known.size()) == 0 && name[known.size()] == '\0') {
                return slot.cvar;
            }
        }
        CVar* cvar = find(name);
        // A name with a NUL inside could not be compared that way; it is just not remembered.
        if (cvar != nullptr && cvar->name.find('\0') == std::string::npos) {
            slot = NameCacheSlot{name, cvar};
        }
        return cvar;
    }

    // Creates or updates a setting (see CVarManagerWrapper::registerCvar). `created` tells which.
    CVar& registerCVar(PluginRecord* owner, std::string name, std::string defaultValue, std::string description,
                       bool searchable, bool hasMin, float min, bool hasMax, float max, bool saveToConfig,
                       bool* created);
    // Takes a setting out again: only for settings a failed load created.
    void remove(std::string_view name);

    // Writes, clamped. The text form returns false (and logs "error: origin: reason") when the
    // setting cannot take it. A write that changes the value updates bindings, then handlers.
    // With `warnWhenClamped`, a value that a limit changed gets "warning: origin: ..." naming
    // the limits and the value kept.
    bool setFromText(CVar& cvar, std::string_view value, const std::string& origin, bool warnWhenClamped = false);
    // The same for a saved value: one that does not fit gives a warning, not an error.
    bool setSavedValue(CVar& cvar, std::string_view value, const std::string& origin);
    void setNumber(CVar& cvar, double value, bool fromFloat);

    // Typed reads; a range draws anew. A stored number is read here, inline: plug-ins read
    // settings on every input tick.
    std::int32_t readInt(const CVar& cvar) { return cvar.holdsRange ? drawInt(cvar) : roundToInt(cvar.number); }
    float readFloat(const CVar& cvar) { return cvar.holdsRange ? drawFloat(cvar) : static_cast<float>(cvar.number); }
    // readInt() != 0. A number rounds (halves away from zero) to 0 exactly when its magnitude is
    // below 0.5, so the stored case needs no rounding call.
    bool readBool(const CVar& cvar) { return cvar.holdsRange ? drawInt(cvar) != 0 : std::fabs(cvar.number) >= 0.5; }

    // Nearest integer, halves away from zero, held to the 32-bit range.
    static std::int32_t roundToInt(double value) {
        if (value >= static_cast<double>(INT32_MAX)) {
            return INT32_MAX;
        }
        if (value <= static_cast<double>(INT32_MIN)) {
            return INT32_MIN;
        }
        return static_cast<std::int32_t>(std::lround(value));
    }

    void bind(CVar& cvar, PluginRecord* owner, CVar::Cell cell);
    void addHandler(CVar& cvar, PluginRecord* owner, CVarWrapper::ValueChangedHandler handler);

    // Drops every handler and binding the plug-in added.
    void dropHandlers(PluginRecord* owner);
    void dropBindings(PluginRecord* owner);

    // Config values waiting for their setting. Several values for one name are applied in order
    // when it is registered, so a bad later one leaves the last good one in force.
    void setPending(std::string name, std::string value, std::string origin);
    // The last value waiting for each name, by name.
    std::vector<std::pair<std::string, std::string>> pending() const;

    std::vector<const CVar*> all() const; // sorted by name

private:
    std::int32_t drawInt(const CVar& cvar);
    float drawFloat(const CVar& cvar);
    // What the setting keeps for a value text (NormalizeValue's rules, see SettingRules.h).
    static NormalizedValue normalize(const CVar& cvar, std::string_view value);
    void assign(CVar& cvar, NormalizedValue value);
    void writeCell(CVar& cvar, const CVar::Cell& cell);

    struct Pending {
        std::string value;
        std::string origin;
    };
    using PendingList = std::vector<Pending>;

    static constexpr std::size_t kScanLimit = 20;

    struct NameCacheSlot {
        const char* key = nullptr;
        CVar* cvar = nullptr;
    };
    static constexpr std::size_t kNameCacheSlots = 32;
    // Forgotten whenever a setting is taken out.
    mutable NameCacheSlot nameCache_[kNameCacheSlots];

    // Whether `size` bytes at `a` and `b` are the same: eight at a time, the last eight
    // overlapping, inline. Setting names are a few dozen bytes, where a call to memcmp costs more
    // than the comparison.
    static bool SameBytes(const char* a, const char* b, std::size_t size) {
        if (size < 8) {
            return std::memcmp(a, b, size) == 0;
        }
        const auto word = [](const char* at) {
            std::uint64_t value;
            std::memcpy(&value, at, sizeof value);
            return value;
        };
        for (std::size_t at = 0; at + 8 < size; at += 8) {
            if (word(a + at) != word(b + at)) {
                return false;
            }
        }
        return word(a + size - 8) == word(b + size - 8);
    }

    HostCore& core_;
    // Keyed by a view of the setting's own name (CVar::name, which never changes and lives as
    // long as the entry): a look-up by any string form copies nothing, and a small table is
    // searched as the standard library searches a plain std::string-keyed one.
    std::unordered_map<std::string_view, std::unique_ptr<CVar>> cvars_;
    std::vector<std::unique_ptr<CVar>> removed_; // kept so that stale pointers stay harmless
    std::map<std::string, PendingList, std::less<>> pending_;
    // Values that registration used up, kept until the setting is taken out again (a failed
    // load): then they wait once more, so a plug-in that failed to load loses nothing saved.
    std::map<std::string, PendingList, std::less<>> consumed_;
};

} // namespace detail
} // namespace varnex
