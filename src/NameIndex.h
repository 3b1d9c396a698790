// An index from names to the objects that hold them, for look-ups on every input tick.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace varnex::detail {

// Whether `size` bytes at `a` and `b` are the same: eight at a time, the last eight overlapping,
// inline. Names are a few dozen bytes, where a call to memcmp costs more than the comparison.
inline bool SameBytes(const char* a, const char* b, std::size_t size) {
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

// Open addressing over one flat array, so that a look-up is a hash of a few loads, one probe
// mostly, and one comparison of the name, with no node to chase. The hash takes the length and
// the first and last eight bytes: names that share a long prefix (a plug-in's settings all begin
// with its own) still differ in their length or their end, and hashing every byte would cost
// more than the comparison that follows anyway. Names that collide are still told apart by that
// comparison; only the number of probes grows.
//
// The index does not own its entries: `T` has a std::string member `name` that must not change,
// and each entry must outlive its place in the index.
template <typename T>
class NameIndex {
public:
    // The entry of that name; null when there is none.
    T* find(std::string_view name) const {
        if (slots_.empty()) {
            return nullptr;
        }
        const std::uint64_t hash = hashOf(name);
        for (std::size_t at = hash >> shift_;; at = (at + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[at];
            if (slot.entry == nullptr) {
                return nullptr;
            }
            if (slot.hash == hash && slot.size == name.size() && SameBytes(slot.data, name.data(), name.size())) {
                return slot.entry;
            }
        }
    }

    // Adds an entry whose name is in no entry yet.
    void insert(T* entry) {
        if ((count_ + 1) * 2 > slots_.size()) {
            grow();
        }
        place(entry);
        ++count_;
    }

    // Builds the index again from `entries` (after one was taken out, which is rare).
    template <typename Range>
    void rebuild(const Range& entries) {
        slots_.assign(slots_.size(), Slot{});
        count_ = 0;
        for (T* entry : entries) {
            insert(entry);
        }
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t size = 0;
        const char* data = nullptr;
        T* entry = nullptr;
    };

    static std::uint64_t hashOf(std::string_view name) {
        const char* data = name.data();
        const std::size_t size = name.size();
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        if (size >= 8) {
            std::memcpy(&first, data, sizeof first);
            std::memcpy(&last, data + size - 8, sizeof last);
        } else {
            std::memcpy(&first, data, size);
        }
        // Fibonacci hashing: the top bits of the product pick the slot.
        return (first ^ std::rotl(last, 29) ^ (static_cast<std::uint64_t>(size) << 56)) * 0x9E3779B97F4A7C15ull;
    }

    void place(T* entry) {
        const std::string_view name = entry->name;
        const std::uint64_t hash = hashOf(name);
        std::size_t at = hash >> shift_;
        while (slots_[at].entry != nullptr) {
            at = (at + 1) & (slots_.size() - 1);
        }
        slots_[at] = Slot{hash, name.size(), name.data(), entry};
    }

    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? kFirstSize : old.size() * 2, Slot{});
        shift_ = 64 - std::countr_zero(slots_.size());
        for (const Slot& slot : old) {
            if (slot.entry != nullptr) {
                place(slot.entry);
            }
        }
    }

    static constexpr std::size_t kFirstSize = 32;

    std::vector<Slot> slots_; // a power of two in size, at most half full
    int shift_ = 64;          // 64 minus the bits of a slot number
    std::size_t count_ = 0;
};

} // namespace varnex::detail
