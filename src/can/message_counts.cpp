#include "can/message_counts.hpp"

#include <algorithm>
#include <bit>

#include "platform/memory_pages.hpp"

namespace narvo {

namespace {

constexpr std::size_t kFirstSlots = 16;

// Mixes both halves of the key into every bit (the finaliser of splitmix64).
std::uint64_t mixed_hash(const BusMessage& key) noexcept {
    std::uint64_t x = (static_cast<std::uint64_t>(key.first) << 32) | key.second;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return x;
}

}  // namespace

MessageCounts::MessageCounts(std::initializer_list<Entry> entries) {
    reserve(entries.size());
    for (const Entry& entry : entries) (*this)[entry.first] = entry.second;
}

MessageCounts::MessageCounts(const MessageCounts& other) { copy_from(other); }

MessageCounts& MessageCounts::operator=(const MessageCounts& other) {
    if (this != &other) *this = MessageCounts(other);
    return *this;
}

std::size_t MessageCounts::slot_of(const BusMessage& key) const noexcept {
    const std::size_t mask = index_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(mixed_hash(key)) & mask;
    while (index_[slot] != kFreeSlot && entries_[index_[slot] - 1].first != key) slot = (slot + 1) & mask;
    return slot;
}

void MessageCounts::rebuild_index(std::size_t slots) {
    if (index_.capacity() < std::max(slots, kFirstSlots)) {
        index_ = {};
        platform::reserve_in_huge_pages(index_, std::max(slots, kFirstSlots));
    }
    index_.assign(std::max(slots, kFirstSlots), kFreeSlot);
    for (std::size_t i = 0; i < entries_.size(); ++i) index_[slot_of(entries_[i].first)] = static_cast<std::uint32_t>(i + 1);
}

std::uint64_t& MessageCounts::operator[](const BusMessage& key) {
    if (index_.empty()) index_.assign(kFirstSlots, kFreeSlot);
    const std::size_t slot = slot_of(key);
    if (index_[slot] != kFreeSlot) return entries_[index_[slot] - 1].second;
    entries_.emplace_back(key, 0);
    if (entries_.size() * 2 > index_.size()) {
        rebuild_index(index_.size() * 2);
    } else {
        index_[slot] = static_cast<std::uint32_t>(entries_.size());
    }
    return entries_.back().second;
}

void MessageCounts::prefetch(const BusMessage& key) const noexcept {
    if (!index_.empty()) __builtin_prefetch(&index_[static_cast<std::size_t>(mixed_hash(key)) & (index_.size() - 1)]);
}

MessageCounts::const_iterator MessageCounts::find(const BusMessage& key) const {
    if (index_.empty()) return end();
    const std::size_t slot = slot_of(key);
    return index_[slot] == kFreeSlot ? end() : entries_.begin() + (index_[slot] - 1);
}

void MessageCounts::reserve(std::size_t messages) {
    platform::reserve_in_huge_pages(entries_, messages);
    const std::size_t wanted = std::bit_ceil(std::max(kFirstSlots, messages * 2));
    if (wanted > index_.size()) rebuild_index(wanted);
}

void MessageCounts::reserve_backed(std::size_t messages) {
    reserve(messages);
    platform::fault_in_pages(entries_.data(), entries_.capacity() * sizeof(Entry));
}

void MessageCounts::copy_from(const MessageCounts& other) {
    if (this == &other) return;
    if (entries_.capacity() < other.entries_.size()) {
        entries_ = {};
        platform::reserve_in_huge_pages(entries_, other.entries_.size());
    }
    entries_.assign(other.entries_.begin(), other.entries_.end());
    if (index_.capacity() < other.index_.size()) {
        index_ = {};
        platform::reserve_in_huge_pages(index_, other.index_.size());
    }
    index_.assign(other.index_.begin(), other.index_.end());
}

void MessageCounts::clear() noexcept {
    entries_.clear();
    index_.clear();
}

bool operator==(const MessageCounts& a, const MessageCounts& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, count] : a) {
        const auto theirs = b.find(key);
        if (theirs == b.end() || theirs->second != count) return false;
    }
    return true;
}

}  // namespace narvo
