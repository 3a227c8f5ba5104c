#pragma once

// The updater behind the top panel's update item: the check, the installer
// download, its events turned into the panel's status and console lines, and
// the restart into the installer.

#include <functional>
#include <optional>

#include "loading/progress.hpp"
#include "ui/top_panel/state.hpp"
#include "base/console_sink.hpp"

namespace narvo {

// Starts an update check: a new channel, status Checking, the check thread.
void start_update_check(TopPanelState& top);
// As `start_update_check`, but the check's thread (and the child process it
// runs) starts only when the returned action is run: the status reads
// Checking at once, and the start of the check can wait for a better moment.
[[nodiscard]] std::function<void()> prepare_update_check(TopPanelState& top);
// The download button: an installer is fetched and verified; a store
// delivery opens the store's page.
void start_update_download(TopPanelState& top, const ConsoleSink& console);
// Applies at most one updater event. True while a worker runs, so that the
// window keeps drawing frames.
bool poll_update_events(TopPanelState& top, const ConsoleSink& console);
// The install button: refused during a file operation; otherwise verifies and
// starts the installer. True when it started (the caller ends the program).
bool restart_and_install_update(TopPanelState& top, std::optional<FileOperationKind> running_operation,
                                const ConsoleSink& console);

}  // namespace narvo
