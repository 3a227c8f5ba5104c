#include "measure/message_summary.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>
#include <utility>

#include "base/saturating.hpp"
#include "base/thread_start.hpp"
#include "platform/memory_pages.hpp"

namespace narvo {

MessageSummaryKey MessageSummaryKey::of(const CanFrame& frame) {
    return MessageSummaryKey{frame.bus,         frame.id & 0x1FFF'FFFFu, frame.error_kind, frame.error_position,
                             frame.is_extended, frame.is_rx,             frame.is_error,   frame.direction_known};
}

std::size_t MessageSummaryKeyHash::operator()(const MessageSummaryKey& key) const noexcept {
    std::uint64_t word = key.id & 0x1FFF'FFFFu;
    if (key.error_position) word |= std::uint64_t{*key.error_position} << 29;
    word |= std::uint64_t{key.error_kind} << 37;
    word |= std::uint64_t{key.error} << 45;
    word |= std::uint64_t{key.rx} << 46;
    word |= std::uint64_t{key.extended} << 47;
    word |= std::uint64_t{key.bus & 0xFFu} << 48;
    word ^= std::uint64_t{key.direction_known} << 63;
    word *= 0x9E37'79B9'7F4A'7C15ull;
    return static_cast<std::size_t>(word ^ (word >> 29));
}

namespace {

constexpr std::size_t kFirstSlots = 16;
constexpr std::size_t kFirstRows = 16;
constexpr std::uint32_t kFreeSlot = 0;

// The slots of an index of `rows` rows: a power of two, more than twice the rows.
std::size_t slots_for(std::size_t rows) { return std::bit_ceil(std::max(kFirstSlots, rows * 2 + 1)); }

// One period between two frames of a row, ending at `at_us`; the first of equal extremes stays.
void add_period(MessageSummary& row, std::uint64_t period, std::uint64_t at_us) {
    row.period_sum_us = saturating_add(row.period_sum_us, period);
    if (!row.min_period_us || period < *row.min_period_us) {
        row.min_period_us = period;
        row.min_period_at_us = at_us;
    }
    if (!row.max_period_us || period > *row.max_period_us) {
        row.max_period_us = period;
        row.max_period_at_us = at_us;
    }
}

// Appends a row; the rows, when full, double into huge pages where the
// system allows: fresh rows fault in a few times, not once every 4 KiB.
void append_row(std::vector<MessageSummary>& rows, MessageSummary&& row) {
    if (rows.size() == rows.capacity()) platform::reserve_in_huge_pages(rows, std::max(kFirstRows, rows.size() * 2));
    rows.push_back(std::move(row));
}

}  // namespace

MessageSummaryIndex::MessageSummaryIndex(const MessageSummaryIndex& other) : used_(other.used_) {
    platform::reserve_in_huge_pages(slots_, other.slots_.size());
    slots_.assign(other.slots_.begin(), other.slots_.end());
}

MessageSummaryIndex& MessageSummaryIndex::operator=(const MessageSummaryIndex& other) {
    if (this != &other) *this = MessageSummaryIndex(other);
    return *this;
}

void MessageSummaryIndex::reset_slots(std::size_t count) {
    slots_ = {};
    platform::reserve_in_huge_pages(slots_, count);
    slots_.assign(count, kFreeSlot);
}

std::size_t MessageSummaryIndex::slot_of(const MessageSummaryKey& key, std::span<const MessageSummary> rows) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = MessageSummaryKeyHash{}(key) & mask;
    while (slots_[slot] != kFreeSlot && rows[slots_[slot] - 1].key != key) slot = (slot + 1) & mask;
    return slot;
}

std::optional<std::size_t> MessageSummaryIndex::find(const MessageSummaryKey& key, std::span<const MessageSummary> rows) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint32_t found = slots_[slot_of(key, rows)];
    return found == kFreeSlot ? std::nullopt : std::optional<std::size_t>(found - 1);
}

