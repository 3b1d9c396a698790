// SPDX-License-Identifier: MIT
// A handle to one console variable (a setting).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "varnex/Export.h"

namespace varnex::detail {
// Opaque: the host's record of the plug-in a handle belongs to. The name is kept as the
// handles' binary interface has it; the host calls the record a PluginRecord.
struct Session;
class CVar;
struct SdkAccess;
} // namespace varnex::detail

// Obtained from CVarManagerWrapper::registerCvar or getCvar, or passed to a value-changed
// handler. A copy is a second handle to the same setting; settings are never removed while the
// host runs, so a handle stays usable for as long as the plug-in that obtained it is loaded.
// A handle for a name that is not registered is null: reads give 0, false or "" and writes are
// ignored (the host logs an error line). [game thread]
//
// How values work in this host:
// - A setting whose default is a number holds a number; one whose default is a range text
//   "(lo, hi)" holds a range or a number; any other setting holds free text.
// - Every write is clamped to the limits given at registration; a write the setting cannot take
//   (text that is not a number, a reversed range, NaN or infinity) logs an error and changes
//   nothing.
// - getIntValue rounds to the nearest integer (halves away from zero), so a float written with
//   setValue(float) reads back as that float rounded. getBoolValue is getIntValue() != 0.
// - A range setting draws anew on every typed read: an integer uniformly from lo..hi inclusive,
//   a float uniformly from lo..hi, from the host's one generator (seeded, so runs repeat).
// - A write that changes the value first stores it in every bound cell, then calls the
//   value-changed handlers in the order they were added. A write that leaves the value as it
//   was calls nothing.
class VARNEX_EXPORT CVarWrapper {
public:
    using ValueChangedHandler = std::function<void(std::string oldValue, CVarWrapper cvar)>;

    CVarWrapper(const CVarWrapper& other);
    CVarWrapper& operator=(const CVarWrapper& other);
    ~CVarWrapper();

    bool IsNull() const;
    std::string getCVarName() const;
    std::string getDescription() const;
    std::string getDefaultValue() const;

    int getIntValue() const;
    float getFloatValue() const;
    bool getBoolValue() const;
    // The value as stored: a number in its shortest form, "(lo, hi)", or the text.
    std::string getStringValue() const;

    void setValue(std::string value);
    void setValue(int value);
    void setValue(float value);

    // The host keeps a share of the cell and writes the setting's value into it now and after
    // every change, until the plug-in that bound it is unloaded. A range setting writes a fresh
    // draw. The plug-in only reads the cell.
    void bindTo(std::shared_ptr<bool> cell);
    void bindTo(std::shared_ptr<int> cell);
    void bindTo(std::shared_ptr<float> cell);
    void bindTo(std::shared_ptr<std::string> cell);

    // Called after each change with the previous value text and a handle to this setting. The
    // host owns the handler from now on and drops it when the plug-in is unloaded.
    void addOnValueChanged(ValueChangedHandler handler);

private:
    friend struct varnex::detail::SdkAccess;
    CVarWrapper(varnex::detail::Session* session, varnex::detail::CVar* cvar) noexcept;

    varnex::detail::Session* session_;
    varnex::detail::CVar* cvar_;
};
