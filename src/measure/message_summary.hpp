#pragma once

// The per-message summary: one row per distinct message with its frame
// count, last payload and period statistics, grown one frame at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "can/frame.hpp"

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

struct MessageSummary {
    MessageSummaryKey key;
    std::uint64_t count = 1;
    std::uint64_t first_timestamp_us = 0;
    std::uint64_t last_timestamp_us = 0;
    std::uint64_t period_sum_us = 0;
    std::optional<std::uint64_t> min_period_us;  // absent until the second frame
    std::uint64_t min_period_at_us = 0;
    std::optional<std::uint64_t> max_period_us;
    std::uint64_t max_period_at_us = 0;
    std::vector<std::uint8_t> last_data;
};

using MessageSummaryIndex = std::unordered_map<MessageSummaryKey, std::size_t, MessageSummaryKeyHash>;

// Adds one frame; true when it opened a new row.
bool accumulate_message_summary(const CanFrame& frame, std::vector<MessageSummary>& rows, MessageSummaryIndex& index);

}  // namespace narvo
