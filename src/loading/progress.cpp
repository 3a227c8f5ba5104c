/*
 * Status updates share one optional slot and recognise their job by its label alone. Setting a
 * text fills the slot, counts and the finish apply only while that label runs, and expiry empties
 * it. Callers pass in the time.
 */
#include "loading/progress.hpp"

#include <array>

namespace narvo {
namespace {

struct OperationTexts {
    std::string_view display;
    std::string_view label;
};

// Indexed by the numeric value of FileOperationKind, so rows must keep the enumerators' order:
// CsvExport = 5 reads the last row.
constexpr std::array<OperationTexts, 6> kOperationTexts = {{
    {"log import", "Reading log file"},
    {"Narvo log export", "Saving Narvo log"},
    {"BLF export", "Saving BLF"},
    {"ASC export", "Saving ASC"},
    {"TRC export", "Saving TRC"},
    {"CSV export", "Saving CSV"},
}};

bool shows_running(const std::optional<ProgressStatus>& status, std::string_view label) {
    return status && status->label == label && !status->finished_at;
}

}  // namespace

std::string_view file_operation_display_text(FileOperationKind kind) {
    return kOperationTexts[static_cast<std::size_t>(kind)].display;
}

std::string_view file_operation_status_label(FileOperationKind kind) {
    return kOperationTexts[static_cast<std::size_t>(kind)].label;
}

void set_status_text(std::optional<ProgressStatus>& status, std::string_view label, SteadyTime now) {
    // Returning here preserves the start time and counts when the same label is set repeatedly.
    if (shows_running(status, label)) return;
    status = ProgressStatus{std::nullopt, std::string(label), now, std::nullopt};
}

void finish_status(std::optional<ProgressStatus>& status, std::string_view label, SteadyTime now, JobOutcome outcome) {
    // A late finish from a job whose status was replaced must not end the newer one.
    if (!shows_running(status, label)) return;
    status->finished_at = now;
    status->outcome = outcome;
}

void count_status(std::optional<ProgressStatus>& status, std::string_view label, std::uint64_t done, std::uint64_t total) {
    if (shows_running(status, label)) status->counts = ProgressStatus::Counted{done, total};
}

void expire_status(std::optional<ProgressStatus>& status, SteadyTime now) {
    // At exactly 2 seconds the status still stays.
    if (status && status->finished_at && now - *status->finished_at > kFinishedProgressLinger) status.reset();
}

}  // namespace narvo
