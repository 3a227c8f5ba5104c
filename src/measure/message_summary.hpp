#pragma once

// The per-message summary: one row per distinct message with its frame
// count, last payload and period statistics, grown one frame at a time.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "can/frame.hpp"
#include "can/message_counts.hpp"

namespace narvo {

struct MessageSummaryKey {
    BusNumber bus = 0;
    std::uint32_t id = 0;
    std::uint8_t error_kind = 0;
    std::optional<std::uint8_t> error_position;
    bool extended = false;
    bool rx = true;
    bool error = false;
    bool direction_known = false;

    static MessageSummaryKey of(const CanFrame& frame);
    friend bool operator==(const MessageSummaryKey&, const MessageSummaryKey&) = default;
};

struct MessageSummaryKeyHash {
    std::size_t operator()(const MessageSummaryKey& key) const noexcept;
};

// A message's last payload: up to eight bytes held inside its row, a longer
// one (at most 64 bytes) in a block of its own, which the row keeps for
// every later payload of the message, short or long. A row of a classic
// frame then takes no allocation and 96 bytes in all, and one whose lengths
// vary takes a single one.
class SummaryPayload {
public:
    static constexpr std::size_t kMostBytes = 64;

    SummaryPayload() noexcept = default;
    SummaryPayload(const SummaryPayload& other) { assign(other.bytes()); }
    SummaryPayload(SummaryPayload&& other) noexcept
        : store_(other.store_), length_(std::exchange(other.length_, 0)), apart_(std::exchange(other.apart_, false)) {}
    SummaryPayload& operator=(const SummaryPayload& other) {
        if (this != &other) assign(other.bytes());
        return *this;
    }
    SummaryPayload& operator=(SummaryPayload&& other) noexcept {
        if (this != &other) {
            release();
            store_ = other.store_;
            length_ = std::exchange(other.length_, 0);
            apart_ = std::exchange(other.apart_, false);
        }
        return *this;
    }
    ~SummaryPayload() { release(); }

    // Keeps at most 64 bytes.
    void assign(std::span<const std::uint8_t> bytes) {
        const auto length = static_cast<std::uint8_t>(std::min(bytes.size(), kMostBytes));
        if (length > kInlineBytes && !apart_) {
            store_.apart = new std::uint8_t[kMostBytes];
            apart_ = true;
        }
        // Moved rather than copied: the bytes may be this payload's own.
        if (length != 0) std::memmove(data(), bytes.data(), length);
        length_ = length;
    }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept {
        return {apart_ ? store_.apart : store_.inline_bytes.data(), length_};
    }
    operator std::span<const std::uint8_t>() const noexcept { return bytes(); }
    [[nodiscard]] std::size_t size() const noexcept { return length_; }
    [[nodiscard]] bool empty() const noexcept { return length_ == 0; }
    [[nodiscard]] std::uint8_t operator[](std::size_t index) const noexcept { return bytes()[index]; }
    friend bool operator==(const SummaryPayload& a, const SummaryPayload& b) noexcept {
        return std::ranges::equal(a.bytes(), b.bytes());
    }

private:
    static constexpr std::size_t kInlineBytes = 8;
    [[nodiscard]] std::uint8_t* data() noexcept { return apart_ ? store_.apart : store_.inline_bytes.data(); }
    void release() noexcept {
        if (apart_) delete[] store_.apart;
        apart_ = false;
        length_ = 0;
    }

    union Store {
        std::array<std::uint8_t, kInlineBytes> inline_bytes{};
        std::uint8_t* apart;
    } store_;
    std::uint8_t length_ = 0;
    bool apart_ = false;  // `store_` points to a block of 64 bytes
};

// A period in microseconds, or none, in eight bytes: the largest value
// stands for none, and a period of that length is kept one microsecond shorter.
class OptionalPeriodUs {
public:
    constexpr OptionalPeriodUs() noexcept = default;
    constexpr OptionalPeriodUs(std::nullopt_t /*none*/) noexcept {}
    constexpr OptionalPeriodUs(std::uint64_t us) noexcept : value_(us == kNone ? kNone - 1 : us) {}
    constexpr OptionalPeriodUs(std::optional<std::uint64_t> us) noexcept : OptionalPeriodUs() {
        if (us) *this = OptionalPeriodUs(*us);
    }

    [[nodiscard]] constexpr bool has_value() const noexcept { return value_ != kNone; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    [[nodiscard]] constexpr std::uint64_t operator*() const noexcept { return value_; }
    [[nodiscard]] constexpr std::uint64_t value_or(std::uint64_t fallback) const noexcept {
        return has_value() ? value_ : fallback;
    }
    constexpr operator std::optional<std::uint64_t>() const noexcept {
        return has_value() ? std::optional<std::uint64_t>(value_) : std::nullopt;
    }
    friend constexpr bool operator==(OptionalPeriodUs, OptionalPeriodUs) noexcept = default;

private:
    static constexpr std::uint64_t kNone = UINT64_MAX;
    std::uint64_t value_ = kNone;
};

// The fields each frame reads or writes come first: a classic frame's update
// stays within the row's first 72 bytes.
struct MessageSummary {
    MessageSummaryKey key;
    std::uint64_t count = 1;
    std::uint64_t last_timestamp_us = 0;
    std::uint64_t period_sum_us = 0;
    OptionalPeriodUs min_period_us;  // none until the second frame
    OptionalPeriodUs max_period_us;
    SummaryPayload last_data;
    std::uint64_t min_period_at_us = 0;
    std::uint64_t max_period_at_us = 0;
    std::uint64_t first_timestamp_us = 0;

