// SPDX-License-Identifier: MIT
// The SDK handles a plug-in calls: each call is checked against its record, recorded in the
// journal when that is on, and carried out by the host core.
#include <cmath>
#include <type_traits>

#include "HostCore.h"
#include "SdkAccess.h"
#include "varnex/CVarManagerWrapper.h"
#include "varnex/CVarWrapper.h"
#include "varnex/CarWrapper.h"
#include "varnex/GameWrapper.h"
#include "varnex/ServerWrapper.h"
#include "varnex/host/ConsoleParser.h"
#include "varnex/host/ValueText.h"

using varnex::FormatNumber;
using varnex::kMaxNameBytes;
using varnex::HostCore;
using varnex::QuoteWord;
using varnex::detail::CVar;
using varnex::detail::SdkAccess;
using varnex::detail::PluginRecord;
using varnex::detail::RecordOf;

namespace {

// Text for booleans in journal lines.
const char* Bool(bool value) { return value ? "true" : "false"; }

// False when the call must not go on: it comes from another thread than the game thread, or
// the handle's plug-in is unloaded. The thread is checked first, since only the game thread may
// read the record's state. Inlined: it runs on every call a plug-in makes, and it reads the
// record's own copy of the game thread's mark.
bool Usable(const PluginRecord* record, const char* operation) {
    // A handle with no record has no thread or plug-in to check, so the call is let through.
    if (record == nullptr) {
        return true;
    }
    // Each thread has its own tThreadMark, so its address matches the record's copy only on the
    // game thread. refuseForeignThread answers true when it refuses the call, hence the negation.
    if (&varnex::detail::tThreadMark != record->gameThread) [[unlikely]] {
        return !record->core->threads().refuseForeignThread(record, operation);
    }
    // A live record passes at once. For an unloaded one refuseStale decides, and a true answer
    // from it refuses the call.
    return record->alive || !record->core->loader().refuseStale(record, operation);
}

// For the calls that only read what a handle points at: refused from another thread alone.
bool OnGameThread(const PluginRecord* record, const char* operation) {
    // Unlike Usable, this skips the liveness test, so these reads still answer after the plug-in
    // is unloaded.
    return record == nullptr || &varnex::detail::tThreadMark == record->gameThread ||
           !record->core->threads().refuseForeignThread(record, operation);
}

void Record(const PluginRecord* record, const char* operation, std::string arguments) {
    // Writes nothing unless the journal is on, but the argument text has already been built by
    // then. That is why the busy calls test Journaling before building it.
    if (record != nullptr && record->core->output().journaling()) {
        record->core->output().journal(record, operation, std::move(arguments));
    }
}

bool Journaling(const PluginRecord* record) { return record != nullptr && record->core->output().journaling(); }

// A name a plug-in registers, quoted for the journal: one longer than a name may be (the console
// refuses it) is cut there, so that an over-long name costs its call no more than a long name.
std::string JournalName(std::string_view name) {
    // Example: a name 5 bytes longer than kMaxNameBytes is journaled as its first kMaxNameBytes
    // bytes, quoted, followed by "...".
    return name.size() > kMaxNameBytes ? QuoteWord(name.substr(0, kMaxNameBytes)) + "..." : QuoteWord(name);
}

std::string Origin(const PluginRecord* record, const char* operation) {
    // The prefix of error messages and of the origin passed to the core: the plug-in's name and
    // the call, or "host" when there is no record.
    return (record != nullptr ? record->name : std::string("host")) + " " + operation;
}

// The journal texts of the calls a plug-in makes on every input tick, built out of line: the
// journal is mostly off, and keeping its string building apart keeps those calls' own code short.
[[gnu::cold, gnu::noinline]] void RecordRead(const PluginRecord* record, const char* operation, const CVar& cvar, int value) {
    // The overload chosen by the value's type fixes its format: decimal for int, FormatNumber for
    // float, and true or false for bool.
    Record(record, operation, QuoteWord(cvar.name) + " -> " + std::to_string(value));
}
[[gnu::cold, gnu::noinline]] void RecordRead(const PluginRecord* record, const char* operation, const CVar& cvar, float value) {
    Record(record, operation, QuoteWord(cvar.name) + " -> " + FormatNumber(value));
}
[[gnu::cold, gnu::noinline]] void RecordRead(const PluginRecord* record, const char* operation, const CVar& cvar, bool value) {
    Record(record, operation, QuoteWord(cvar.name) + " -> " + Bool(value));
}
[[gnu::cold, gnu::noinline]] void RecordAnswer(const PluginRecord* record, const char* operation, bool value) {
    Record(record, operation, std::string("-> ") + Bool(value));
}
[[gnu::cold, gnu::noinline]] void RecordGameEvent(const PluginRecord* record, unsigned long long serial) {
    // A serial of 0 means there is no game and is journaled as null.
    Record(record, "GetGameEventAsServer", serial != 0 ? "-> game event " + std::to_string(serial) : "-> null");
}
[[gnu::cold, gnu::noinline]] void RecordSeconds(const PluginRecord* record, float seconds) {
    Record(record, "GetSecondsElapsed", "-> " + FormatNumber(seconds));
}
[[gnu::cold, gnu::noinline]] void RecordGetCvar(const PluginRecord* record, std::string_view name, bool found) {
    Record(record, "getCvar", QuoteWord(name) + (found ? "" : " -> null"));
}
[[gnu::cold, gnu::noinline]] void ReportNoSetting(const PluginRecord* record, std::string_view name) {
    // Goes to the error log whether or not the journal is on.
    record->core->output().logError(Origin(record, "getCvar") + ": no setting named " + QuoteWord(name));
}

// getCvar, whichever form the name came in.
template <typename Name>
CVarWrapper FindCvar(PluginRecord* record, const Name& name) {
    // A refused call still returns a handle, one with no setting, which reads as null.
    if (!Usable(record, "getCvar")) {
        return SdkAccess::makeCVar(record, nullptr);
    }
    CVar* cvar = nullptr;
    // C string names have their own lookup, findCString; every other form goes through find.
    if constexpr (std::is_same_v<Name, const char*>) {
        cvar = record->core->cvars().findCString(name);
    } else {
        cvar = record->core->cvars().find(name);
    }
    if (Journaling(record)) {
        RecordGetCvar(record, name, cvar != nullptr);
    }
    // A missing name is journaled as null and also logged as an error; the handle returned then
    // has no setting.
    if (cvar == nullptr) {
        ReportNoSetting(record, name);
    }
    return SdkAccess::makeCVar(record, cvar);
}

} // namespace

