#pragma once

// The per-message summary of a stretch of frames summarised on its own (a
// chunk of a parallel load) before it joins the whole summary: the fields of
// a `MessageSummary` row in 96 bytes in place of 168, a payload longer than
// 8 bytes kept in a side table. With hundreds of thousands of messages per
// stretch, the rows are fresh memory whose every page the system clears:
// smaller rows cost less of it.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "measure/message_summary.hpp"

namespace narvo {

struct CompactSummaryRow {
    MessageSummaryKey key;
    std::uint64_t count = 1;
    std::uint64_t last_timestamp_us = 0;
    std::uint64_t period_sum_us = 0;
    // The period extremes hold only once the row has two frames.
    std::uint64_t min_period_us = 0;
    std::uint64_t min_period_at_us = 0;
    std::uint64_t max_period_us = 0;
    std::uint64_t max_period_at_us = 0;
    std::uint64_t first_timestamp_us = 0;
    // The position of the row's long payload in the side table, if it ever had one.
    std::uint32_t long_payload = kNoLongPayload;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> short_payload{};

    static constexpr std::uint32_t kNoLongPayload = UINT32_MAX;
};

class CompactSummary {
public:
    // Room for `rows` rows, in huge pages where the system allows.
    void reserve(std::size_t rows);
    // Adds one frame; true when it opened a new row.
    bool add(const CanFrame& frame);

    [[nodiscard]] std::size_t size() const noexcept { return rows_.size(); }
    [[nodiscard]] const std::vector<CompactSummaryRow>& rows() const noexcept { return rows_; }
    [[nodiscard]] MessageSummaryIndex& index() noexcept { return index_; }
    [[nodiscard]] const MessageSummaryIndex& index() const noexcept { return index_; }
    // Row `position` as a whole summary row.
    [[nodiscard]] MessageSummary expanded(std::size_t position) const;
    // Whether `row` can replace row `position` without a new side-table
    // entry (threads may then replace distinct rows at once).
    [[nodiscard]] bool fits(std::size_t position, const MessageSummary& row) const noexcept;
    // Replaces row `position` by `row` (the same message).
    void replace(std::size_t position, const MessageSummary& row);
    // Appends `row`, a message without a row yet.
    void append(const MessageSummary& row);
    void clear() noexcept;

private:
    [[nodiscard]] std::span<const std::uint8_t> payload(const CompactSummaryRow& row) const noexcept;
    void set_payload(CompactSummaryRow& row, std::span<const std::uint8_t> bytes);
    void push(CompactSummaryRow&& row);

    std::vector<CompactSummaryRow> rows_;
    std::vector<std::array<std::uint8_t, 64>> long_payloads_;
    MessageSummaryIndex index_;
};

}  // namespace narvo
