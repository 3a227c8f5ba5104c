#include "measure/message_summary.hpp"

#include "base/saturating.hpp"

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

bool accumulate_message_summary(const CanFrame& frame, std::vector<MessageSummary>& rows, MessageSummaryIndex& index) {
    const MessageSummaryKey key = MessageSummaryKey::of(frame);
    const auto data = frame.data();
    const auto [it, inserted] = index.try_emplace(key, rows.size());
    if (inserted) {
        MessageSummary row;
        row.key = key;
        row.first_timestamp_us = frame.timestamp_us;
        row.last_timestamp_us = frame.timestamp_us;
        row.last_data.assign(data.begin(), data.end());
        rows.push_back(std::move(row));
        return true;
    }
    MessageSummary& row = rows[it->second];
    const std::uint64_t period =
        frame.timestamp_us >= row.last_timestamp_us ? frame.timestamp_us - row.last_timestamp_us : 0;
    row.period_sum_us = saturating_add(row.period_sum_us, period);
    if (!row.min_period_us || period < *row.min_period_us) {
        row.min_period_us = period;
        row.min_period_at_us = frame.timestamp_us;
    }
    if (!row.max_period_us || period > *row.max_period_us) {
        row.max_period_us = period;
        row.max_period_at_us = frame.timestamp_us;
    }
    row.last_timestamp_us = frame.timestamp_us;
    row.last_data.assign(data.begin(), data.end());
    row.count = saturating_add(row.count, 1);
    return false;
}

}  // namespace narvo
