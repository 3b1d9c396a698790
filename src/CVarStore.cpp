// Console variables: parsing, clamping, change propagation.
#include "CVarStore.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "HostCore.h"
#include "SdkAccess.h"

namespace varnex::detail {

namespace {

// Nested changes of one setting from inside its own handlers stop here.
constexpr int kMaxNotifyDepth = 16;

} // namespace

ValueKind CVarStore::kindOf(std::string_view defaultValue) {
    if (ParseNumber(defaultValue)) {
        return ValueKind::Number;
    }
    if (ParseRange(defaultValue)) {
        return ValueKind::Range;
    }
    return ValueKind::Text;
}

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
        cvars_.emplace(std::string_view(existing->name), std::move(cvar));
    }
    CVar& cvar = *existing;
    cvar.defaultValue = std::move(defaultValue);
    cvar.description = std::move(description);
    cvar.searchable = searchable;
    cvar.hasMin = hasMin && std::isfinite(min);
    cvar.min = min;
    cvar.hasMax = hasMax && std::isfinite(max);
    cvar.max = max;
    cvar.saveToConfig = saveToConfig;
    const ValueKind kind = kindOf(cvar.defaultValue);
    const bool kindChanged = !isNew && kind != cvar.kind;
    cvar.kind = kind;

    // The value: a new setting starts at its default; an existing one keeps its value, clamped to
    // the new limits, unless it no longer fits the new kind.
    Candidate candidate;
    std::string reason;
    if (!isNew && !kindChanged) {
        reason = parse(cvar, cvar.text, candidate);
    }
    if (isNew || kindChanged || !reason.empty()) {
        candidate = Candidate{};
        if (!parse(cvar, cvar.defaultValue, candidate).empty()) {
            // A default outside the registered limits still clamps; one that is no value at all
            // (impossible by kindOf) would leave the text as given.
            candidate.text = cvar.defaultValue;
        }
    }
    if (isNew) {
        cvar.text = candidate.text;
        cvar.number = candidate.number;
        cvar.holdsRange = candidate.holdsRange;
        cvar.range = candidate.range;
    } else {
        assign(cvar, std::move(candidate));
    }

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

