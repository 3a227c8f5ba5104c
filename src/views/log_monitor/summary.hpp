#pragma once

// The Log Monitor's per-message summary (rows: measure/message_summary.hpp),
// kept up to date from the frames appended since the last update instead of
// being rebuilt as the list grows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/channel.hpp"
#include "can/frame.hpp"
#include "measure/message_summary.hpp"
#include "views/log_monitor/frame_source.hpp"

namespace narvo {

// Summaries from scratch over more frames than this are made by a worker thread.
inline constexpr std::size_t kInlineSummaryFrames = 2'000'000;
inline constexpr std::string_view kSummaryFailedText = "Summary calculation failed.";

// What a summary worker sends once: the rows over frames [0, frame_count).
struct SummaryResult {
    std::vector<MessageSummary> rows;
    MessageSummaryIndex index;
    std::size_t frame_count = 0;
};

// The summary worker in flight and what it was given.
struct SummaryJob {
    Receiver<SummaryResult> receiver;
    std::uint64_t scope = 0;
    bool time_ordered = true;
    std::size_t frame_count = 0;  // length of the list it summarises
    std::uint64_t generation = 0;
    std::uint64_t trimmed = 0;
};

// The window's one summary, shared by every Log Monitor tab.
struct MessageSummaryState {
    std::vector<MessageSummary> rows;
    MessageSummaryIndex index;
    // Source frames [0, frame_count) are accounted for.
    std::size_t frame_count = 0;
    // What the rows cover: 0 for all frames, else the filtering tab's instance.
    std::uint64_t scope = 0;
    bool time_ordered = true;
    std::uint64_t seen_trimmed = 0;
    std::uint64_t seen_generation = 0;
    std::optional<SummaryJob> job;
    std::optional<std::string> error;  // the last worker's failure; no worker starts while set
    // The rows are a loader's, over every frame of the loaded log: while no
    // tab filters they stay as they are whichever frames are on show (paging
    // through a session held on disk recomputes nothing).
    bool whole_log = false;

    // Rows, index and count emptied, the job dropped, the error cleared, not the whole log's.
    void reset();
    // The retry button: the next update starts a new worker.
    void retry();
};

// Body of the summary worker: adds the frames of `frames` [0, length) (or
// only `positions`), in list order or, unless time ordered, stably by time,
// and sends the rows once.
void run_message_summary(const Sender<SummaryResult>& reply, std::optional<std::vector<std::size_t>> positions,
                         std::shared_ptr<const LogFrameSource> frames, std::size_t length, bool time_ordered);

// Brings the summary up to date with the source. `passing` is the filtering
// tab's passing positions (stored order) with `scope` its instance, or null
// and 0 for all frames. Frames appended since the last update are added in
// place; frames that left the front stay counted (the summary describes
// every frame seen). A rebuild happens when the list was replaced, the scope
// or time order changed, or (time order off) a new frame is older than the
// newest row moment. A rebuild over more than kInlineSummaryFrames frames
// goes to a worker thread; its rows, once they arrive, are extended here
// with the frames that came meanwhile. A whole log's rows are kept while
// `scope` is 0; a filtering scope replaces them.
void update_message_summary(MessageSummaryState& summary, const LogFrameSource& source,
                            const std::vector<std::size_t>* passing, std::uint64_t scope, bool time_ordered);

}  // namespace narvo
