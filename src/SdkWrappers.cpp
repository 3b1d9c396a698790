// The SDK handles a plug-in calls: each call is checked against its session, recorded in the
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
using varnex::HostCore;
using varnex::QuoteWord;
using varnex::detail::CVar;
using varnex::detail::SdkAccess;
using varnex::detail::Session;

namespace {

const char* Bool(bool value) { return value ? "true" : "false"; }

// False when the call must not go on: it comes from another thread than the game thread, or
// the handle's plug-in is unloaded. The thread is checked first, since only the game thread may
// read the session's state. Inlined: it runs on every call a plug-in makes.
bool Usable(const Session* session, const char* operation) {
    if (session == nullptr) {
        return true;
    }
    if (!session->core->onGameThread()) [[unlikely]] {
        return !session->core->refuseForeignThread(session, operation);
    }
    return session->alive || !session->core->refuseStale(session, operation);
}

// For the calls that only read what a handle points at: refused from another thread alone.
bool OnGameThread(const Session* session, const char* operation) {
    return session == nullptr || session->core->onGameThread() || !session->core->refuseForeignThread(session, operation);
}

void Record(const Session* session, const char* operation, std::string arguments) {
    if (session != nullptr && session->core->journaling()) {
        session->core->journal(session, operation, std::move(arguments));
    }
}

bool Journaling(const Session* session) { return session != nullptr && session->core->journaling(); }

std::string Origin(const Session* session, const char* operation) {
    return (session != nullptr ? session->name : std::string("host")) + " " + operation;
}

// The journal texts of the calls a plug-in makes on every input tick, built out of line: the
// journal is mostly off, and keeping its string building apart keeps those calls' own code short.
[[gnu::cold, gnu::noinline]] void RecordRead(const Session* session, const char* operation, const CVar& cvar, int value) {
    Record(session, operation, QuoteWord(cvar.name) + " -> " + std::to_string(value));
}
[[gnu::cold, gnu::noinline]] void RecordRead(const Session* session, const char* operation, const CVar& cvar, float value) {
    Record(session, operation, QuoteWord(cvar.name) + " -> " + FormatNumber(value));
}
[[gnu::cold, gnu::noinline]] void RecordRead(const Session* session, const char* operation, const CVar& cvar, bool value) {
    Record(session, operation, QuoteWord(cvar.name) + " -> " + Bool(value));
}
[[gnu::cold, gnu::noinline]] void RecordAnswer(const Session* session, const char* operation, bool value) {
    Record(session, operation, std::string("-> ") + Bool(value));
}
[[gnu::cold, gnu::noinline]] void RecordGameEvent(const Session* session, unsigned long long serial) {
    Record(session, "GetGameEventAsServer", serial != 0 ? "-> game event " + std::to_string(serial) : "-> null");
}
[[gnu::cold, gnu::noinline]] void RecordSeconds(const Session* session, float seconds) {
    Record(session, "GetSecondsElapsed", "-> " + FormatNumber(seconds));
}
[[gnu::cold, gnu::noinline]] void RecordGetCvar(const Session* session, std::string_view name, bool found) {
    Record(session, "getCvar", QuoteWord(name) + (found ? "" : " -> null"));
}
[[gnu::cold, gnu::noinline]] void ReportNoSetting(const Session* session, std::string_view name) {
    session->core->logError(Origin(session, "getCvar") + ": no setting named " + QuoteWord(name));
}

// getCvar, whichever form the name came in.
template <typename Name>
CVarWrapper FindCvar(Session* session, const Name& name) {
    if (!Usable(session, "getCvar")) {
        return SdkAccess::makeCVar(session, nullptr);
    }
    CVar* cvar = nullptr;
    if constexpr (std::is_same_v<Name, const char*>) {
        cvar = session->core->cvars.findCString(name);
    } else {
        cvar = session->core->cvars.find(name);
    }
    if (Journaling(session)) {
        RecordGetCvar(session, name, cvar != nullptr);
    }
    if (cvar == nullptr) {
        ReportNoSetting(session, name);
    }
    return SdkAccess::makeCVar(session, cvar);
}

} // namespace

// ---- CVarWrapper

CVarWrapper::CVarWrapper(Session* session, CVar* cvar) noexcept : session_(session), cvar_(cvar) {}
CVarWrapper::CVarWrapper(const CVarWrapper& other) = default;
CVarWrapper& CVarWrapper::operator=(const CVarWrapper& other) = default;
CVarWrapper::~CVarWrapper() = default;

bool CVarWrapper::IsNull() const { return cvar_ == nullptr; }

std::string CVarWrapper::getCVarName() const {
    return cvar_ != nullptr && OnGameThread(session_, "getCVarName") ? cvar_->name : std::string();
}