// ---- CVarWrapper

CVarWrapper::CVarWrapper(varnex::detail::Session* session, CVar* cvar) noexcept : session_(session), cvar_(cvar) {}
// Copies share the same session and setting pointers, and the defaulted destructor frees neither.
CVarWrapper::CVarWrapper(const CVarWrapper& other) = default;
CVarWrapper& CVarWrapper::operator=(const CVarWrapper& other) = default;
CVarWrapper::~CVarWrapper() = default;

// Reads only the handle's own pointer, so it needs no thread check.
bool CVarWrapper::IsNull() const { return cvar_ == nullptr; }

std::string CVarWrapper::getCVarName() const {
    // Empty when the handle has no setting or the call comes from another thread. After unload the
    // name is still returned.
    return cvar_ != nullptr && OnGameThread(RecordOf(session_), "getCVarName") ? cvar_->name : std::string();
}

std::string CVarWrapper::getDescription() const {
    return cvar_ != nullptr && OnGameThread(RecordOf(session_), "getDescription") ? cvar_->description : std::string();
}

std::string CVarWrapper::getDefaultValue() const {
    return cvar_ != nullptr && OnGameThread(RecordOf(session_), "getDefaultValue") ? cvar_->defaultValue : std::string();
}

int CVarWrapper::getIntValue() const {
    if (cvar_ == nullptr || !Usable(RecordOf(session_), "getIntValue")) {
        return 0;
    }
    // The conversion of the stored value to int belongs to the core; this only reads the result,
    // journals it and returns it.
    const int value = RecordOf(session_)->core->cvars().readInt(*cvar_);
    // The journal flag is tested here so that, with the journal off, a read costs no string
    // building.
    if (Journaling(RecordOf(session_))) {
        RecordRead(RecordOf(session_), "getIntValue", *cvar_, value);
    }
    return value;
}

