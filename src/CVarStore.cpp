// SPDX-License-Identifier: MIT
// Console variables: parsing, clamping, change propagation.
#include "CVarStore.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "HostCore.h"
#include "SdkAccess.h"
#include "SettingRules.h"

namespace varnex::detail {

namespace {

// Nested changes of one setting from inside its own handlers stop here.
constexpr int kMaxNotifyDepth = 16;

} // namespace

// The same text can normalize differently depending on the setting's kind, which comes from its
// default.
NormalizedValue CVarStore::normalize(const CVar& cvar, std::string_view value) {
    return Normalize(cvar, cvar.valueKind, value);
}

// Registering an existing name again refreshes its metadata and limits but keeps its first owner,
// because the owner is set only when the entry is created. `created` may be null.
CVar& CVarStore::registerCVar(PluginRecord* owner, std::string name, std::string defaultValue, std::string description,
                              bool searchable, bool hasMin, float min, bool hasMax, float max, bool saveToConfig,
                              bool* created) {
    CVar* existing = find(name);
    const bool isNew = existing == nullptr;
    if (isNew) {
        auto cvar = std::make_unique<CVar>();
        cvar->name = name;
        cvar->owner = owner != nullptr ? owner->id : kHostId;
        existing = cvar.get();
        // The map key is a view into the CVar's own name. It stays valid because the CVar lives on
        // the heap behind the unique_ptr, and moving the pointer does not move the object.
        cvars_.emplace(std::string_view(existing->name), std::move(cvar));
    }
    CVar& cvar = *existing;
    cvar.defaultValue = std::move(defaultValue);
    cvar.description = std::move(description);
    cvar.searchable = searchable;
    // Non-finite limits count as no limit, so a max of infinity or NaN leaves hasMax false.
    cvar.hasMin = hasMin && std::isfinite(min);
    cvar.min = min;
    cvar.hasMax = hasMax && std::isfinite(max);
    cvar.max = max;
    cvar.saveToConfig = saveToConfig;
    const SettingKind kind = KindOfDefault(cvar.defaultValue);
    const bool kindChanged = !isNew && kind != cvar.valueKind;
    cvar.valueKind = kind;

    // The value: a new setting starts at its default; an existing one keeps its value, clamped to
    // the new limits, unless it no longer fits the new kind.
    NormalizedValue kept;
    if (!isNew && !kindChanged) {
        kept = normalize(cvar, cvar.value);
    }
    if (isNew || kindChanged || !kept.accepted()) {
        kept = normalize(cvar, cvar.defaultValue);
        if (!kept.accepted()) {
            // A default outside the registered limits still clamps; one that is no value at all
            // (impossible by KindOfDefault) would leave the text as given.
            kept.text = cvar.defaultValue;
        }
    }
    // A new setting takes its value directly, without assign, so no change counter, binding or
    // handler fires for it. An existing one goes through assign and notifies only if the text
    // changed.
    if (isNew) {
        cvar.value = kept.text;
        cvar.number = kept.number;
        cvar.holdsRange = kept.holdsRange;
        cvar.range = kept.range;
    } else {
        assign(cvar, std::move(kept));
    }

    // Saved values that arrived before registration are replayed in arrival order. Each accepted
    // one goes through assign, so the last accepted value wins, and refused ones are logged and
    // skipped. They move to consumed_ so that remove can queue them again.
    if (isNew) {
        const auto pending = pending_.find(cvar.name);
        if (pending != pending_.end()) {
            const PendingList values = std::move(pending->second);
            pending_.erase(pending);
            consumed_[cvar.name] = values;
            for (const Pending& value : values) {
                setSavedValue(cvar, value.value, value.origin);
            }
        }
    }
    if (created != nullptr) {
        *created = isNew;
    }
    return cvar;
}

// Clears the entry's bindings and handlers and moves the object into removed_ instead of
// destroying it, so its address stays valid. Every name-cache slot is reset, not just this name's.
void CVarStore::remove(std::string_view name) {
    const auto it = cvars_.find(name);
    if (it == cvars_.end()) {
        return;
    }
    it->second->bindings.clear();
    it->second->callbacks.clear();
    it->second->handlers = 0;
    // Values consumed at registration return to the queue, so a later re-registration replays
    // them.
    if (const auto used = consumed_.find(name); used != consumed_.end()) {
        pending_[used->first] = std::move(used->second);
        consumed_.erase(used);
    }
    removed_.push_back(std::move(it->second));
    cvars_.erase(it);
    for (NameCacheSlot& slot : nameCache_) {
        slot = NameCacheSlot{};
    }
}

bool CVarStore::setSavedValue(CVar& cvar, std::string_view value, const std::string& origin) {
    NormalizedValue kept = normalize(cvar, value);
    if (!kept.accepted()) {
        core_.output().logWarning(origin, "bad value " + QuoteWord(value) + " for " + cvar.name + ": " + kept.refusal +
                                              "; value skipped");
        return false;
    }
    assign(cvar, std::move(kept));
    return true;
}

// Unlike setSavedValue, a refusal here is an error, not a warning. A missing limit prints as
// "-inf" or "inf" in the clamp warning.
bool CVarStore::setFromText(CVar& cvar, std::string_view value, const std::string& origin, bool warnWhenClamped) {
    NormalizedValue kept = normalize(cvar, value);
    if (!kept.accepted()) {
        core_.output().logError(origin, "bad value " + QuoteWord(value) + " for " + cvar.name + ": " + kept.refusal);
        return false;
    }
    if (warnWhenClamped && kept.clamped) {
        const std::string low = cvar.hasMin ? FormatNumber(cvar.min) : std::string("-inf");
        const std::string high = cvar.hasMax ? FormatNumber(cvar.max) : std::string("inf");
        core_.output().logWarning(origin, QuoteWord(value) + " is outside the limits of " + cvar.name + " (" + low + ".." +
                                              high + "); kept " + QuoteWord(kept.text));
    }
    assign(cvar, std::move(kept));
    return true;
}

// Text-kind settings take the number as is, with no finiteness check and no limits. Other kinds
// refuse NaN and infinity.
void CVarStore::setNumber(CVar& cvar, double value, bool fromFloat) {
    NormalizedValue candidate;
    if (cvar.valueKind == SettingKind::Text) {
        candidate.number = value;
        candidate.text = fromFloat ? FormatNumber(static_cast<float>(value)) : FormatNumber(value);
        assign(cvar, std::move(candidate));
        return;
    }
    if (!std::isfinite(value)) {
        core_.output().logError("setting " + cvar.name + ": refused a value that is not a finite number");
        return;
    }
    // Adding 0.0 turns -0.0 into +0.0, so a negative zero is never stored.
    candidate.number = value + 0.0;
    candidate.text = fromFloat ? FormatNumber(static_cast<float>(value)) : FormatNumber(value);
    HoldToLimits(cvar, candidate, fromFloat);
    assign(cvar, std::move(candidate));
}

// Only the text is compared. A candidate whose text matches the current one is dropped whole, and
// no counter, cell or handler sees it. pluginChanges counts only changes made while a plug-in is
// running.
void CVarStore::assign(CVar& cvar, NormalizedValue candidate) {
    if (candidate.text == cvar.value) {
        return;
    }
    std::string old = std::move(cvar.value);
    cvar.value = std::move(candidate.text);
    cvar.number = candidate.number;
    cvar.holdsRange = candidate.holdsRange;
    cvar.range = candidate.range;
    ++cvar.changes;
    if (core_.running() != nullptr) {
        ++cvar.pluginChanges;
    }

    // Bound cells first, so that a handler reading its own cell sees the new value.
    for (const CVar::Binding& binding : cvar.bindings) {
        writeCell(cvar, binding.cell);
    }
    // A handler that sets its own setting re-enters here. Past 16 nested levels the cells still
    // get the value, but handlers are no longer called.
    if (cvar.notifyDepth >= kMaxNotifyDepth) {
        core_.output().logError("setting " + cvar.name + ": value-changed handlers changed it again " +
                       std::to_string(kMaxNotifyDepth) + " times over; not calling them further");
        return;
    }
    ++cvar.notifyDepth;
    // The count is taken once, so handlers added during this pass wait for the next change. The
    // reference is to the heap Handler, which stays put if callbacks reallocates. Inactive entries
    // are only skipped, because erasing them here would shift the indices of outer passes.
    const std::size_t count = cvar.callbacks.size();
    bool anyInactive = false;
    for (std::size_t i = 0; i < count; ++i) {
        CVar::Handler& handler = *cvar.callbacks[i];
        if (!handler.active) {
            anyInactive = true;
            continue;
        }
        ++cvar.handlerCalls;
        core_.invoke(handler.owner, "value-changed handler of " + cvar.name,
                     [&] { handler.callback(old, SdkAccess::makeCVar(handler.owner, &cvar)); });
    }
    --cvar.notifyDepth;
    // Only the outermost pass erases the entries deactivated during notification.
    if (cvar.notifyDepth == 0 && anyInactive) {
        std::erase_if(cvar.callbacks, [](const std::unique_ptr<CVar::Handler>& h) { return !h->active; });
    }
}

// Draws among the integers from ceil(lo) to floor(hi). For the range (0.2, 0.8) that gives lo 1
// and hi 0, so a real number in the range is drawn and rounded instead.
std::int32_t CVarStore::drawInt(const CVar& cvar) {
    const double lo = std::ceil(cvar.range.lo);
    const double hi = std::floor(cvar.range.hi);
    if (lo > hi) { // no integer inside: the nearest to a drawn point
        return roundToInt(core_.random().drawReal(cvar.range.lo, cvar.range.hi));
    }
    return static_cast<std::int32_t>(core_.random().drawInt(roundToInt(lo), roundToInt(hi)));
}

float CVarStore::drawFloat(const CVar& cvar) {
    return static_cast<float>(core_.random().drawReal(cvar.range.lo, cvar.range.hi));
}

// Dispatches on the pointee type. A cell that is not bool, int or float receives the raw text.
void CVarStore::writeCell(CVar& cvar, const CVar::Cell& cell) {
    std::visit(
        [&](const auto& pointer) {
            using T = typename std::decay_t<decltype(pointer)>::element_type;
            if constexpr (std::is_same_v<T, bool>) {
                *pointer = readBool(cvar);
            } else if constexpr (std::is_same_v<T, int>) {
                *pointer = readInt(cvar);
            } else if constexpr (std::is_same_v<T, float>) {
                *pointer = readFloat(cvar);
            } else {
                *pointer = cvar.value;
            }
        },
        cell);
}

// A non-empty cell is written at once, so it holds the current value before the first change.
void CVarStore::bind(CVar& cvar, PluginRecord* owner, CVar::Cell cell) {
    const bool empty = std::visit([](const auto& pointer) { return pointer == nullptr; }, cell);
    if (empty) {
        core_.output().logError((owner != nullptr ? owner->name : std::string("host")) + ": bindTo " + cvar.name +
                       " with an empty cell; ignored");
        return;
    }
    writeCell(cvar, cell);
    cvar.bindings.push_back(CVar::Binding{owner, std::move(cell)});
}

// An empty function is ignored. `handlers` counts only the live entries, and dropHandlers
// decrements it.
void CVarStore::addHandler(CVar& cvar, PluginRecord* owner, CVarWrapper::ValueChangedHandler handler) {
    if (!handler) {
        return;
    }
    auto entry = std::make_unique<CVar::Handler>();
    entry->owner = owner;
    entry->callback = std::move(handler);
    cvar.callbacks.push_back(std::move(entry));
    ++cvar.handlers;
}

// While a change is under way for a setting, its deactivated entries are left for assign to erase
// once the outermost pass ends.
void CVarStore::dropHandlers(PluginRecord* owner) {
    for (auto& [name, cvar] : cvars_) {
        for (auto& handler : cvar->callbacks) {
            if (handler->active && handler->owner == owner) {
                // The callback's code lives in the plug-in library: destroy it now, before the
                // library is closed. It is not running: a plug-in is never dropped from inside
                // one of its own callbacks. The entry itself goes once no change is under way.
                handler->active = false;
                handler->callback = nullptr;
                --cvar->handlers;
            }
        }
        if (cvar->notifyDepth == 0) {
            std::erase_if(cvar->callbacks, [](const std::unique_ptr<CVar::Handler>& h) { return !h->active; });
        }
    }
}

void CVarStore::dropBindings(PluginRecord* owner) {
    for (auto& [name, cvar] : cvars_) {
        std::erase_if(cvar->bindings, [owner](const CVar::Binding& binding) { return binding.owner == owner; });
    }
}

// A registered setting takes the value at once. Otherwise every value is queued in arrival order
// under its name.
void CVarStore::setPending(std::string name, std::string value, std::string origin) {
    if (CVar* cvar = find(name)) {
        setSavedValue(*cvar, value, origin);
        return;
    }
    pending_[std::move(name)].push_back(Pending{std::move(value), std::move(origin)});
}

// Reports one entry per queued name, holding the last value queued for it.
std::vector<std::pair<std::string, std::string>> CVarStore::pending() const {
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& [name, values] : pending_) {
        list.emplace_back(name, values.back().value);
    }
    return list;
}

// Returns the entries sorted by name, whatever order the map keeps them in.
std::vector<const CVar*> CVarStore::all() const {
    std::vector<const CVar*> list;
    list.reserve(cvars_.size());
    for (const auto& [name, cvar] : cvars_) {
        list.push_back(cvar.get());
    }
    std::sort(list.begin(), list.end(), [](const CVar* a, const CVar* b) { return a->name < b->name; });
    return list;
}

} // namespace varnex::detail