std::string CVarWrapper::getDescription() const {
    return cvar_ != nullptr && OnGameThread(session_, "getDescription") ? cvar_->description : std::string();
}

std::string CVarWrapper::getDefaultValue() const {
    return cvar_ != nullptr && OnGameThread(session_, "getDefaultValue") ? cvar_->defaultValue : std::string();
}

int CVarWrapper::getIntValue() const {
    if (cvar_ == nullptr || !Usable(session_, "getIntValue")) {
        return 0;
    }
    const int value = session_->core->cvars.readInt(*cvar_);
    if (Journaling(session_)) {
        RecordRead(session_, "getIntValue", *cvar_, value);
    }
    return value;
}

float CVarWrapper::getFloatValue() const {
    if (cvar_ == nullptr || !Usable(session_, "getFloatValue")) {
        return 0.0f;
    }
    const float value = session_->core->cvars.readFloat(*cvar_);
    if (Journaling(session_)) {
        RecordRead(session_, "getFloatValue", *cvar_, value);
    }
    return value;
}

bool CVarWrapper::getBoolValue() const {
    if (cvar_ == nullptr || !Usable(session_, "getBoolValue")) {
        return false;
    }
    const bool value = session_->core->cvars.readBool(*cvar_);
    if (Journaling(session_)) {
        RecordRead(session_, "getBoolValue", *cvar_, value);
    }
    return value;
}

std::string CVarWrapper::getStringValue() const {
    if (cvar_ == nullptr || !Usable(session_, "getStringValue")) {
        return {};
    }
    if (Journaling(session_)) {
        Record(session_, "getStringValue", QuoteWord(cvar_->name) + " -> " + QuoteWord(cvar_->text));
    }
    return cvar_->text;
}

namespace {

bool Writable(const Session* session, const CVar* cvar, const char* operation) {
    if (!Usable(session, operation)) {
        return false;
    }
    if (cvar == nullptr) {
        if (session != nullptr) {
            session->core->logError(Origin(session, operation) + ": the handle refers to no setting");
        }
        return false;
    }
    return true;
}

} // namespace

void CVarWrapper::setValue(std::string value) {
    if (!Writable(session_, cvar_, "setValue")) {
        return;
    }
    Record(session_, "setValue", QuoteWord(cvar_->name) + " string " + QuoteWord(value));
    session_->core->cvars.setFromText(*cvar_, value, Origin(session_, "setValue"));
}

void CVarWrapper::setValue(int value) {
    if (!Writable(session_, cvar_, "setValue")) {
        return;
    }
    if (Journaling(session_)) {
        Record(session_, "setValue", QuoteWord(cvar_->name) + " int " + std::to_string(value));
    }
    session_->core->cvars.setNumber(*cvar_, static_cast<double>(value), false);
}

void CVarWrapper::setValue(float value) {
    if (!Writable(session_, cvar_, "setValue")) {
        return;
    }
    if (Journaling(session_)) {
        Record(session_, "setValue", QuoteWord(cvar_->name) + " float " + FormatNumber(value));
    }
    session_->core->cvars.setNumber(*cvar_, static_cast<double>(value), true);
}

namespace {

template <typename T>
void Bind(Session* session, CVar* cvar, std::shared_ptr<T> cell, const char* type) {
    if (!Writable(session, cvar, "bindTo")) {
        return;
    }
    Record(session, "bindTo", QuoteWord(cvar->name) + " " + type);
    session->core->cvars.bind(*cvar, session, CVar::Cell(std::move(cell)));
}

} // namespace

void CVarWrapper::bindTo(std::shared_ptr<bool> cell) { Bind(session_, cvar_, std::move(cell), "bool"); }
void CVarWrapper::bindTo(std::shared_ptr<int> cell) { Bind(session_, cvar_, std::move(cell), "int"); }
void CVarWrapper::bindTo(std::shared_ptr<float> cell) { Bind(session_, cvar_, std::move(cell), "float"); }
void CVarWrapper::bindTo(std::shared_ptr<std::string> cell) { Bind(session_, cvar_, std::move(cell), "string"); }

void CVarWrapper::addOnValueChanged(ValueChangedHandler handler) {
    if (!Writable(session_, cvar_, "addOnValueChanged")) {
        return;
    }
    Record(session_, "addOnValueChanged", QuoteWord(cvar_->name));
    session_->core->cvars.addHandler(*cvar_, session_, std::move(handler));
}

// ---- CVarManagerWrapper

CVarManagerWrapper::CVarManagerWrapper(Session* session) noexcept : session_(session) {}
CVarManagerWrapper::~CVarManagerWrapper() = default;

void CVarManagerWrapper::log(std::string text) {
    if (!Usable(session_, "log")) {
        return;
    }
    if (Journaling(session_)) {
        Record(session_, "log", QuoteWord(text));
    }
    session_->core->log(session_->id, std::move(text));
}

