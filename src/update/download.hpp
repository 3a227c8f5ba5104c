#pragma once

// Downloading the offered installer into a private folder, verifying its
// SHA-256 digest, and starting it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/channel.hpp"
#include "update/service.hpp"
#include "update/status.hpp"

namespace narvo {

// The URL of an installer location: "https://..." and "http://..." unchanged
// (plain HTTP is refused when fetched), "downloads/..." below the base address,
// anything else below the base address's "downloads/".
std::string resolve_installer_url(std::string_view base_url, std::string_view location);

// The file name for the installer: the location's last path component reduced
// to letters, digits, ".", "-" and "_" (anything else becomes "_"), at most
// 128 bytes, never starting with "."; "Narvo-update-setup.sh" when nothing remains.
std::string installer_file_name(std::string_view location);

// Downloads, verifies and returns the installer, or the error text to show.
std::expected<VerifiedInstaller, std::string> download_installer(const UpdateService& service, std::string_view location,
                                                                 std::string_view expected_sha256);

// Starts a detached thread that downloads and sends one DownloadFinished.
void spawn_installer_download(Sender<UpdateEvent> sender, UpdateService service, std::string location, std::string sha256);

// Verifies the installer's digest once more, makes it executable and starts it
// as "sh <file> /S" without waiting. The error is the text after "Failed to run installer: ".
std::expected<void, std::string> start_verified_installer(const VerifiedInstaller& installer);

// SHA-256 of a file read through a descriptor opened without following links,
// as 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> sha256_of_file(const std::filesystem::path& path);

}  // namespace narvo
