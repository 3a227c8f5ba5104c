/*
 * Folds frames into one small row per message key, with an index from key to row position.
 * Payloads of up to 8 bytes live in the row, longer ones in a side table the row points into. Rows
 * come in either frame by frame or as whole summary rows, and are expanded back to whole rows on
 * request. Rows are only added at the end, so positions hold until the summary is cleared.
 */
#include "measure/compact_summary.hpp"

#include <algorithm>

#include "base/saturating.hpp"
#include "platform/memory_pages.hpp"

namespace narvo {

// The eight 64-bit fields take 64 bytes and the payload fields 13, which leaves 19 for the key and
// padding; a field that outgrows this stops the build.
static_assert(sizeof(CompactSummaryRow) <= 96);

void CompactSummary::reserve(std::size_t rows) { platform::reserve_in_huge_pages(rows_, rows); }

// The length alone decides where the bytes are: a row may own a side-table entry while its latest
// payload is short.
std::span<const std::uint8_t> CompactSummary::payload(const CompactSummaryRow& row) const noexcept {
    if (row.length <= row.short_payload.size()) return {row.short_payload.data(), row.length};
    return {long_payloads_[row.long_payload].data(), row.length};
}

// An entry, once taken, stays with its row. Payloads of 12, 4 and 20 bytes in turn use the side
// table, the row, then the same side-table entry again. Bytes past 64 are cut off.
void CompactSummary::set_payload(CompactSummaryRow& row, std::span<const std::uint8_t> bytes) {
    row.length = static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), 64));
    if (row.length <= row.short_payload.size()) {
        std::copy_n(bytes.begin(), row.length, row.short_payload.begin());
        return;
    }
    if (row.long_payload == CompactSummaryRow::kNoLongPayload) {
        row.long_payload = static_cast<std::uint32_t>(long_payloads_.size());
        long_payloads_.emplace_back();
    }
    std::copy_n(bytes.begin(), row.length, long_payloads_[row.long_payload].begin());
}

void CompactSummary::push(CompactSummaryRow&& row) {
    // Doubled into huge pages when full: fresh rows fault in a few times, not once every 4 KiB.
    if (rows_.size() == rows_.capacity()) platform::reserve_in_huge_pages(rows_, std::max<std::size_t>(16, rows_.size() * 2));
    rows_.push_back(std::move(row));
}

bool CompactSummary::add(const CanFrame& frame) {
    const MessageSummaryKey key = MessageSummaryKey::of(frame);
    // A new key enters the index before its row exists, so the push below must follow to keep both
    // in step.
    const auto [position, inserted] = index_.find_or_add(key, rows_);
    if (inserted) {
        CompactSummaryRow row;
        row.key = key;
        row.first_timestamp_us = frame.timestamp_us;
        row.last_timestamp_us = frame.timestamp_us;
        set_payload(row, frame.data());
        push(std::move(row));
        return true;
    }
    CompactSummaryRow& row = rows_[position];
    // A timestamp that runs backwards counts as period 0 instead of wrapping. Frames at 100, 300
    // and 250 give periods 200 and 0: sum 200, maximum 200 at 300, minimum 0 at 250.
    const std::uint64_t period = frame.timestamp_us >= row.last_timestamp_us ? frame.timestamp_us - row.last_timestamp_us : 0;
    // As `MessageSummary`: the first of equal extremes stays.
    const bool first_period = row.count == 1;
    row.period_sum_us = saturating_add(row.period_sum_us, period);
    if (first_period || period < row.min_period_us) {
        row.min_period_us = period;
        row.min_period_at_us = frame.timestamp_us;
    }
    if (first_period || period > row.max_period_us) {
        row.max_period_us = period;
        row.max_period_at_us = frame.timestamp_us;
    }
    row.last_timestamp_us = frame.timestamp_us;
    set_payload(row, frame.data());
    row.count = saturating_add(row.count, 1);
    return false;
}

MessageSummary CompactSummary::expanded(std::size_t position) const {
    const CompactSummaryRow& row = rows_[position];
    MessageSummary full;
    full.key = row.key;
    full.count = row.count;
    full.last_timestamp_us = row.last_timestamp_us;
    full.period_sum_us = row.period_sum_us;
    // With a single frame there is no period yet, so the extremes keep the defaults of the whole
    // row.
    if (row.count > 1) {
        full.min_period_us = row.min_period_us;
        full.min_period_at_us = row.min_period_at_us;
        full.max_period_us = row.max_period_us;
        full.max_period_at_us = row.max_period_at_us;
    }
    full.last_data.assign(payload(row));
    full.first_timestamp_us = row.first_timestamp_us;
    return full;
}

// Growing the side table could move it under other threads, hence a long payload fits only where
// the row already owns an entry.
bool CompactSummary::fits(std::size_t position, const MessageSummary& row) const noexcept {
    return row.last_data.size() <= CompactSummaryRow{}.short_payload.size() ||
           rows_[position].long_payload != CompactSummaryRow::kNoLongPayload;
}

void CompactSummary::replace(std::size_t position, const MessageSummary& row) {
    CompactSummaryRow& compact = rows_[position];
    compact.count = row.count;
    compact.last_timestamp_us = row.last_timestamp_us;
    compact.period_sum_us = row.period_sum_us;
    compact.min_period_us = row.min_period_us.value_or(0);
    compact.min_period_at_us = row.min_period_at_us;
    compact.max_period_us = row.max_period_us.value_or(0);
    compact.max_period_at_us = row.max_period_at_us;
    compact.first_timestamp_us = row.first_timestamp_us;
    set_payload(compact, row.last_data.bytes());
}

void CompactSummary::append(const MessageSummary& row) {
    (void)index_.find_or_add(row.key, rows_);
    CompactSummaryRow compact;
    compact.key = row.key;
    push(std::move(compact));
    // The pushed row has just its key; replace fills in the rest and takes a side-table entry if
    // the payload needs one.
    replace(rows_.size() - 1, row);
}

void CompactSummary::clear() noexcept {
    rows_ = {};
    long_payloads_ = {};
    index_.clear();
}

}  // namespace narvo
