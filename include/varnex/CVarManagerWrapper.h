// SPDX-License-Identifier: MIT
// A plug-in's door to the host console: settings, commands and the console log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "varnex/CVarWrapper.h"
#include "varnex/Export.h"

namespace varnex::detail {
// Opaque: the host's record of the plug-in a handle belongs to. The name is kept as the
// handles' binary interface has it; the host calls the record a PluginRecord.
struct Session;
struct SdkAccess;
} // namespace varnex::detail

// Each loaded plug-in gets its own instance (VarnexPlugin::cvars), set by the host before onLoad
// and valid until after onUnload. Everything registered through it belongs to that plug-in: its
// commands and value-changed handlers are dropped when the plug-in is unloaded, while its
// settings and their values stay, so a reload finds them. [game thread]
// Every SDK call, through any handle, must come from the game thread (the one that runs onLoad
// and every callback). A call from another thread is refused: it does nothing, returns an empty
// or null result, is counted, and the host writes an error line naming the plug-in and the call.
class VARNEX_EXPORT CVarManagerWrapper {
public:
    using NotifierCallback = std::function<void(std::vector<std::string> arguments)>;

    CVarManagerWrapper(const CVarManagerWrapper&) = delete;
    CVarManagerWrapper& operator=(const CVarManagerWrapper&) = delete;
    ~CVarManagerWrapper();

    // Writes one line to the console log.
    void log(std::string text);

    // Creates a setting, or returns the existing one of that name. If this plug-in registered it
    // first (in this load or an earlier one), its value is kept, clamped to the new limits, and
    // its default, description and flags become the ones given. If the host or another plug-in
    // owns the name, nothing of the setting changes: the existing setting is returned, with an
    // error line.
    // A value saved in the settings file before the setting existed becomes its starting value.
    //   searchable  listed by `cvarlist` and offered by completion
    //   hasMin/min, hasMax/max  limits every write is clamped to
    //   saveToConfig  written to the settings file
    // A name that is already a console command gives a null handle and an error line; so does a
    // name that is no setting name: empty, longer than 256 bytes, or holding a blank, a quote or ';'.
    CVarWrapper registerCvar(std::string name, std::string defaultValue, std::string description = "",
                             bool searchable = true, bool hasMin = false, float min = 0.0f,
                             bool hasMax = false, float max = 0.0f, bool saveToConfig = true);

    // The setting of that name; a null handle (and an error line) when none is registered.
    CVarWrapper getCvar(std::string name);
#if defined(VARNEX_CSTRING_GETCVAR)
    // The same for a name given as a C string (a literal, say), which is not copied into a
    // std::string first. A null pointer gives a null handle and an error line. [since 0.2.1]
    // Offered only to a plug-in that defines VARNEX_CSTRING_GETCVAR before including this header.
    // Why: a plug-in built against it imports a function that no other host of this SDK has; by
    // default a name is passed as a std::string, as the SDK declares it. libvarnex keeps exporting
    // it, so plug-ins built against 0.2.1 still load.
    CVarWrapper getCvar(const char* name);
#endif

    // Registers a console command. Each run calls the callback with the command line split into
    // words, the command name first. `permissions` is recorded and shown by `cmdlist`; this host
    // never uses it to refuse a command. Registering a name again from the same plug-in replaces
    // the callback; a name taken by a setting or by another plug-in gives an error line instead,
    // as does a name longer than 256 bytes or holding a blank, a quote or ';'.
    void registerNotifier(std::string name, NotifierCallback callback, std::string description,
                          unsigned char permissions);

    // Runs a console line as if typed: "NAME" shows a setting, "NAME VALUE" sets it, "COMMAND
    // ARGS..." runs a command; several statements may be separated by ';'. An unknown name or a
    // bad value writes an error line to the console log and changes nothing. With `log` true the
    // line itself is echoed to the console log first.
    void executeCommand(std::string command, bool log = true);

private:
    friend struct varnex::detail::SdkAccess;
    explicit CVarManagerWrapper(varnex::detail::Session* session) noexcept;

    varnex::detail::Session* session_;
};