    friend bool operator==(const MessageSummary&, const MessageSummary&) = default;
};

// Where each key's row lies among the rows: an open-addressing index of
// 4-byte slots (free, or 1 + the row's position) whose keys are read from the
// rows themselves. Finding a row costs one hash, mostly one probe and the row,
// however many rows there are.
class MessageSummaryIndex {
public:
    MessageSummaryIndex() = default;
    // A copy's slots are fresh memory taken in huge pages where the system allows.
    MessageSummaryIndex(const MessageSummaryIndex& other);
    MessageSummaryIndex& operator=(const MessageSummaryIndex& other);
    MessageSummaryIndex(MessageSummaryIndex&&) noexcept = default;
    MessageSummaryIndex& operator=(MessageSummaryIndex&&) noexcept = default;

    // The row of `key`, or none.
    [[nodiscard]] std::optional<std::size_t> find(const MessageSummaryKey& key, std::span<const MessageSummary> rows) const;
    // The row of `key`; when there is none, `rows.size()` is taken as its
    // position and true returned: the caller appends the row.
    std::pair<std::size_t, bool> find_or_add(const MessageSummaryKey& key, std::span<const MessageSummary> rows);
    // Bring the key's slot, and once the slot is near, its row towards the
    // cache ahead of a `find_or_add`: frames a few apart overlap their waits.
    void prefetch_slot(const MessageSummaryKey& key) const noexcept;
    void prefetch_row(const MessageSummaryKey& key, std::span<const MessageSummary> rows) const noexcept;
    // Indexes `rows` afresh (after they were reordered).
    void rebuild(std::span<const MessageSummary> rows);
    // Makes room for `row_count` rows in all, `rows` being those indexed so
    // far: the index then does not grow (and read every row again) before
    // it holds that many.
    void reserve(std::size_t row_count, std::span<const MessageSummary> rows);
    void clear() noexcept;

private:
    // `count` free slots (a power of two), in place of those there were.
    void reset_slots(std::size_t count);
    [[nodiscard]] std::size_t slot_of(const MessageSummaryKey& key, std::span<const MessageSummary> rows) const noexcept;

    std::vector<std::uint32_t> slots_;  // a power of two, at most half of them used
    std::size_t used_ = 0;
};

// Adds one frame; true when it opened a new row.
bool accumulate_message_summary(const CanFrame& frame, std::vector<MessageSummary>& rows, MessageSummaryIndex& index);

// How far ahead of the frame (or merged row) at hand its key's slot and row are fetched.
inline constexpr std::size_t kSummarySlotAhead = 16;
inline constexpr std::size_t kSummaryRowAhead = 8;

// Below this many rows the rows and their slots stay in the cache, and
// fetching them ahead would cost each frame three more hashes for nothing.
inline constexpr std::size_t kSummaryPrefetchRows = 2048;

// Called before `frames[position]` is summarised: fetches the slots and rows
// of the frames a little ahead, so that with many distinct messages (rows
// seldom in the cache) the waits of frames a few apart overlap.
inline void prefetch_summary_rows(std::span<const CanFrame> frames, std::size_t position, const MessageSummaryIndex& index,
                                  std::span<const MessageSummary> rows) noexcept {
    if (rows.size() < kSummaryPrefetchRows) return;
    if (position + kSummarySlotAhead < frames.size()) {
        index.prefetch_slot(MessageSummaryKey::of(frames[position + kSummarySlotAhead]));
    }
    if (position + kSummaryRowAhead < frames.size()) {
        index.prefetch_row(MessageSummaryKey::of(frames[position + kSummaryRowAhead]), rows);
    }
}

// A copy of the rows, its fresh memory taken in huge pages where the system
// allows (hundreds of thousands of rows otherwise fault in page by page).
std::vector<MessageSummary> copy_summary_rows(std::span<const MessageSummary> rows);

// The frames of each (bus, identifier) the rows hold, error frames not
// counted (a message met in error frames only counts 0), in the order the
// rows first met them. `room`'s arrays hold them where they are large enough.
MessageCounts message_counts_of(std::span<const MessageSummary> rows, MessageCounts room = {});

// Adds the rows of the frames that follow those of `rows` (`later`, summarised
// on their own): the result is what adding those frames one by one gives.
// Many later rows are joined on up to `threads` threads.
void merge_message_summary(std::vector<MessageSummary>& rows, MessageSummaryIndex& index, std::vector<MessageSummary>&& later,
                           std::size_t threads = 1);
// As above, with the index of the later rows: when `rows` is empty, the
// later rows and their index are taken over as they are.
void merge_message_summary(std::vector<MessageSummary>& rows, MessageSummaryIndex& index, std::vector<MessageSummary>&& later,
                           MessageSummaryIndex&& later_index, std::size_t threads);

}  // namespace narvo
