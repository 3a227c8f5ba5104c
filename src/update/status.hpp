#pragma once

// What the updater tells the window, and what the window shows of it.

#include <optional>
#include <string>
#include <variant>

namespace narvo {

// How an offered update is obtained: the installer (downloaded and verified)
// or the store page of a packaged install.
struct InstallerDelivery {
    std::string url;     // the service's "setup" value as received
    std::string sha256;  // 64 lower-case hexadecimal digits
    friend bool operator==(const InstallerDelivery&, const InstallerDelivery&) = default;
};
struct StoreDelivery {
    std::string link;
    friend bool operator==(const StoreDelivery&, const StoreDelivery&) = default;
};
using UpdateDelivery = std::variant<InstallerDelivery, StoreDelivery>;

// What a check hands over when the service offers an update.
struct AvailableUpdate {
    std::string version;
    std::string installer_url;
    std::string installer_sha256;
    std::optional<std::string> store_link;
    friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

// A verified installer on disk: its path and the digest it was verified against.
struct VerifiedInstaller {
    std::string path;
    std::string sha256;
    friend bool operator==(const VerifiedInstaller&, const VerifiedInstaller&) = default;
};

// The one message an update worker sends.
namespace update_event {
struct Available {
    AvailableUpdate update;
};
struct UpToDate {};
struct CheckFailed {
    std::string message;
};
struct DownloadFinished {
    std::variant<VerifiedInstaller, std::string> result;  // the installer, or the error text
};
}  // namespace update_event
using UpdateEvent = std::variant<update_event::Available, update_event::UpToDate, update_event::CheckFailed,
                                 update_event::DownloadFinished>;

// The window's update status.
namespace update_status {
struct Idle {};
struct Checking {};
struct Available {
    std::string version;
    UpdateDelivery delivery;
};
struct UpToDate {};
struct Downloading {};
struct CheckFailed {
    std::string message;
};
struct DownloadFailed {
    std::string message;
};
struct ReadyToInstall {
    VerifiedInstaller installer;
};
}  // namespace update_status
using UpdateStatus = std::variant<update_status::Idle, update_status::Checking, update_status::Available,
                                  update_status::UpToDate, update_status::Downloading, update_status::CheckFailed,
                                  update_status::DownloadFailed, update_status::ReadyToInstall>;

// The store search link a packaged install is sent to.
inline constexpr std::string_view kStoreSearchLink = "ms-windows-store://search/?query=Narvo";

}  // namespace narvo