float CVarWrapper::getFloatValue() const {
    if (cvar_ == nullptr || !Usable(RecordOf(session_), "getFloatValue")) {
        return 0.0f;
    }
    const float value = RecordOf(session_)->core->cvars().readFloat(*cvar_);
    if (Journaling(RecordOf(session_))) {
        RecordRead(RecordOf(session_), "getFloatValue", *cvar_, value);
    }
    return value;
}

bool CVarWrapper::getBoolValue() const {
    if (cvar_ == nullptr || !Usable(RecordOf(session_), "getBoolValue")) {
        return false;
    }
    const bool value = RecordOf(session_)->core->cvars().readBool(*cvar_);
    if (Journaling(RecordOf(session_))) {
        RecordRead(RecordOf(session_), "getBoolValue", *cvar_, value);
    }
    return value;
}

std::string CVarWrapper::getStringValue() const {
    if (cvar_ == nullptr || !Usable(RecordOf(session_), "getStringValue")) {
        return {};
    }
    if (Journaling(RecordOf(session_))) {
        Record(RecordOf(session_), "getStringValue", QuoteWord(cvar_->name) + " -> " + QuoteWord(cvar_->value));
    }
    return cvar_->value;
}

namespace {

// The shared gate of the writing calls. A refused call fails silently. A handle with no setting
// fails with an error, logged only when there is a record to log it.
bool Writable(const PluginRecord* record, const CVar* cvar, const char* operation) {
    if (!Usable(record, operation)) {
        return false;
    }
    if (cvar == nullptr) {
        if (record != nullptr) {
            record->core->output().logError(Origin(record, operation) + ": the handle refers to no setting");
        }
        return false;
    }
    return true;
}

} // namespace

void CVarWrapper::setValue(std::string value) {
    if (!Writable(RecordOf(session_), cvar_, "setValue")) {
        return;
    }
    Record(RecordOf(session_), "setValue", QuoteWord(cvar_->name) + " string " + QuoteWord(value));
    // Unlike the numeric setters, the string form hands the core an origin text, the plug-in's
    // name plus "setValue", along with the value.
    RecordOf(session_)->core->cvars().setFromText(*cvar_, value, Origin(RecordOf(session_), "setValue"));
}

void CVarWrapper::setValue(int value) {
    if (!Writable(RecordOf(session_), cvar_, "setValue")) {
        return;
    }
    if (Journaling(RecordOf(session_))) {
        Record(RecordOf(session_), "setValue", QuoteWord(cvar_->name) + " int " + std::to_string(value));
    }
    // setNumber gets the value as a double with a flag that is false here and true in the float
    // overload.
    RecordOf(session_)->core->cvars().setNumber(*cvar_, static_cast<double>(value), false);
}

void CVarWrapper::setValue(float value) {
    if (!Writable(RecordOf(session_), cvar_, "setValue")) {
        return;
    }
    if (Journaling(RecordOf(session_))) {
        Record(RecordOf(session_), "setValue", QuoteWord(cvar_->name) + " float " + FormatNumber(value));
    }
    RecordOf(session_)->core->cvars().setNumber(*cvar_, static_cast<double>(value), true);
}

namespace {

// Shared by the four bindTo overloads: the typed cell is wrapped in CVar::Cell and bound with the
// record passed as its owner.
template <typename T>
void Bind(PluginRecord* record, CVar* cvar, std::shared_ptr<T> cell, const char* type) {
    if (!Writable(record, cvar, "bindTo")) {
        return;
    }
    Record(record, "bindTo", QuoteWord(cvar->name) + " " + type);
    record->core->cvars().bind(*cvar, record, CVar::Cell(std::move(cell)));
}

} // namespace

void CVarWrapper::bindTo(std::shared_ptr<bool> cell) { Bind(RecordOf(session_), cvar_, std::move(cell), "bool"); }
void CVarWrapper::bindTo(std::shared_ptr<int> cell) { Bind(RecordOf(session_), cvar_, std::move(cell), "int"); }
void CVarWrapper::bindTo(std::shared_ptr<float> cell) { Bind(RecordOf(session_), cvar_, std::move(cell), "float"); }
void CVarWrapper::bindTo(std::shared_ptr<std::string> cell) { Bind(RecordOf(session_), cvar_, std::move(cell), "string"); }

