/*
 * Orders log rows by a list of sort keys and maintains the key list and the column list. Frames
 * and summary rows each have a comparator giving -1, 0 or 1 for one column. The row comparisons
 * walk the keys until one differs, and a descending key flips that result. Frame ties fall back to
 * position, while summary ties rely on a stable sort. A clicked column that stays sorted moves to
 * the front, so it becomes the primary key.
 */
#include "views/log_monitor/sorting.hpp"

#include <algorithm>
#include <string>

namespace narvo {
namespace {

bool contains(const std::vector<LogColumn>& order, LogColumn column) {
    return std::find(order.begin(), order.end(), column) != order.end();
}

// -1, 0 or 1 of a key's column for two frames, ascending.
int compare_frames_by(LogColumn column, const CanFrame& a, const CanFrame& b) {
    const auto three_way = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (column) {
        case LogColumn::Time: return three_way(a.timestamp_us, b.timestamp_us);
        case LogColumn::CH: return three_way(a.bus, b.bus);
        case LogColumn::Dir: return three_way(!a.is_rx, !b.is_rx);  // received first
        case LogColumn::ID: return three_way(a.id, b.id);
        // Equal for any two frames, so such a key would simply pass the decision on to the next
        // one.
        case LogColumn::DLC:
        case LogColumn::Data: return 0;
    }
    return 0;
}

// Tells Min from everything else; compare_periods deals with Avg before it calls this.
std::optional<std::uint64_t> period_of(const MessageSummary& row, DeltaTMode mode) {
    return mode == DeltaTMode::Min ? row.min_period_us : row.max_period_us;
}

// Time of summary rows by the ΔT statistic; rows without it come after.
int compare_periods(const MessageSummary& a, const MessageSummary& b, DeltaTMode mode) {
    // A period lies between two frames, so a row with fewer than two has none to compare.
    const bool has_a = a.count >= 2;
    const bool has_b = b.count >= 2;
    if (!has_a || !has_b) return has_a == has_b ? 0 : (has_a ? -1 : 1);
    if (mode == DeltaTMode::Avg) {
        // Compares the averages sum / (count - 1) by cross-multiplying, which avoids division and
        // its rounding. With sum 300 over 4 frames and sum 250 over 3, it compares 300 * 2 = 600
        // with 250 * 3 = 750, so a (average 100) comes before b (average 125). Both counts are at
        // least 2 here, so the factors are positive and keep the direction; 128 bits keep the
        // products from wrapping.
        const unsigned __int128 left = static_cast<unsigned __int128>(a.period_sum_us) * (b.count - 1);
        const unsigned __int128 right = static_cast<unsigned __int128>(b.period_sum_us) * (a.count - 1);
        return left < right ? -1 : (right < left ? 1 : 0);
    }
    const auto pa = period_of(a, mode).value_or(0);
    const auto pb = period_of(b, mode).value_or(0);
    return pa < pb ? -1 : (pb < pa ? 1 : 0);
}

int compare_summary_by(LogColumn column, const MessageSummary& a, const MessageSummary& b, DeltaTMode mode) {
    const auto three_way = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (column) {
        case LogColumn::Time: return compare_periods(a, b, mode);
        case LogColumn::CH: return three_way(a.key.bus, b.key.bus);
        // Negated as for frames, so received rows come first in ascending order.
        case LogColumn::Dir: return three_way(!a.key.rx, !b.key.rx);
        case LogColumn::ID: return three_way(a.key.id, b.key.id);
        case LogColumn::DLC:
        case LogColumn::Data: return 0;
    }
    return 0;
}

}  // namespace

void complete_log_column_order(std::vector<LogColumn>& order) {
    if (!contains(order, LogColumn::Dir)) {
        const auto ch = std::find(order.begin(), order.end(), LogColumn::CH);
        // The end check is needed because stepping past end() is invalid. For {Time, ID} there is
        // no CH, so Dir goes last, and the loop below then makes it {Time, ID, Dir, CH, DLC,
        // Data}.
        order.insert(ch == order.end() ? order.end() : ch + 1, LogColumn::Dir);
    }
    for (const LogColumn column : {LogColumn::Time, LogColumn::CH, LogColumn::ID, LogColumn::DLC, LogColumn::Data}) {
        if (!contains(order, column)) order.push_back(column);
    }
}

// Excludes the two columns for which both comparators return 0.
bool log_column_sortable(LogColumn column) { return column != LogColumn::DLC && column != LogColumn::Data; }

std::string log_column_label(LogColumn column, bool summary_mode, DeltaTMode mode) {
    switch (column) {
        case LogColumn::Time:
            if (!summary_mode) return "Time";
            return mode == DeltaTMode::Avg ? "ΔT Avg" : (mode == DeltaTMode::Min ? "ΔT Min" : "ΔT Max");
        case LogColumn::CH: return "Bus";
        case LogColumn::Dir: return "Dir";
        case LogColumn::ID: return "Id(h)";
        case LogColumn::DLC: return "Size";
        case LogColumn::Data: return "Data";
    }
    return {};
}

void click_sort_key(std::vector<LogSortKey>& keys, LogColumn column) {
    if (!log_column_sortable(column)) return;
    const auto it = std::find_if(keys.begin(), keys.end(), [&](const LogSortKey& key) { return key.column == column; });
    if (it == keys.end()) {
        keys.insert(keys.begin(), LogSortKey{column, false});
        return;
    }
    // Read before the erase, which invalidates the iterator. Starting from ID ascending, a click
    // on Time gives Time, ID; a click on ID gives ID descending, Time; another click on ID leaves
    // Time alone.
    const bool was_ascending = !it->descending;
    keys.erase(it);
    if (was_ascending) keys.insert(keys.begin(), LogSortKey{column, true});
}

bool compare_frame_rows(std::size_t a, std::size_t b, const LogFrameSource& source, const std::vector<LogSortKey>& keys) {
    const CanFrame& fa = source.at(a);
    const CanFrame& fb = source.at(b);
    for (const LogSortKey& key : keys) {
        const int order = compare_frames_by(key.column, fa, fb);
        if (order != 0) return key.descending ? order > 0 : order < 0;
    }
    // Distinct positions never tie, so the order is total and the unstable std::sort gives one
    // definite result.
    return a < b;
}

void sort_frame_positions(std::vector<std::size_t>& order, const LogFrameSource& source,
                          const std::vector<LogSortKey>& keys) {
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return compare_frame_rows(a, b, source, keys); });
}

bool compare_summary_rows(const MessageSummary& a, const MessageSummary& b, const std::vector<LogSortKey>& keys,
                          DeltaTMode mode) {
    for (const LogSortKey& key : keys) {
        const int order = compare_summary_by(key.column, a, b, mode);
        if (order != 0) return key.descending ? order > 0 : order < 0;
    }
    // Equal rows must compare false both ways, as the sort requires a strict ordering. Their
    // existing order is then kept by the stable sort.
    return false;
}

void sort_log_rows(std::vector<MessageSummary>& rows, MessageSummaryIndex& index, const std::vector<LogSortKey>& keys,
                   DeltaTMode mode) {
    std::stable_sort(rows.begin(), rows.end(), [&](const MessageSummary& a, const MessageSummary& b) {
        return compare_summary_rows(a, b, keys, mode);
    });
    // The rows have moved, so the index is rebuilt to agree with them again before both are used
    // together.
    index.rebuild(rows);
}

bool summary_time_ordered(const std::vector<LogSortKey>& keys) {
    // Only the first key counts: ID followed by Time ascending gives false.
    return keys.empty() || (keys.front().column == LogColumn::Time && !keys.front().descending);
}

}  // namespace narvo