void CVarStore::remove(std::string_view name) {
    const auto it = cvars_.find(name);
    if (it == cvars_.end()) {
        return;
    }
    it->second->bindings.clear();
    it->second->handlers.clear();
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

std::string CVarStore::parse(const CVar& cvar, std::string_view value, Candidate& out) const {
    out = Candidate{};
    switch (cvar.kind) {
    case ValueKind::Text:
        out.text = std::string(value);
        out.number = ParseNumber(value).value_or(0.0);
        return {};
    case ValueKind::Number:
        if (const auto number = ParseNumber(value)) {
            out.number = *number;
            out.text = FormatNumber(*number);
            clamp(cvar, out, false);
            return {};
        }
        return "expected a number";
    case ValueKind::Range:
        if (const auto number = ParseNumber(value)) {
            out.number = *number;
            out.text = FormatNumber(*number);
            clamp(cvar, out, false);
            return {};
        }
        if (const auto range = ParseRange(value)) {
            if (range->lo > range->hi) {
                return "the range is reversed (low end above high end)";
            }
            out.holdsRange = true;
            out.range = *range;
            clamp(cvar, out, false);
            return {};
        }
        return "expected a number or a range \"(low, high)\"";
    }
    return "unknown kind of setting";
}

void CVarStore::clamp(const CVar& cvar, Candidate& candidate, bool fromFloat) const {
    const auto limit = [&](double x) {
        if (cvar.hasMin && x < cvar.min) {
            return static_cast<double>(cvar.min);
        }
        if (cvar.hasMax && x > cvar.max) {
            return static_cast<double>(cvar.max);
        }
        return x + 0.0; // -0 becomes 0
    };
    const auto limited = [&](double x) {
        const double kept = limit(x);
        candidate.clamped = candidate.clamped || kept != x;
        return kept;
    };
    if (candidate.holdsRange) {
        candidate.range = NumberRange{limited(candidate.range.lo), limited(candidate.range.hi)};
        candidate.text = FormatRange(candidate.range);
        return;
    }
    const double clamped = limited(candidate.number);
    if (clamped != candidate.number || candidate.text == "-0") {
        candidate.number = clamped;
        candidate.text = fromFloat ? FormatNumber(static_cast<float>(clamped)) : FormatNumber(clamped);
    }
}

bool CVarStore::setSavedValue(CVar& cvar, std::string_view value, const std::string& origin) {
    Candidate candidate;
    const std::string reason = parse(cvar, value, candidate);
    if (!reason.empty()) {
        core_.output().logWarning(origin, "bad value " + QuoteWord(value) + " for " + cvar.name + ": " + reason + "; value skipped");
        return false;
    }
    assign(cvar, std::move(candidate));
    return true;
}

bool CVarStore::setFromText(CVar& cvar, std::string_view value, const std::string& origin, bool warnWhenClamped) {
    Candidate candidate;
    const std::string reason = parse(cvar, value, candidate);
    if (!reason.empty()) {
        core_.output().logError(origin, "bad value " + QuoteWord(value) + " for " + cvar.name + ": " + reason);
        return false;
    }
    if (warnWhenClamped && candidate.clamped) {
        const std::string low = cvar.hasMin ? FormatNumber(cvar.min) : std::string("-inf");
        const std::string high = cvar.hasMax ? FormatNumber(cvar.max) : std::string("inf");
        core_.output().logWarning(origin, QuoteWord(value) + " is outside the limits of " + cvar.name + " (" + low + ".." +
                                              high + "); kept " + QuoteWord(candidate.text));
    }
    assign(cvar, std::move(candidate));
    return true;
}

void CVarStore::setNumber(CVar& cvar, double value, bool fromFloat) {
    Candidate candidate;
    if (cvar.kind == ValueKind::Text) {
        candidate.number = value;
        candidate.text = fromFloat ? FormatNumber(static_cast<float>(value)) : FormatNumber(value);
        assign(cvar, std::move(candidate));
        return;
    }
    if (!std::isfinite(value)) {
        core_.output().logError("setting " + cvar.name + ": refused a value that is not a finite number");
        return;
    }
    candidate.number = value + 0.0;
    candidate.text = fromFloat ? FormatNumber(static_cast<float>(value)) : FormatNumber(value);
    clamp(cvar, candidate, fromFloat);
    assign(cvar, std::move(candidate));
}

void CVarStore::assign(CVar& cvar, Candidate candidate) {
    if (candidate.text == cvar.text) {
        return;
    }
    std::string old = std::move(cvar.text);
    cvar.text = std::move(candidate.text);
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
    if (cvar.notifyDepth >= kMaxNotifyDepth) {
        core_.output().logError("setting " + cvar.name + ": value-changed handlers changed it again " +
                       std::to_string(kMaxNotifyDepth) + " times over; not calling them further");
        return;
    }
    ++cvar.notifyDepth;
    const std::size_t count = cvar.handlers.size();
    bool anyInactive = false;
    for (std::size_t i = 0; i < count; ++i) {
        CVar::Handler& handler = *cvar.handlers[i];
        if (!handler.active) {
            anyInactive = true;
            continue;
        }
        ++cvar.handlerCalls;
        core_.invoke(handler.owner, "value-changed handler of " + cvar.name,
                     [&] { handler.callback(old, SdkAccess::makeCVar(handler.owner, &cvar)); });
    }
    --cvar.notifyDepth;
    if (cvar.notifyDepth == 0 && anyInactive) {
        std::erase_if(cvar.handlers, [](const std::unique_ptr<CVar::Handler>& h) { return !h->active; });
    }
}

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
                *pointer = cvar.text;
            }
        },
        cell);
}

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

void CVarStore::addHandler(CVar& cvar, PluginRecord* owner, CVarWrapper::ValueChangedHandler handler) {
    if (!handler) {
        return;
    }
    auto entry = std::make_unique<CVar::Handler>();
    entry->owner = owner;
    entry->callback = std::move(handler);
    cvar.handlers.push_back(std::move(entry));
}

void CVarStore::dropHandlers(PluginRecord* owner) {
    for (auto& [name, cvar] : cvars_) {
        for (auto& handler : cvar->handlers) {
            if (handler->owner == owner) {
                // The callback's code lives in the plug-in library: destroy it now, before the
                // library is closed. It is not running: a plug-in is never dropped from inside
                // one of its own callbacks. The entry itself goes once no change is under way.
                handler->active = false;
                handler->callback = nullptr;
            }
        }
        if (cvar->notifyDepth == 0) {
            std::erase_if(cvar->handlers, [](const std::unique_ptr<CVar::Handler>& h) { return !h->active; });
        }
    }
}

void CVarStore::dropBindings(PluginRecord* owner) {
    for (auto& [name, cvar] : cvars_) {
        std::erase_if(cvar->bindings, [owner](const CVar::Binding& binding) { return binding.owner == owner; });
    }
}

void CVarStore::setPending(std::string name, std::string value, std::string origin) {
    if (CVar* cvar = find(name)) {
        setSavedValue(*cvar, value, origin);
        return;
    }
    pending_[std::move(name)].push_back(Pending{std::move(value), std::move(origin)});
}

std::vector<std::pair<std::string, std::string>> CVarStore::pending() const {
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& [name, values] : pending_) {
        list.emplace_back(name, values.back().value);
    }
    return list;
}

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
