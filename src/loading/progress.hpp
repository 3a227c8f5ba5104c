#pragma once

// The status of the one background job shown in the status area, and the one
// file operation the window runs at a time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace narvo {

using SteadyTime = std::chrono::steady_clock::time_point;

// How a finished job ended; a job cancelled before its end counts as failed.
enum class JobOutcome : std::uint8_t { Succeeded, Failed };

struct ProgressStatus {
    struct Counted {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };
    std::optional<Counted> counts;  // none: label only
    std::string label;
    SteadyTime started_at{};
    std::optional<SteadyTime> finished_at;
    JobOutcome outcome = JobOutcome::Succeeded;  // once finished
};

// How long a finished status stays visible.
inline constexpr std::chrono::seconds kFinishedProgressLinger{2};

enum class FileOperationKind : std::uint8_t {
    LogImport = 0,
    NarvoLogExport = 1,
    BlfExport = 2,
    AscExport = 3,
    TrcExport = 4,
    CsvExport = 5,
};

// "log import", "Narvo log export", "BLF export", ... as used in refusals.
std::string_view file_operation_display_text(FileOperationKind kind);
// "Reading log file", "Saving Narvo log", "Saving BLF", ...
std::string_view file_operation_status_label(FileOperationKind kind);

// Names the running background job; a running job with the same label keeps
// its status, anything else starts a fresh label-only status.
void set_status_text(std::optional<ProgressStatus>& status, std::string_view label, SteadyTime now);
// Stamps the status finished, with how the job ended, when it still shows
// this label unfinished.
void finish_status(std::optional<ProgressStatus>& status, std::string_view label, SteadyTime now, JobOutcome outcome);
// Counts progress when the status still shows this label unfinished.
void count_status(std::optional<ProgressStatus>& status, std::string_view label, std::uint64_t done, std::uint64_t total);
// Removes a status finished more than the linger time ago.
void expire_status(std::optional<ProgressStatus>& status, SteadyTime now);

}  // namespace narvo
