/*
 * Moves the updater through its states, all kept in TopPanelState. Starting a check or an
 * installer download installs a new channel and a busy status, then hands the sending end to a
 * worker. poll_update_events, called repeatedly by the window, takes the worker's event and turns
 * it into the next status and a console line. A download can start only from Available, and an
 * install only from ReadyToInstall.
 */
#include "ui/top_panel/updater.hpp"

#include <fmt/format.h>

#include "ui/browser.hpp"
#include "update/check.hpp"
#include "update/download.hpp"

namespace narvo {

// The returned action owns the sender and a copy of the service, so it does not refer to top when
// it runs later. Replacing the channel also drops the receiver of an earlier worker, whose events
// are then no longer read.
std::function<void()> prepare_update_check(TopPanelState& top) {
    auto [sender, receiver] = unbounded_channel<UpdateEvent>();
    top.update_channel = std::move(receiver);
    top.update_status = update_status::Checking{};
    return [sender = std::move(sender), service = top.update_service] {
        spawn_update_check(sender, service, std::string(kProgramVersion));
    };
}

void start_update_check(TopPanelState& top) { prepare_update_check(top)(); }

void start_update_download(TopPanelState& top, const ConsoleSink& console) {
    const auto* available = std::get_if<update_status::Available>(&top.update_status);
    // In any other status the request is ignored, so a second click during Downloading starts
    // nothing.
    if (!available) return;
    if (const auto* installer = std::get_if<InstallerDelivery>(&available->delivery)) {
        auto [sender, receiver] = unbounded_channel<UpdateEvent>();
        top.update_channel = std::move(receiver);
        // Copied because installer points into top.update_status, and the assignment on the next
        // line destroys what it points to.
        const InstallerDelivery delivery = *installer;
        top.update_status = update_status::Downloading{};
        spawn_installer_download(std::move(sender), top.update_service, delivery.url, delivery.sha256);
    } else if (const auto* store = std::get_if<StoreDelivery>(&available->delivery)) {
        // The status stays Available here, so the button can open the store again.
        open_in_browser(store->link, "Failed to open the store: {}", console);
    }
}

bool poll_update_events(TopPanelState& top, const ConsoleSink& console) {
    if (top.update_channel) {
        RecvStatus status = RecvStatus::Empty;
        auto event = top.update_channel->try_recv(&status);
        if (event) {
            // One event ends a worker's job: the channel is dropped before the event is handled,
            // and the next check or download creates its own.
            top.update_channel.reset();
            if (std::holds_alternative<update_event::UpToDate>(*event)) {
                console.push(ConsoleLevel::Normal, "Update check complete: latest version.");
                top.update_status = update_status::UpToDate{};
            } else if (const auto* failed = std::get_if<update_event::CheckFailed>(&*event)) {
                console.push(ConsoleLevel::Warning, fmt::format("Update check failed: {}", failed->message));
                top.update_status = update_status::CheckFailed{failed->message};
            } else if (const auto* available = std::get_if<update_event::Available>(&*event)) {
                const AvailableUpdate& update = available->update;
                UpdateDelivery delivery = InstallerDelivery{update.installer_url, update.installer_sha256};
                // A packaged app gets the store delivery in place of the installer, with the store
                // search link when the update carries no link of its own.
                if (is_packaged_app()) delivery = StoreDelivery{update.store_link.value_or(std::string(kStoreSearchLink))};
                console.push(ConsoleLevel::Normal, fmt::format("Update available: v{}", update.version));
                top.update_status = update_status::Available{update.version, std::move(delivery)};
            } else if (const auto* finished = std::get_if<update_event::DownloadFinished>(&*event)) {
                // The result holds either an error text or the verified installer, so anything but
                // a string is a success.
                if (const auto* error = std::get_if<std::string>(&finished->result)) {
                    console.push(ConsoleLevel::Warning, fmt::format("Update download failed: {}", *error));
                    top.update_status = update_status::DownloadFailed{*error};
                } else {
                    console.push(ConsoleLevel::Normal, "Update installer downloaded. Ready to install.");
                    top.update_status = update_status::ReadyToInstall{std::get<VerifiedInstaller>(finished->result)};
                }
            }
        } else if (status == RecvStatus::Disconnected) {
            top.update_channel.reset();
        }
    }
    const bool working = std::holds_alternative<update_status::Checking>(top.update_status) ||
                         std::holds_alternative<update_status::Downloading>(top.update_status);
    // True while a channel is open or the status is busy. After an UpToDate event, for example,
    // the channel is gone and the status has changed, so the result is false.
    return top.update_channel || working;
}

bool restart_and_install_update(TopPanelState& top, std::optional<FileOperationKind> running_operation,
                                const ConsoleSink& console) {
    // Checked before the status, so a running file operation is reported even when no installer is
    // ready.
    if (running_operation) {
        console.push(ConsoleLevel::Warning, fmt::format("Cannot {} while {} is in progress.", "restart Narvo for update",
                                                        file_operation_display_text(*running_operation)));
        return false;
    }
    const auto* ready = std::get_if<update_status::ReadyToInstall>(&top.update_status);
    if (!ready) return false;
    const auto started = start_verified_installer(ready->installer);
    if (!started) {
        // A failed start is shown as DownloadFailed, whose row in the panel offers a new check.
        // The assignment replaces the status that ready points into, so ready must not be used
        // after it.
        top.update_status = update_status::DownloadFailed{fmt::format("Failed to run installer: {}", started.error())};
        return false;
    }
    return true;
}

}  // namespace narvo