CVarWrapper CVarManagerWrapper::registerCvar(std::string name, std::string defaultValue, std::string description,
                                             bool searchable, bool hasMin, float min, bool hasMax, float max,
                                             bool saveToConfig) {
    if (!Usable(session_, "registerCvar")) {
        return SdkAccess::makeCVar(session_, nullptr);
    }
    HostCore& core = *session_->core;
    Record(session_, "registerCvar",
           QuoteWord(name) + " " + QuoteWord(defaultValue) + " " + QuoteWord(description) + " " + Bool(searchable) + " " +
               Bool(hasMin) + " " + FormatNumber(min) + " " + Bool(hasMax) + " " + FormatNumber(max) + " " +
               Bool(saveToConfig));
    if (name.empty() || name.find_first_of(" \t\r\n\";") != std::string::npos) {
        core.logError(Origin(session_, "registerCvar") + ": " + QuoteWord(name) + " is no setting name (one word, no quotes or ';')");
        return SdkAccess::makeCVar(session_, nullptr);
    }
    if (core.findCommand(name) != nullptr) {
        core.logError(Origin(session_, "registerCvar") + ": " + QuoteWord(name) + " is already a console command");
        return SdkAccess::makeCVar(session_, nullptr);
    }
    if (CVar* existing = core.cvars.find(name); existing != nullptr &&
        (existing->owner == varnex::kHostId || core.nameOf(existing->owner) != session_->name)) {
        // A setting belongs to whoever registered it first (a plug-in by its name, so that its
        // own settings are its again after a reload). Why: a plug-in that redefines another's
        // setting would take away its limits for good, and it would be saved under that flag.
        ++session_->takenNames;
        core.logError(Origin(session_, "registerCvar") + ": " + QuoteWord(name) + " belongs to " +
                      (existing->owner == varnex::kHostId ? std::string("the host") : core.nameOf(existing->owner)) +
                      "; its default, limits, description and flags stay as they are");
        return SdkAccess::makeCVar(session_, existing);
    }
    bool created = false;
    CVar& cvar = core.cvars.registerCVar(session_, name, std::move(defaultValue), std::move(description), searchable,
                                         hasMin, min, hasMax, max, saveToConfig, &created);
    if (created && session_->loading) {
        session_->createdSettings.push_back(name);
    }
    return SdkAccess::makeCVar(session_, &cvar);
}

CVarWrapper CVarManagerWrapper::getCvar(std::string name) { return FindCvar<std::string>(session_, name); }

CVarWrapper CVarManagerWrapper::getCvar(const char* name) {
    if (name == nullptr) [[unlikely]] {
        if (Usable(session_, "getCvar")) {
            Record(session_, "getCvar", "null -> null");
            session_->core->logError(Origin(session_, "getCvar") + ": the name is a null pointer");
        }
        return SdkAccess::makeCVar(session_, nullptr);
    }
    return FindCvar<const char*>(session_, name);
}

void CVarManagerWrapper::registerNotifier(std::string name, NotifierCallback callback, std::string description,
                                          unsigned char permissions) {
    if (!Usable(session_, "registerNotifier")) {
        return;
    }
    Record(session_, "registerNotifier",
           QuoteWord(name) + " " + QuoteWord(description) + " " + std::to_string(static_cast<unsigned>(permissions)));
    if (!callback) {
        session_->core->logError(Origin(session_, "registerNotifier") + ": " + QuoteWord(name) + " has no callback");
        return;
    }
    session_->core->registerPluginCommand(session_, std::move(name), std::move(callback), std::move(description), permissions);
}

void CVarManagerWrapper::executeCommand(std::string command, bool log) {
    if (!Usable(session_, "executeCommand")) {
        return;
    }
    Record(session_, "executeCommand", QuoteWord(command) + " " + Bool(log));
    if (log) {
        session_->core->log(session_->id, command);
    }
    session_->core->execute(command, Origin(session_, "executeCommand"));
}

// ---- GameWrapper

GameWrapper::GameWrapper(Session* session) noexcept : session_(session) {}
GameWrapper::~GameWrapper() = default;

void GameWrapper::HookEvent(std::string eventName, EventCallback callback) {
    if (!Usable(session_, "HookEvent")) {
        return;
    }
    Record(session_, "HookEvent", QuoteWord(eventName));
    if (!callback) {
        return;
    }
    auto subscription = std::make_unique<varnex::detail::Subscription>();
    subscription->owner = session_;
    subscription->plain = std::move(callback);
    session_->core->events.subscribe(eventName, std::move(subscription));
}

