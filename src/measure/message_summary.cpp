#include "measure/message_summary.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>
#include <utility>

#include "base/saturating.hpp"
#include "base/thread_start.hpp"
#include "measure/compact_summary.hpp"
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

constexpr std::size_t kFirstRows = 16;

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

void MessageSummaryIndex::place(std::uint32_t position, const MessageSummaryKey& key) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = MessageSummaryKeyHash{}(key) & mask;
    while (slots_[at] != kFreeSlot) at = (at + 1) & mask;
    slots_[at] = position;
}

void MessageSummaryIndex::prefetch_slot(const MessageSummaryKey& key) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[MessageSummaryKeyHash{}(key) & (slots_.size() - 1)]);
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

// What a merge joins into: whole rows, or the compact rows of a stretch.
struct WholeRows {
    std::vector<MessageSummary>& rows;
    MessageSummaryIndex& index;

    [[nodiscard]] const std::vector<MessageSummary>& list() const { return rows; }
    // False when the row must be joined by `join_alone` instead (never here).
    bool join(std::size_t position, const MessageSummary& next) {
        join_row(rows[position], next);
        return true;
    }
    void join_alone(std::size_t position, const MessageSummary& next) { join_row(rows[position], next); }
    void append(MessageSummary&& row) {
        (void)index.find_or_add(row.key, rows);
        append_row(rows, std::move(row));
    }
};

struct CompactRows {
    CompactSummary& table;
    MessageSummaryIndex& index;

    [[nodiscard]] const std::vector<CompactSummaryRow>& list() const { return table.rows(); }
    // A join that needs a new side-table entry waits for `join_alone`: the threads of a merge never grow it.
    bool join(std::size_t position, const MessageSummary& next) {
        if (!table.fits(position, next)) return false;
        join_alone(position, next);
        return true;
    }
    void join_alone(std::size_t position, const MessageSummary& next) {
        MessageSummary row = table.expanded(position);
        join_row(row, next);
        table.replace(position, row);
    }
    void append(MessageSummary&& row) { table.append(row); }
};

// What a merge joins: whole rows, or the compact rows of a stretch, each read as a whole row.
struct LaterWholeRows {
    const std::vector<MessageSummary>& rows;
    [[nodiscard]] std::size_t size() const { return rows.size(); }
    [[nodiscard]] const MessageSummaryKey& key(std::size_t at) const { return rows[at].key; }
    [[nodiscard]] const MessageSummary& row(std::size_t at) const { return rows[at]; }
};

struct LaterCompactRows {
    const CompactSummary& table;
    [[nodiscard]] std::size_t size() const { return table.size(); }
    [[nodiscard]] const MessageSummaryKey& key(std::size_t at) const { return table.rows()[at].key; }
    [[nodiscard]] MessageSummary row(std::size_t at) const { return table.expanded(at); }
};

// How a later row is settled once the stretches are joined.
enum class LaterRow : std::uint8_t { joined, fresh, join_alone };

// Joins the later rows [begin, end) whose message has a row already and
// marks the others. As frame by frame, the slots and rows of the later rows
// a little ahead are fetched while one is joined.
template <typename Target, typename Later>
void join_known_rows(Target& target, const Later& later, std::size_t begin, std::size_t end, std::span<LaterRow> settle) {
    const auto& rows = target.list();
    for (std::size_t at = begin; at < end; ++at) {
        if (at + kSummarySlotAhead < end) target.index.prefetch_slot(later.key(at + kSummarySlotAhead));
        if (at + kSummaryRowAhead < end) target.index.prefetch_row(later.key(at + kSummaryRowAhead), rows);
        const auto position = target.index.find(later.key(at), rows);
        if (!position) {
            settle[at] = LaterRow::fresh;
        } else if (!target.join(*position, later.row(at))) {
            settle[at] = LaterRow::join_alone;
        }
    }
}

// Each message has one later row, so stretches of the later rows join
// distinct rows: each stretch is joined on a thread of its own while the
// rows and the index keep their places. The rows of messages new to the
// summary follow, in order, as one pass would add them.
template <typename Target, typename Later>
void merge_rows(Target target, const Later& later, std::size_t threads) {
    std::vector<LaterRow> settle(later.size(), LaterRow::joined);
    const std::size_t parts = std::clamp<std::size_t>(later.size() / kMergeRowsPerThread, 1, std::max<std::size_t>(threads, 1));
    const std::size_t stretch = (later.size() + parts - 1) / parts;
    const auto join_stretch = [&](std::size_t part) {
        join_known_rows(target, later, part * stretch, std::min(later.size(), (part + 1) * stretch), settle);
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
        if (settle[at] == LaterRow::fresh) {
            target.append(MessageSummary(later.row(at)));
        } else if (settle[at] == LaterRow::join_alone) {
            target.join_alone(*target.index.find(later.key(at), target.list()), later.row(at));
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
    merge_rows(WholeRows{rows, index}, LaterWholeRows{later}, threads);
    later.clear();
}

void merge_message_summary(std::vector<MessageSummary>& rows, MessageSummaryIndex& index, CompactSummary&& later,
                           std::size_t threads) {
    merge_rows(WholeRows{rows, index}, LaterCompactRows{later}, threads);
    later.clear();
}

void merge_message_summary(CompactSummary& rows, CompactSummary&& later, std::size_t threads) {
    if (rows.size() == 0) {
        rows = std::move(later);
        later.clear();
        return;
    }
    merge_rows(CompactRows{rows, rows.index()}, LaterCompactRows{later}, threads);
    later.clear();
}

std::vector<MessageSummary> copy_summary_rows(std::span<const MessageSummary> rows) {
    std::vector<MessageSummary> copy;
    platform::reserve_in_huge_pages(copy, rows.size());
    copy.assign(rows.begin(), rows.end());
    return copy;
}

MessageCounts message_counts_of(std::span<const MessageSummary> rows) {
    MessageCounts counts;
    counts.reserve(rows.size());
    for (const MessageSummary& row : rows) {
        std::uint64_t& count = counts[{row.key.bus, row.key.id}];
        if (!row.key.error) count = saturating_add(count, row.count);
    }
    return counts;
}

}  // namespace narvo
