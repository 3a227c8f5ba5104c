#pragma once

// Per-user file associations: .nrvfg projects and .nrvapp / .narvoapp App
// Builder packages open with this executable. On Linux that is a desktop
// entry ("applications/narvo.desktop") and a shared-mime-info package
// ("mime/packages/narvo.xml") under the user's data folder, then the MIME
// database is rebuilt and the entry made the default handler, with the tools
// update-mime-database and xdg-mime when they are installed.

#include <expected>
#include <filesystem>
#include <string>

namespace narvo {

inline constexpr const char* kProjectMimeType = "application/x-narvo-project";
inline constexpr const char* kAppPackageMimeType = "application/x-narvo-app-package";

// The desktop entry's Exec value for the executable: the path quoted and
// escaped as desktop entries require, then the file argument %f.
std::expected<std::string, std::string> desktop_exec_value(const std::filesystem::path& executable);
std::expected<std::string, std::string> desktop_entry_text(const std::filesystem::path& executable);
std::string mime_package_text();

struct AssociationWrite {
    bool changed = false;  // a file was missing or different and has been written
};

// Writes the two files under `data_home` only when missing or different; runs
// the tools when a file changed or `always_run_tools` is set. `tool_output`:
// the tools' output goes to this process's console, else nowhere.
std::expected<AssociationWrite, std::string> write_file_associations(const std::filesystem::path& executable,
                                                                     const std::filesystem::path& data_home,
                                                                     bool always_run_tools, bool tool_output);

// The register-files subcommand: writes the associations for the running
// executable and prints ".nrvfg and .nrvapp files are now associated with {}.".
std::expected<void, std::string> register_file_associations();

// At the window's start: the same, silently, and only when something differs.
void refresh_file_associations_quietly();

}  // namespace narvo
