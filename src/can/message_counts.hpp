#pragma once

// Frames counted per message (bus, identifier) in one open-addressing table:
// counting a frame costs one hash and mostly one probe into a flat array,
// however many distinct messages there are. Entries are visited in no
// particular order; adding a message may move the others.

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <iterator>
#include <utility>
#include <vector>

#include "can/bus_message.hpp"

namespace narvo {

class MessageCounts {
public:
    using Entry = std::pair<BusMessage, std::uint64_t>;

private:
    struct Slot {
        Entry entry;
        bool used = false;
    };

public:

    template <bool Const>
    class Iterator {
    public:
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        using reference = std::conditional_t<Const, const Entry&, Entry&>;
        using pointer = std::conditional_t<Const, const Entry*, Entry*>;

        Iterator() = default;
        Iterator(const MessageCounts* table, std::size_t slot) : table_(table), slot_(slot) { skip_free(); }
        reference operator*() const { return const_cast<MessageCounts*>(table_)->slots_[slot_].entry; }
        pointer operator->() const { return &**this; }
        Iterator& operator++() {
            ++slot_;
            skip_free();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        [[nodiscard]] std::size_t slot() const noexcept { return slot_; }
        template <bool OtherConst>
        friend bool operator==(const Iterator& a, const Iterator<OtherConst>& b) {
            return a.slot() == b.slot();
        }

    private:
        void skip_free() {
            while (slot_ < table_->slots_.size() && !table_->slots_[slot_].used) ++slot_;
        }
        const MessageCounts* table_ = nullptr;
        std::size_t slot_ = 0;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    MessageCounts() = default;
    MessageCounts(std::initializer_list<Entry> entries);

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    // The count of a message, added at 0 when it is new.
    std::uint64_t& operator[](const BusMessage& key);
    [[nodiscard]] const_iterator find(const BusMessage& key) const;
    [[nodiscard]] bool contains(const BusMessage& key) const { return find(key) != end(); }
    // Makes room for `messages` messages without growing again.
    void reserve(std::size_t messages);
    void clear() noexcept;
    // Removes every entry for which `remove(entry)` holds.
    template <typename Predicate>
    void erase_if(Predicate remove) {
        MessageCounts kept;
        kept.reserve(size_);
        for (const Entry& entry : *this) {
            if (!remove(entry)) kept[entry.first] = entry.second;
        }
        *this = std::move(kept);
    }

    [[nodiscard]] iterator begin() { return {this, 0}; }
    [[nodiscard]] iterator end() { return {this, slots_.size()}; }
    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, slots_.size()}; }

    // The same messages with the same counts.
    friend bool operator==(const MessageCounts& a, const MessageCounts& b);

private:
    // The slot of `key`, or the free slot where it would go; the table is never full.
    [[nodiscard]] std::size_t slot_of(const BusMessage& key) const noexcept;
    void grow_to(std::size_t slots);

    std::vector<Slot> slots_;  // a power of two of them, at most half used
    std::size_t size_ = 0;
};

}  // namespace narvo