void CVarWrapper::addOnValueChanged(ValueChangedHandler handler) {
    if (!Writable(RecordOf(session_), cvar_, "addOnValueChanged")) {
        return;
    }
    Record(RecordOf(session_), "addOnValueChanged", QuoteWord(cvar_->name));
    // As with bindTo, the record goes to the core beside the handler.
    RecordOf(session_)->core->cvars().addHandler(*cvar_, RecordOf(session_), std::move(handler));
}

// ---- CVarManagerWrapper

CVarManagerWrapper::CVarManagerWrapper(varnex::detail::Session* session) noexcept : session_(session) {}
CVarManagerWrapper::~CVarManagerWrapper() = default;

void CVarManagerWrapper::log(std::string text) {
    if (!Usable(RecordOf(session_), "log")) {
        return;
    }
    // Journaled first, then written to the log under the plug-in's id.
    if (Journaling(RecordOf(session_))) {
        Record(RecordOf(session_), "log", QuoteWord(text));
    }
    RecordOf(session_)->core->output().log(RecordOf(session_)->id, std::move(text));
}

CVarWrapper CVarManagerWrapper::registerCvar(std::string name, std::string defaultValue, std::string description,
                                             bool searchable, bool hasMin, float min, bool hasMax, float max,
                                             bool saveToConfig) {
    // A refused call yields a handle with no setting instead of registering anything.
    if (!Usable(RecordOf(session_), "registerCvar")) {
        return SdkAccess::makeCVar(RecordOf(session_), nullptr);
    }
    PluginRecord* const record = RecordOf(session_);
    if (Journaling(record)) { // the texts are quoted only for the journal: a long one costs nothing else
        Record(record, "registerCvar",
               JournalName(name) + " " + QuoteWord(defaultValue) + " " + QuoteWord(description) + " " + Bool(searchable) + " " +
                   Bool(hasMin) + " " + FormatNumber(min) + " " + Bool(hasMax) + " " + FormatNumber(max) + " " +
                   Bool(saveToConfig));
    }
    // Which names a plug-in may take is the console's rule (it owns the names).
    CVar* cvar = record->core->console().registerPluginSetting(*record, std::move(name), std::move(defaultValue),
                                                               std::move(description), searchable, hasMin, min, hasMax,
                                                               max, saveToConfig);
    // If cvar comes back null, the returned handle reads as null.
    return SdkAccess::makeCVar(record, cvar);
}

CVarWrapper CVarManagerWrapper::getCvar(std::string name) { return FindCvar<std::string>(RecordOf(session_), name); }

CVarWrapper CVarManagerWrapper::getCvar(const char* name) {
    // A null C string is stopped here, before FindCvar would look it up or quote it. The journal
    // line and the error appear only for a usable call, and a null handle comes back either way.
    if (name == nullptr) [[unlikely]] {
        PluginRecord* const record = RecordOf(session_);
        if (Usable(record, "getCvar")) {
            Record(record, "getCvar", "null -> null");
            record->core->output().logError(Origin(record, "getCvar") + ": the name is a null pointer");
        }
        return SdkAccess::makeCVar(record, nullptr);
    }
    return FindCvar<const char*>(RecordOf(session_), name);
}

void CVarManagerWrapper::registerNotifier(std::string name, NotifierCallback callback, std::string description,
                                          unsigned char permissions) {
    PluginRecord* const record = RecordOf(session_);
    if (!Usable(record, "registerNotifier")) {
        return;
    }
    // The call is journaled before the callback is checked, so a notifier without a callback still
    // shows up, and is then refused with an error.
    if (Journaling(record)) {
        Record(record, "registerNotifier",
               JournalName(name) + " " + QuoteWord(description) + " " + std::to_string(static_cast<unsigned>(permissions)));
    }
    if (!callback) {
        record->core->output().logError(Origin(record, "registerNotifier") + ": " + QuoteWord(name) + " has no callback");
        return;
    }
    record->core->console().registerPluginCommand(record, std::move(name), std::move(callback), std::move(description),
                                                  permissions);
}

