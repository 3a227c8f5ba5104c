/*
 * Detects that a loaded definition file differs on disk from the stamp remembered for it. A
 * refresh sets that stamp after a load or save, repeated checks compare new observations with it
 * and move a difference from pending to confirmed, and a third function drops a difference that is
 * still unconfirmed. All of them work on the caller's tracking struct and take the time as an
 * argument, so the caller decides when a look happens.
 */
#include "xcp/definition_watch.hpp"

#include <system_error>

#include "base/saturating.hpp"

namespace narvo {

namespace {

// Matches on the start of the text, so a problem set for another reason survives the file's return
// to its stamp.
void clear_change_problem(std::optional<std::string>& problem) {
    if (problem && problem->starts_with("Definition file changed")) problem.reset();
}

}  // namespace

DefinitionFileStamp read_definition_stamp(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Any failure here or below gives the default stamp, and two such stamps compare equal: a file
    // that stays missing counts as unchanged.
    if (error || !std::filesystem::is_regular_file(status)) return {};
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error) return {};
    const auto size = std::filesystem::file_size(path, error);
    if (error) return {};
    return DefinitionFileStamp{true, modified, size};
}

bool check_definition_file_change(XcpDefinitionTracking& t, std::optional<std::string>& problem,
                                  const std::filesystem::path& path, bool force,
                                  std::chrono::steady_clock::time_point now) {
    if (t.last_check) {
        // Force skips the wait only while nothing is pending, so it cannot hurry a confirmation.
        // With a change first seen at 0 s, a forced call at 1 s just returns true; the next look
        // comes at 3 s.
        const bool due = (force && !t.pending) || now - *t.last_check >= kDefinitionCheckInterval;
        if (!due) return t.pending.has_value();
    }
    t.last_check = now;
    const DefinitionFileStamp observed = read_definition_stamp(path);
    // Without a stamp the first observation becomes the baseline, even that of a missing file.
    if (!t.stamp) {
        t.stamp = observed;
        return false;
    }
    if (observed == *t.stamp) {
        if (t.pending || t.change_confirmed) clear_change_problem(problem);
        t.pending.reset();
        t.confirmations = 0;
        t.change_confirmed = false;
        return false;
    }
    // Example: B differs from the stamp and is seen at 0 s, giving one confirmation; B again at 3
    // s gives two and confirms; C at 6 s becomes the new pending stamp and starts again at one,
    // unconfirmed.
    if (t.pending && t.pending->present == observed.present) {
        if (!observed.present) {
            // A missing file stays pending however often it is seen and is not confirmed here.
            saturating_increment(t.confirmations);
            t.change_confirmed = false;
        } else if (*t.pending == observed) {
            saturating_increment(t.confirmations);
            if (t.confirmations >= 2) t.change_confirmed = true;
        } else {
            t.pending = observed;
            t.confirmations = 1;
            t.change_confirmed = false;
        }
    } else {
        t.pending = observed;
        t.confirmations = 1;
        t.change_confirmed = false;
    }
    return true;
}

void refresh_definition_state(XcpDefinitionTracking& t, std::optional<std::string>& problem,
                              const std::filesystem::path& path, bool has_unresolved,
                              std::chrono::steady_clock::time_point now) {
    t.stamp = read_definition_stamp(path);
    t.pending.reset();
    t.confirmations = 0;
    t.last_check = now;
    t.change_confirmed = false;
    if (!t.stamp->present) {
        t.connect_blocked = true;
        problem = "The loaded definition file is no longer available. Reload it before connecting.";
    } else {
        t.connect_blocked = has_unresolved;
        if (has_unresolved) {
            problem = "Remove unresolved or incompatible Managed selections before connecting.";
        } else {
            problem.reset();
        }
    }
}

void forget_unconfirmed_definition_change(XcpDefinitionTracking& t) {
    // Clearing the time makes the next check look at once. A confirmed change keeps its pending
    // stamp.
    t.last_check.reset();
    if (!t.change_confirmed) {
        t.pending.reset();
        t.confirmations = 0;
    }
}

}  // namespace narvo