template <>
void GameWrapper::HookEventWithCaller<CarWrapper>(std::string eventName, CallerEventCallback<CarWrapper> callback) {
    if (!Usable(session_, "HookEventWithCaller")) {
        return;
    }
    Record(session_, "HookEventWithCaller", QuoteWord(eventName) + " CarWrapper");
    if (!callback) {
        return;
    }
    auto subscription = std::make_unique<varnex::detail::Subscription>();
    subscription->owner = session_;
    subscription->withCaller = true;
    subscription->car = std::move(callback);
    session_->core->events.subscribe(eventName, std::move(subscription));
}

void GameWrapper::UnhookEvent(std::string eventName) {
    if (!Usable(session_, "UnhookEvent")) {
        return;
    }
    Record(session_, "UnhookEvent", QuoteWord(eventName));
    session_->core->events.unsubscribe(eventName, session_);
}

void GameWrapper::SetTimeout(TimeoutCallback callback, float seconds) {
    if (!Usable(session_, "SetTimeout")) {
        return;
    }
    if (Journaling(session_)) {
        Record(session_, "SetTimeout", FormatNumber(seconds));
    }
    if (!callback) {
        return;
    }
    HostCore& core = *session_->core;
    // NaN and negative delays mean "next frame"; an infinite one never falls due.
    const double delay = std::isnan(seconds) || seconds < 0.0f ? 0.0 : static_cast<double>(seconds);
    core.scheduler.schedule(core.now(), core.now() + delay, session_, std::move(callback));
}

void GameWrapper::LogToChatbox(std::string text, std::string sender) {
    if (!Usable(session_, "LogToChatbox")) {
        return;
    }
    if (Journaling(session_)) {
        Record(session_, "LogToChatbox", QuoteWord(text) + " " + QuoteWord(sender));
    }
    session_->core->chat(session_->id, std::move(sender), std::move(text));
}

bool GameWrapper::IsInFreeplay() {
    if (!Usable(session_, "IsInFreeplay")) {
        return false;
    }
    const auto& game = session_->core->game();
    const bool freeplay = game && game->kind == varnex::GameKind::Freeplay;
    if (Journaling(session_)) {
        RecordAnswer(session_, "IsInFreeplay", freeplay);
    }
    return freeplay;
}

bool GameWrapper::IsInGame() {
    if (!Usable(session_, "IsInGame")) {
        return false;
    }
    const bool inGame = session_->core->game().has_value();
    if (Journaling(session_)) {
        Record(session_, "IsInGame", std::string("-> ") + Bool(inGame));
    }
    return inGame;
}

ServerWrapper GameWrapper::GetGameEventAsServer() {
    if (!Usable(session_, "GetGameEventAsServer")) {
        return SdkAccess::makeServer(session_, 0);
    }
    const auto& game = session_->core->game();
    const unsigned long long serial = game ? game->serial : 0;
    if (Journaling(session_)) {
        RecordGameEvent(session_, serial);
    }
    return SdkAccess::makeServer(session_, serial);
}

// ---- ServerWrapper

ServerWrapper::ServerWrapper(Session* session, unsigned long long gameSerial) noexcept
    : session_(session), gameSerial_(gameSerial) {}
ServerWrapper::ServerWrapper(const ServerWrapper& other) = default;
ServerWrapper& ServerWrapper::operator=(const ServerWrapper& other) = default;
ServerWrapper::~ServerWrapper() = default;

bool ServerWrapper::IsNull() const {
    if (gameSerial_ == 0 || session_ == nullptr || !OnGameThread(session_, "ServerWrapper::IsNull")) {
        return true;
    }
    const auto& game = session_->core->game();
    return !game || game->serial != gameSerial_;
}

float ServerWrapper::GetSecondsElapsed() const {
    if (!Usable(session_, "GetSecondsElapsed")) {
        return 0.0f;
    }
    const float seconds = IsNull() ? 0.0f : session_->core->gameSeconds();
    if (Journaling(session_)) {
        RecordSeconds(session_, seconds);
    }
    return seconds;
}

// ---- CarWrapper

CarWrapper::CarWrapper(Session* session, int index, unsigned long long gameSerial) noexcept
    : session_(session), index_(index), gameSerial_(gameSerial) {}
CarWrapper::CarWrapper(const CarWrapper& other) = default;
CarWrapper& CarWrapper::operator=(const CarWrapper& other) = default;
CarWrapper::~CarWrapper() = default;

bool CarWrapper::IsNull() const {
    if (gameSerial_ == 0 || session_ == nullptr || index_ < 0 || !OnGameThread(session_, "CarWrapper::IsNull")) {
        return true;
    }
    const auto& game = session_->core->game();
    return !game || game->serial != gameSerial_ || static_cast<std::size_t>(index_) >= game->cars.size();
}

int CarWrapper::GetIndex() const { return IsNull() ? -1 : index_; }
