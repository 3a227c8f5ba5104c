#include "can/message_counts.hpp"

#include <bit>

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

std::size_t MessageCounts::slot_of(const BusMessage& key) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(mixed_hash(key)) & mask;
    while (slots_[slot].used && slots_[slot].entry.first != key) slot = (slot + 1) & mask;
    return slot;
}

void MessageCounts::grow_to(std::size_t slots) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots));
    for (Slot& slot : old) {
        if (slot.used) slots_[slot_of(slot.entry.first)] = slot;
    }
}

std::uint64_t& MessageCounts::operator[](const BusMessage& key) {
    if (slots_.empty()) slots_.resize(kFirstSlots);
    std::size_t slot = slot_of(key);
    if (slots_[slot].used) return slots_[slot].entry.second;
    if ((size_ + 1) * 2 > slots_.size()) {
        grow_to(slots_.size() * 2);
        slot = slot_of(key);
    }
    slots_[slot] = Slot{Entry{key, 0}, true};
    ++size_;
    return slots_[slot].entry.second;
}

MessageCounts::const_iterator MessageCounts::find(const BusMessage& key) const {
    if (slots_.empty()) return end();
    const std::size_t slot = slot_of(key);
    return slots_[slot].used ? const_iterator(this, slot) : end();
}

void MessageCounts::reserve(std::size_t messages) {
    const std::size_t wanted = std::bit_ceil(std::max(kFirstSlots, messages * 2));
    if (wanted > slots_.size()) grow_to(wanted);
}

void MessageCounts::clear() noexcept {
    slots_.clear();
    size_ = 0;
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
