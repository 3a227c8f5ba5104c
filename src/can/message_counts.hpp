#pragma once

// Frames counted per message (bus, identifier): the entries in the order
// their messages first came, found through one open-addressing index of
// 4-byte slots. Counting a frame costs one hash, mostly one probe and the
// entry itself, however many distinct messages there are; traffic that
// cycles through its messages visits the entries in the order they lie.

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "can/bus_message.hpp"

namespace narvo {

class MessageCounts {
public:
    using Entry = std::pair<BusMessage, std::uint64_t>;
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    MessageCounts() = default;
    MessageCounts(std::initializer_list<Entry> entries);
    // A copy's arrays are fresh memory taken in huge pages where the system allows.
    MessageCounts(const MessageCounts& other);
    MessageCounts& operator=(const MessageCounts& other);
    MessageCounts(MessageCounts&&) noexcept = default;
    MessageCounts& operator=(MessageCounts&&) noexcept = default;

    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    // The count of a message, added at 0 when it is new.
    std::uint64_t& operator[](const BusMessage& key);
    [[nodiscard]] const_iterator find(const BusMessage& key) const;
    [[nodiscard]] bool contains(const BusMessage& key) const { return find(key) != end(); }
    // Brings the index slot where `key` is looked for first towards the
    // cache, ahead of a lookup: lookups a few apart then overlap their waits.
    void prefetch(const BusMessage& key) const noexcept;
    // Makes room for `messages` messages without growing again.
    void reserve(std::size_t messages);
    // As `reserve`, with the room backed by memory now: filling it later
    // stops on no page fault. For a thread with time to spare before the filling.
    void reserve_backed(std::size_t messages);
    // Becomes a copy of `other`, in this one's arrays where they have room.
    void copy_from(const MessageCounts& other);
    void clear() noexcept;
    // Removes every entry for which `remove(entry)` holds; the others keep their order.
    template <typename Predicate>
    void erase_if(Predicate remove) {
        if (std::erase_if(entries_, remove) != 0) rebuild_index(index_.size());
    }

    [[nodiscard]] iterator begin() noexcept { return entries_.begin(); }
    [[nodiscard]] iterator end() noexcept { return entries_.end(); }
    [[nodiscard]] const_iterator begin() const noexcept { return entries_.begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return entries_.end(); }

    // The same messages with the same counts, in any order.
    friend bool operator==(const MessageCounts& a, const MessageCounts& b);

private:
    static constexpr std::uint32_t kFreeSlot = 0;

    // The index slot of `key`, or the free slot where it would go.
    [[nodiscard]] std::size_t slot_of(const BusMessage& key) const noexcept;
    void rebuild_index(std::size_t slots);

    std::vector<Entry> entries_;
    // A power of two of slots, at most half of them used: free, or 1 + the entry's position.
    std::vector<std::uint32_t> index_;
};

}  // namespace narvo