void CVarManagerWrapper::executeCommand(std::string command, bool log) {
    PluginRecord* const record = RecordOf(session_);
    if (!Usable(record, "executeCommand")) {
        return;
    }
    Record(record, "executeCommand", QuoteWord(command) + " " + Bool(log));
    // With log set, the command text goes to the plug-in's log before it runs. It reaches the
    // console tagged with its origin.
    if (log) {
        record->core->output().log(record->id, command);
    }
    record->core->console().execute(command, Origin(record, "executeCommand"));
}

// ---- GameWrapper

GameWrapper::GameWrapper(varnex::detail::Session* session) noexcept : session_(session) {}
GameWrapper::~GameWrapper() = default;

void GameWrapper::HookEvent(std::string eventName, EventCallback callback) {
    if (!Usable(RecordOf(session_), "HookEvent")) {
        return;
    }
    // Journaled even when the callback is empty; an empty callback then subscribes nothing.
    Record(RecordOf(session_), "HookEvent", QuoteWord(eventName));
    if (!callback) {
        return;
    }
    // The subscription carries its owner record, and ownership of it passes to the event registry.
    auto subscription = std::make_unique<varnex::detail::Subscription>();
    subscription->owner = RecordOf(session_);
    subscription->plain = std::move(callback);
    RecordOf(session_)->core->events().subscribe(eventName, std::move(subscription));
}

// Specialized for CarWrapper callers only: withCaller marks that the car member, not plain, holds
// the callback.
template <>
void GameWrapper::HookEventWithCaller<CarWrapper>(std::string eventName, CallerEventCallback<CarWrapper> callback) {
    if (!Usable(RecordOf(session_), "HookEventWithCaller")) {
        return;
    }
    Record(RecordOf(session_), "HookEventWithCaller", QuoteWord(eventName) + " CarWrapper");
    if (!callback) {
        return;
    }
    auto subscription = std::make_unique<varnex::detail::Subscription>();
    subscription->owner = RecordOf(session_);
    subscription->withCaller = true;
    subscription->car = std::move(callback);
    RecordOf(session_)->core->events().subscribe(eventName, std::move(subscription));
}

void GameWrapper::UnhookEvent(std::string eventName) {
    if (!Usable(RecordOf(session_), "UnhookEvent")) {
        return;
    }
    Record(RecordOf(session_), "UnhookEvent", QuoteWord(eventName));
    RecordOf(session_)->core->events().unsubscribe(eventName, RecordOf(session_));
}

void GameWrapper::SetTimeout(TimeoutCallback callback, float seconds) {
    if (!Usable(RecordOf(session_), "SetTimeout")) {
        return;
    }
    if (Journaling(RecordOf(session_))) {
        Record(RecordOf(session_), "SetTimeout", FormatNumber(seconds));
    }
    if (!callback) {
        return;
    }
    HostCore& core = *RecordOf(session_)->core;
    // NaN and negative delays mean "next frame"; an infinite one never falls due.
    const double delay = std::isnan(seconds) || seconds < 0.0f ? 0.0 : static_cast<double>(seconds);
    // Both times come from the same game clock. Example: now 10.0 and 0.05 seconds give a due time
    // of 10.05. NaN or -1 give a due time of 10.0, which the scheduler still holds back to the
    // next frame because the action was scheduled during this one.
    core.scheduler().schedule(core.game().now(), core.game().now() + delay, RecordOf(session_), std::move(callback));
}

void GameWrapper::LogToChatbox(std::string text, std::string sender) {
    if (!Usable(RecordOf(session_), "LogToChatbox")) {
        return;
    }
    if (Journaling(RecordOf(session_))) {
        Record(RecordOf(session_), "LogToChatbox", QuoteWord(text) + " " + QuoteWord(sender));
    }
    // output().chat takes the sender before the text, the reverse of this call's order.
    RecordOf(session_)->core->output().chat(RecordOf(session_)->id, std::move(sender), std::move(text));
}

