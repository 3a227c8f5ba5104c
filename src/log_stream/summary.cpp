/*
 * Runs the loader that turns a list of Source Logs into counts and time ranges. Each batch is
 * placed on the shared timeline first and then counted twice, into the row of its source and into
 * the overall summary, so both use the same times. Progress and warnings go out through the sender
 * during the read, and Done or Failed closes it. A lost receiver is noticed after a batch and ends
 * the work without a failure.
 */
#include "log_stream/summary.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "log_stream/source_reader.hpp"

namespace narvo {

namespace {

void widen(std::optional<std::uint64_t>& first, std::optional<std::uint64_t>& last, std::uint64_t time) {
    if (!first || time < *first) first = time;
    if (!last || time > *last) last = time;
}

void count(std::uint64_t& counter) { counter = saturating_add(counter, 1); }

template <typename Totals>
void add_frame(Totals& totals, const CanFrame& frame) {
    count(totals.total_frames);
    widen(totals.first_time_us, totals.last_time_us, frame.timestamp_us);
    // Error frames count in the total and widen the time range, but stay out of the bus and
    // message statistics, so total_frames is the sum of playable and error frames until a counter
    // saturates.
    if (frame.is_error) {
        count(totals.error_frames);
        return;
    }
    count(totals.playable_frames);
    totals.bus_stats[frame.bus].add(frame);
    totals.message_stats[MessageKey{frame.bus, frame.id}].add(frame);
}

// The loader's body; a failure is its text.
std::optional<std::string> summarise(const Sender<SourceSummaryMessage>& sender, const std::vector<std::string>& paths,
                                     SourceLogsSummary& summary) {
    SummaryProgress progress(sender, paths.size());
    SourceTimeline timeline;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        SourceLogSummaryRow row;
        row.path = paths[index];
        timeline.begin_source();
        bool listening = true;
        SourceReadHooks hooks;
        hooks.on_batch = [&](std::vector<CanFrame>& batch) {
            timeline.place(batch);
            for (const CanFrame& frame : batch) {
                row.add(frame);
                summary.add(frame);
            }
            listening = sender.is_connected();
            return listening;
        };
        hooks.on_bytes = [&](std::uint64_t done, std::uint64_t total) { progress.report(index, done, total); };
        hooks.on_chunk = [&](std::size_t chunk, std::size_t chunks) { progress.report_chunk(index, chunk, chunks); };
        auto read = read_source_log(paths[index], hooks);
        if (!read) return read.error();
        // An abandoned read returns the same empty result as a finished one; the caller tells them
        // apart by asking the sender again before it sends Done.
        if (!listening) return std::nullopt;
        for (auto& warning : read->warnings) {
            (void)sender.send(summary_message::Warning{fmt::format("{}: {}", paths[index], warning)});
        }
        summary.sources.push_back(std::move(row));
    }
    return std::nullopt;
}

}  // namespace

std::string source_logs_ready_line(const SourceLogsSummary& summary) {
    return fmt::format("Source Logs ready: {} playable frame(s).", summary.playable_frames);
}

void SourceTrafficStats::add(const CanFrame& frame) {
    count(frame_count);
    widen(first_time_us, last_time_us, frame.timestamp_us);
    if (frame.is_rx) {
        count(rx_count);
        widen(first_rx_time_us, last_rx_time_us, frame.timestamp_us);
    } else {
        count(tx_count);
        widen(first_tx_time_us, last_tx_time_us, frame.timestamp_us);
    }
}

void SourceLogSummaryRow::add(const CanFrame& frame) { add_frame(*this, frame); }
void SourceLogsSummary::add(const CanFrame& frame) { add_frame(*this, frame); }

// Scales the bytes to a share of 0..90 and averages it over the sources. With index 1 of 3 sources
// and 50 of 200 bytes, 22.5 rounds to 23 and (23 + 90) / 3 gives 37. An unknown total gives a
// share of 0.
void SummaryProgress::report(std::size_t index, std::uint64_t done, std::uint64_t total) {
    std::uint64_t share = 0;
    if (total > 0) {
        const double scaled = std::round(static_cast<double>(done) / static_cast<double>(total) * 90.0);
        share = scaled >= 90.0 ? 90 : (scaled > 0.0 ? static_cast<std::uint64_t>(scaled) : 0);
    }
    const std::uint64_t files = std::max<std::size_t>(count_, 1);
    send((share + 90 * index) / files);
}

// Chunks are scaled to 100 and capped at 90: four chunks give 25, 50, 75 and 90. After the first
// of four chunks in source 1 of 2 (index from 0), the percent is (25 + 90) / 2 = 57.
void SummaryProgress::report_chunk(std::size_t index, std::size_t chunk, std::size_t chunks) {
    const std::uint64_t part = std::min<std::uint64_t>((100 * (chunk + 1)) / std::max<std::size_t>(chunks, 1), 90);
    const std::uint64_t files = std::max<std::size_t>(count_, 1);
    send(std::min<std::uint64_t>((part + 90 * index) / files, 90));
}

void SummaryProgress::send(std::uint64_t percent) {
    // After 40 was sent, 41 is held back and 42 goes out; a lower percent is held back too. A
    // value of 90 or more passes each time, capped to 90, which leaves 100 to the end of the
    // loader.
    if (percent < 90 && percent < saturating_add(last_sent_, 2)) return;
    percent = std::min<std::uint64_t>(percent, 90);
    (void)sender_.send(summary_message::Progress{percent, 100});
    last_sent_ = percent;
}

void run_source_summary_loader(const Sender<SourceSummaryMessage>& sender, const std::vector<std::string>& paths) {
    SourceLogsSummary summary;
    summary.source_paths = paths;
    std::optional<std::string> failure;
    // An exception becomes a Failed message here, so it does not escape the thread's body and
    // leave the tab waiting.
    try {
        failure = summarise(sender, paths, summary);
    } catch (const std::exception& error) {
        failure = fmt::format("Source Logs summary stopped: {}", error.what());
    }
    if (failure) {
        (void)sender.send(summary_message::Failed{std::move(*failure)});
        return;
    }
    if (!sender.is_connected()) return;
    (void)sender.send(summary_message::Progress{100, 100});
    (void)sender.send(summary_message::Done{std::move(summary)});
}

}  // namespace narvo
