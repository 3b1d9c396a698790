// SPDX-License-Identifier: MIT
// The listener registrations as programs built against the first embedding API call them: they
// returned nothing, and a listener stayed for the life of the host. The same names now return a
// Subscription, which changes how they are called, so the old calls keep their own entry points
// under the version node VARNEX_HOST_1 (the new ones are VARNEX_HOST_1.1 and the default for
// new programs). Each takes the host and the listener as the old member function did: `this`
// first, then the std::function by invisible reference, which the caller destroys.
#include <functional>
#include <utility>

#include "varnex/Export.h"
#include "varnex/host/Host.h"

#define VARNEX_OLD_ENTRY(entry, mangled) __asm__(".symver " #entry ", " #mangled "@VARNEX_HOST_1")

extern "C" {

VARNEX_EXPORT void varnex_host1_onConsoleLine(varnex::Host* host, std::function<void(const varnex::LogLine&)>* listener) {
    host->onConsoleLine(std::move(*listener)).detach();
}
VARNEX_EXPORT void varnex_host1_onChatLine(varnex::Host* host, std::function<void(const varnex::ChatLine&)>* listener) {
    host->onChatLine(std::move(*listener)).detach();
}
VARNEX_EXPORT void varnex_host1_onJournalEntry(varnex::Host* host,
                                               std::function<void(const varnex::JournalEntry&)>* listener) {
    host->onJournalEntry(std::move(*listener)).detach();
}
VARNEX_EXPORT void varnex_host1_onFrame(varnex::Host* host, std::function<void(const varnex::FrameInfo&)>* listener) {
    host->onFrame(std::move(*listener)).detach();
}

} // extern "C"

VARNEX_OLD_ENTRY(varnex_host1_onConsoleLine, _ZN6varnex4Host13onConsoleLineESt8functionIFvRKNS_7LogLineEEE);
VARNEX_OLD_ENTRY(varnex_host1_onChatLine, _ZN6varnex4Host10onChatLineESt8functionIFvRKNS_8ChatLineEEE);
VARNEX_OLD_ENTRY(varnex_host1_onJournalEntry, _ZN6varnex4Host14onJournalEntryESt8functionIFvRKNS_12JournalEntryEEE);
VARNEX_OLD_ENTRY(varnex_host1_onFrame, _ZN6varnex4Host7onFrameESt8functionIFvRKNS_9FrameInfoEEE);
