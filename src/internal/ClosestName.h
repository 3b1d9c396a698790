// SPDX-License-Identifier: MIT
// The nearest of a set of names to a word that matched none: what "did you mean" offers (the
// console's and the loader's, and the command line's). Internal to libvarnex and the program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnex {

// Edits (insert, delete, replace, swap of two neighbours) that turn `a` into `b`, or more than
// `limit` when it is further than that.
inline std::size_t EditDistance(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (gap > limit) {
        return limit + 1;
    }
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

// How many slips a word of this length may hold and still be taken for a name: a typo of a
// short name is a different short name; longer names allow more.
inline std::size_t SlipsAllowed(std::string_view word) { return std::clamp<std::size_t>(word.size() / 5, 1, 3); }

// Collects candidates and keeps the closest to `word` within SlipsAllowed (ties go to the
// smaller name, so the answer does not depend on the order of the candidates). With
// `ignoreCase`, letters of either case count as the same; with `prefixIsOneSlip`, a name that
// begins with the whole word counts as one slip away (a word cut short).
class ClosestName {
public:
    explicit ClosestName(std::string_view word, bool ignoreCase = false, bool prefixIsOneSlip = false)
        : word_(Fold(word, ignoreCase)), ignoreCase_(ignoreCase), prefixIsOneSlip_(prefixIsOneSlip),
          limit_(SlipsAllowed(word)) {}

    void consider(const std::string& candidate) {
        const std::string folded = Fold(candidate, ignoreCase_);
        std::size_t distance = EditDistance(word_, folded, limit_);
        if (prefixIsOneSlip_ && distance > 1 && !word_.empty() && folded.compare(0, word_.size(), word_) == 0) {
            distance = 1;
        }
        if (distance < bestDistance_ || (distance == bestDistance_ && !best_.empty() && candidate < best_)) {
            if (distance <= limit_) {
                best_ = candidate;
                bestDistance_ = distance;
            }
        }
    }
    // The closest name, empty when none was close enough.
    const std::string& best() const { return best_; }

private:
    static std::string Fold(std::string_view text, bool ignoreCase) {
        std::string folded(text);
        if (ignoreCase) {
            for (char& c : folded) {
                if (c >= 'A' && c <= 'Z') {
                    c = static_cast<char>(c - 'A' + 'a');
                }
            }
        }
        return folded;
    }

    std::string word_;
    bool ignoreCase_;
    bool prefixIsOneSlip_;
    std::size_t limit_;
    std::string best_;
    std::size_t bestDistance_ = static_cast<std::size_t>(-1);
};

} // namespace varnex