std::pair<std::size_t, bool> MessageSummaryIndex::find_or_add(const MessageSummaryKey& key, std::span<const MessageSummary> rows) {
    if (slots_.empty()) reset_slots(kFirstSlots);
    const std::size_t slot = slot_of(key, rows);
    if (slots_[slot] != kFreeSlot) return {slots_[slot] - 1, false};
    slots_[slot] = static_cast<std::uint32_t>(rows.size() + 1);
    if (++used_ * 2 > slots_.size()) {
        // Grown before the caller appends the row: the new slot is indexed again then.
        std::vector<std::uint32_t> old = std::move(slots_);
        reset_slots(old.size() * 2);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint32_t position : old) {
            if (position == kFreeSlot) continue;
            const MessageSummaryKey& moved = position - 1 < rows.size() ? rows[position - 1].key : key;
            std::size_t at = MessageSummaryKeyHash{}(moved) & mask;
            while (slots_[at] != kFreeSlot) at = (at + 1) & mask;
            slots_[at] = position;
        }
    }
    return {rows.size(), true};
}

void MessageSummaryIndex::prefetch_slot(const MessageSummaryKey& key) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[MessageSummaryKeyHash{}(key) & (slots_.size() - 1)]);
}

void MessageSummaryIndex::prefetch_row(const MessageSummaryKey& key, std::span<const MessageSummary> rows) const noexcept {
    if (slots_.empty()) return;
    const std::uint32_t position = slots_[MessageSummaryKeyHash{}(key) & (slots_.size() - 1)];
    if (position == kFreeSlot || position - 1 >= rows.size()) return;
    // Every cache line of the row: a row spans two or three.
    const char* row = reinterpret_cast<const char*>(&rows[position - 1]);
    for (std::size_t offset = 0; offset < sizeof(MessageSummary); offset += 64) __builtin_prefetch(row + offset);
    __builtin_prefetch(row + sizeof(MessageSummary) - 1);
}

void MessageSummaryIndex::rebuild(std::span<const MessageSummary> rows) {
    clear();
    reserve(rows.size(), rows);
}

void MessageSummaryIndex::reserve(std::size_t row_count, std::span<const MessageSummary> rows) {
    if (slots_for(row_count) <= slots_.size()) return;
    reset_slots(slots_for(row_count));
    used_ = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) slots_[slot_of(rows[i].key, rows)] = static_cast<std::uint32_t>(i + 1);
}

void MessageSummaryIndex::clear() noexcept {
    slots_.clear();
    used_ = 0;
}

bool accumulate_message_summary(const CanFrame& frame, std::vector<MessageSummary>& rows, MessageSummaryIndex& index) {
    const MessageSummaryKey key = MessageSummaryKey::of(frame);
    const auto data = frame.data();
    const auto [position, inserted] = index.find_or_add(key, rows);
    if (inserted) {
        MessageSummary row;
        row.key = key;
        row.first_timestamp_us = frame.timestamp_us;
        row.last_timestamp_us = frame.timestamp_us;
        row.last_data.assign(data);
        append_row(rows, std::move(row));
        return true;
    }
    MessageSummary& row = rows[position];
    const std::uint64_t period =
        frame.timestamp_us >= row.last_timestamp_us ? frame.timestamp_us - row.last_timestamp_us : 0;
    add_period(row, period, frame.timestamp_us);
    row.last_timestamp_us = frame.timestamp_us;
    row.last_data.assign(data);
    row.count = saturating_add(row.count, 1);
    return false;
}

