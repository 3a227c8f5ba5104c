#include "measure/live_series.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dbc/codec.hpp"

namespace narvo {

namespace {

constexpr double kSpanJoinSeconds = 0.000001;

}  // namespace

std::size_t SignalKeyHasher::operator()(const SignalKey& key) const noexcept {
    std::size_t h = std::hash<std::string>{}(key.signal_name);
    h ^= std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.bus)) << 32) |
                                    key.message_id) +
         0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

SignalIndex build_plotted_signal_index(std::span<const SignalKey> plotted, const DbcDatabaseMap& databases) {
    SignalIndex index;
    if (databases.empty()) return index;
    for (const SignalKey& key : plotted) {
        const auto db = databases.find(key.bus);
        if (db == databases.end() || !db->second) continue;
        const Message* message = db->second->message_by_id(key.message_id & kFrameIdMask);
        if (message == nullptr) continue;
        const auto signal = std::find_if(message->signals.begin(), message->signals.end(),
                                         [&](const Signal& s) { return s.name == key.signal_name; });
        if (signal == message->signals.end()) continue;
        auto& refs = index[{static_cast<std::uint32_t>(key.bus), key.message_id}];
        if (std::any_of(refs.begin(), refs.end(), [&](const SignalRef& r) { return r.key == key; })) continue;
        refs.push_back(SignalRef{key, db->second, message, &*signal});
    }
    return index;
}

void extend_live_graph_series(GraphSeriesCache& cache, std::span<const SignalKey> plotted,
                              const DbcDatabaseMap& databases, std::span<const CanFrame> batch,
                              const SignalKeySet& wanted, bool set_frame_count, std::uint64_t frame_count) {
    if (wanted.empty()) return;
    SignalIndex plan = build_plotted_signal_index(plotted, databases);
    for (auto it = plan.begin(); it != plan.end();) {
        auto& refs = it->second;
        std::erase_if(refs, [&](const SignalRef& r) { return !wanted.contains(r.key); });
        it = refs.empty() ? plan.erase(it) : std::next(it);
    }
    if (plan.empty()) return;

    std::uint64_t lo = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t hi = 0;
    SignalKeySet touched;
    for (const CanFrame& frame : batch) {
        lo = std::min(lo, frame.timestamp_us);
        hi = std::max(hi, frame.timestamp_us);
        if (cache.empty()) continue;
        const auto found = plan.find({frame.bus, frame.id});
        if (found == plan.end()) continue;
        const auto payload = frame.data();
        for (const SignalRef& ref : found->second) {
            const auto entry_it = cache.find(ref.key);
            if (entry_it == cache.end()) continue;
            if (!frame_fits_message(ref.message->message_id.value, frame.id, frame.is_extended)) continue;
            if (!ref.database->signal_active(payload, *ref.message, *ref.signal)) continue;
            GraphSeriesCacheEntry& entry = entry_it->second;
            const double phys = decode_signal(payload, *ref.signal);
            if (!std::isinf(phys)) {
                if (entry.points.use_count() > 1) entry.points = std::make_shared<std::vector<GraphPoint>>(*entry.points);
                entry.points->emplace_back(static_cast<double>(frame.timestamp_us) / 1'000'000.0, phys);
            }
            ++entry.generation;
            entry.x_fit_range.reset();
            if (std::isfinite(phys)) {
                if (entry.value_range && std::isfinite(entry.value_range->first) && std::isfinite(entry.value_range->second)) {
                    entry.value_range = std::pair{std::min(entry.value_range->first, phys), std::max(entry.value_range->second, phys)};
                } else {
                    entry.value_range = std::pair{phys, phys};
                }
            }
            touched.insert(ref.key);
        }
    }
    if (lo == std::numeric_limits<std::uint64_t>::max()) return;
    const std::pair<double, double> span{static_cast<double>(lo) / 1'000'000.0, static_cast<double>(hi) / 1'000'000.0};
    for (const SignalKey& key : touched) {
        const auto entry_it = cache.find(key);
        if (entry_it == cache.end()) continue;
        if (set_frame_count) entry_it->second.recorded_frame_count = frame_count;
        merge_covered_range(entry_it->second.covered_spans, span);
    }
}

void merge_covered_range(std::vector<std::pair<double, double>>& spans, std::pair<double, double> span) {
    auto [a, b] = span;
    std::vector<std::pair<double, double>> kept;
    kept.reserve(spans.size() + 1);
    for (const auto& [s, e] : spans) {
        if (a > e + kSpanJoinSeconds || b + kSpanJoinSeconds < s) {
            kept.emplace_back(s, e);
            continue;
        }
        a = std::isnan(a) ? s : std::min(a, s);
        b = std::isnan(b) ? e : std::max(b, e);
    }
    kept.emplace_back(a, b);
    std::sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    spans = std::move(kept);
}

}  // namespace narvo