bool GameWrapper::IsInFreeplay() {
    if (!Usable(RecordOf(session_), "IsInFreeplay")) {
        return false;
    }
    // event() is empty outside a game; freeplay needs a game whose kind is Freeplay.
    const auto& game = RecordOf(session_)->core->game().event();
    const bool freeplay = game && game->kind == varnex::GameKind::Freeplay;
    if (Journaling(RecordOf(session_))) {
        RecordAnswer(RecordOf(session_), "IsInFreeplay", freeplay);
    }
    return freeplay;
}

bool GameWrapper::IsInGame() {
    if (!Usable(RecordOf(session_), "IsInGame")) {
        return false;
    }
    const bool inGame = RecordOf(session_)->core->game().event().has_value();
    if (Journaling(RecordOf(session_))) {
        Record(RecordOf(session_), "IsInGame", std::string("-> ") + Bool(inGame));
    }
    return inGame;
}

ServerWrapper GameWrapper::GetGameEventAsServer() {
    if (!Usable(RecordOf(session_), "GetGameEventAsServer")) {
        return SdkAccess::makeServer(RecordOf(session_), 0);
    }
    const auto& game = RecordOf(session_)->core->game().event();
    // No game gives serial 0, which makes the returned handle null from the start.
    const unsigned long long serial = game ? game->serial : 0;
    if (Journaling(RecordOf(session_))) {
        RecordGameEvent(RecordOf(session_), serial);
    }
    return SdkAccess::makeServer(RecordOf(session_), serial);
}

// ---- ServerWrapper

ServerWrapper::ServerWrapper(varnex::detail::Session* session, unsigned long long gameSerial) noexcept
    : session_(session), gameSerial_(gameSerial) {}
// Copies carry the same session and game serial, so they turn null together.
ServerWrapper::ServerWrapper(const ServerWrapper& other) = default;
ServerWrapper& ServerWrapper::operator=(const ServerWrapper& other) = default;
ServerWrapper::~ServerWrapper() = default;

// A server handle stays tied to the game whose serial it took. When that game ends or another
// replaces it, the serials differ and the handle reads as null. Example: serial 5 against a
// current game with serial 6 gives true.
bool ServerWrapper::IsNull() const {
    const PluginRecord* const record = RecordOf(session_);
    // There is no liveness test here, and a call from another thread reads as null.
    if (gameSerial_ == 0 || record == nullptr || !OnGameThread(record, "ServerWrapper::IsNull")) {
        return true;
    }
    const auto& game = record->core->game().event();
    return !game || game->serial != gameSerial_;
}

float ServerWrapper::GetSecondsElapsed() const {
    if (!Usable(RecordOf(session_), "GetSecondsElapsed")) {
        return 0.0f;
    }
    // A handle to an ended game reads 0 seconds rather than the current game's time.
    const float seconds = IsNull() ? 0.0f : RecordOf(session_)->core->game().gameSeconds();
    if (Journaling(RecordOf(session_))) {
        RecordSeconds(RecordOf(session_), seconds);
    }
    return seconds;
}

// ---- CarWrapper

CarWrapper::CarWrapper(varnex::detail::Session* session, int index, unsigned long long gameSerial) noexcept
    : session_(session), index_(index), gameSerial_(gameSerial) {}
CarWrapper::CarWrapper(const CarWrapper& other) = default;
CarWrapper& CarWrapper::operator=(const CarWrapper& other) = default;
CarWrapper::~CarWrapper() = default;

bool CarWrapper::IsNull() const {
    const PluginRecord* const record = RecordOf(session_);
    // A negative index, a missing record or a call from another thread reads as null before the
    // game is looked at.
    if (gameSerial_ == 0 || record == nullptr || index_ < 0 || !OnGameThread(record, "CarWrapper::IsNull")) {
        return true;
    }
    const auto& game = record->core->game().event();
    // Each car's handles carry that car's own number (see detail::Car::serial): once the car
    // left, a car that takes its index later does not answer to them.
    const auto index = static_cast<std::size_t>(index_);
    // The index is checked against the car count before the car is read.
    return !game || index >= game->cars.size() || game->cars[index].serial != gameSerial_;
}

// -1 whenever IsNull holds; the car's index otherwise.
int CarWrapper::GetIndex() const { return IsNull() ? -1 : index_; }