namespace {

// At least this many later rows per thread of a merge.
constexpr std::size_t kMergeRowsPerThread = 65'536;

// Adds the later row of the same message to `row`.
void join_row(MessageSummary& row, const MessageSummary& next) {
    // The period from the row's last frame to the later rows' first, then the later rows' own.
    add_period(row, next.first_timestamp_us >= row.last_timestamp_us ? next.first_timestamp_us - row.last_timestamp_us : 0,
               next.first_timestamp_us);
    row.period_sum_us = saturating_add(row.period_sum_us, next.period_sum_us);
    if (next.min_period_us && *next.min_period_us < *row.min_period_us) {
        row.min_period_us = next.min_period_us;
        row.min_period_at_us = next.min_period_at_us;
    }
    if (next.max_period_us && *next.max_period_us > *row.max_period_us) {
        row.max_period_us = next.max_period_us;
        row.max_period_at_us = next.max_period_at_us;
    }
    row.last_timestamp_us = next.last_timestamp_us;
    row.last_data = next.last_data;
    row.count = saturating_add(row.count, next.count);
}

// Joins the later rows [begin, end) whose message has a row already and
// marks the others new. As frame by frame, the slots and rows of the later
// rows a little ahead are fetched while one is joined.
void join_known_rows(std::span<MessageSummary> rows, const MessageSummaryIndex& index, std::span<const MessageSummary> later,
                     std::size_t begin, std::size_t end, std::span<std::uint8_t> fresh) {
    for (std::size_t at = begin; at < end; ++at) {
        if (at + kSummarySlotAhead < end) index.prefetch_slot(later[at + kSummarySlotAhead].key);
        if (at + kSummaryRowAhead < end) index.prefetch_row(later[at + kSummaryRowAhead].key, rows);
        const auto position = index.find(later[at].key, rows);
        if (position) {
            join_row(rows[*position], later[at]);
        } else {
            fresh[at] = 1;
        }
    }
}

}  // namespace

void merge_message_summary(std::vector<MessageSummary>& rows, MessageSummaryIndex& index, std::vector<MessageSummary>&& later,
                           std::size_t threads) {
    if (rows.empty()) {
        // Nothing to join: the later rows become the rows as they are.
        rows = std::move(later);
        later = {};
        index.rebuild(rows);
        return;
    }
    merge_message_summary(rows, index, std::move(later), MessageSummaryIndex(), threads);
}

void merge_message_summary(std::vector<MessageSummary>& rows, MessageSummaryIndex& index, std::vector<MessageSummary>&& later,
                           MessageSummaryIndex&& later_index, std::size_t threads) {
    if (rows.empty()) {
        // Nothing to join: the later rows and their index are taken over.
        rows = std::move(later);
        later = {};
        index = std::move(later_index);
        return;
    }
    // Each message has one later row, so stretches of the later rows join
    // distinct rows: each stretch is joined on a thread of its own while
    // the rows and the index keep their places. The rows of messages new to
    // the summary follow, in order, as one pass would add them.
    std::vector<std::uint8_t> fresh(later.size(), 0);
    const std::size_t parts = std::clamp<std::size_t>(later.size() / kMergeRowsPerThread, 1, std::max<std::size_t>(threads, 1));
    const std::size_t stretch = (later.size() + parts - 1) / parts;
    const auto join_stretch = [&](std::size_t part) {
        join_known_rows(rows, index, later, part * stretch, std::min(later.size(), (part + 1) * stretch), fresh);
    };
    std::vector<std::thread> helpers;
    for (std::size_t part = 1; part < parts; ++part) {
        auto helper = start_thread("a summary merge helper", [&join_stretch, part] { join_stretch(part); });
        if (helper) {
            helpers.push_back(std::move(*helper));
        } else {
            join_stretch(part);
        }
    }
    join_stretch(0);
    for (std::thread& helper : helpers) helper.join();
    for (std::size_t at = 0; at < later.size(); ++at) {
        if (fresh[at] == 0) continue;
        (void)index.find_or_add(later[at].key, rows);
        append_row(rows, std::move(later[at]));
    }
    later.clear();
}

std::vector<MessageSummary> copy_summary_rows(std::span<const MessageSummary> rows) {
    std::vector<MessageSummary> copy;
    platform::reserve_in_huge_pages(copy, rows.size());
    copy.assign(rows.begin(), rows.end());
    return copy;
}

MessageCounts message_counts_of(std::span<const MessageSummary> rows, MessageCounts room) {
    MessageCounts counts = std::move(room);
    counts.clear();
    counts.reserve(rows.size());
    for (std::size_t at = 0; at < rows.size(); ++at) {
        if (at + kSummarySlotAhead < rows.size()) {
            counts.prefetch({rows[at + kSummarySlotAhead].key.bus, rows[at + kSummarySlotAhead].key.id});
        }
        const MessageSummary& row = rows[at];
        std::uint64_t& count = counts[{row.key.bus, row.key.id}];
        if (!row.key.error) count = saturating_add(count, row.count);
    }
    return counts;
}

}  // namespace narvo
