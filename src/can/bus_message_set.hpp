#pragma once

// The distinct messages (bus, identifier) met: the keys of a `MessageCounts`,
// in the order they first came. Finding or adding one costs one hash and
// mostly one probe; a set of hundreds of thousands of messages is a few flat
// arrays, not a node per message.

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "can/message_counts.hpp"

namespace narvo {

class BusMessageSet {
public:
    // Walks the keys of the entries.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = BusMessage;
        using difference_type = std::ptrdiff_t;
        using pointer = const BusMessage*;
        using reference = const BusMessage&;

        const_iterator() = default;
        explicit const_iterator(MessageCounts::const_iterator at) : at_(at) {}
        reference operator*() const { return at_->first; }
        pointer operator->() const { return &at_->first; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        MessageCounts::const_iterator at_{};
    };

    BusMessageSet() = default;
    BusMessageSet(std::initializer_list<BusMessage> messages);
    // The messages `counts` holds, whatever their counts.
    explicit BusMessageSet(MessageCounts counts) : messages_(std::move(counts)) {}
    // The same, copied into the arrays of `room` where they have room.
    BusMessageSet(const MessageCounts& counts, MessageCounts room) : messages_(std::move(room)) { messages_.copy_from(counts); }

    // Adds `message`; true when it was not there yet.
    std::pair<const_iterator, bool> insert(const BusMessage& message);
    template <typename Iterator>
    void insert(Iterator first, Iterator last) {
        for (; first != last; ++first) (void)insert(*first);
    }
    [[nodiscard]] bool contains(const BusMessage& message) const { return messages_.contains(message); }
    [[nodiscard]] std::size_t size() const noexcept { return messages_.size(); }
    [[nodiscard]] bool empty() const noexcept { return messages_.empty(); }
    void reserve(std::size_t messages) { messages_.reserve(messages); }
    void clear() noexcept { messages_.clear(); }

    [[nodiscard]] const_iterator begin() const noexcept { return const_iterator(messages_.begin()); }
    [[nodiscard]] const_iterator end() const noexcept { return const_iterator(messages_.end()); }

    // The same messages, in any order.
    friend bool operator==(const BusMessageSet& a, const BusMessageSet& b);

private:
    // Only the keys and their index serve; the counts mean nothing here.
    MessageCounts messages_;
};

}  // namespace narvo
