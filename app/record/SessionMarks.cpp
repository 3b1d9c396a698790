// SPDX-License-Identifier: MIT
// The bounded list of marks behind the plot.
#include "SessionMarks.h"

namespace varnex::app {

void SessionMarks::add(double time, std::string kind, std::string text) {
    const std::int64_t index = count_++;
    if (index % stride_ != 0) {
        return;
    }
    if (kept_.capacity() < capacity_) {
        // The whole bound at once: the list then never moves nor grows, however long the run.
        kept_.reserve(capacity_);
    }
    if (kept_.size() >= capacity_) {
        // Thinned in place, so that no second list is made.
        for (std::size_t i = 2; i < kept_.size(); i += 2) {
            kept_[i / 2] = std::move(kept_[i]);
        }
        kept_.resize((kept_.size() + 1) / 2);
        stride_ *= 2;
        if (index % stride_ != 0) {
            return;
        }
    }
    if (text.size() > kMaxText) {
        std::size_t cut = kMaxText;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) {
            --cut; // not inside a UTF-8 sequence
        }
        text.resize(cut);
        text += "...";
    }
    kept_.push_back(SessionMark{time, std::move(kind), std::move(text)});
}

} // namespace varnex::app
