#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace narvo::platform {

// The per-user configuration folder: $XDG_CONFIG_HOME/Narvo when that variable
// holds an absolute path, else ~/.config/Narvo. Only computes the path.
std::expected<std::filesystem::path, std::string> config_dir();

// config_dir(), created (with missing parents, mode 0700) when it does not exist.
std::expected<std::filesystem::path, std::string> ensure_config_dir();

// "settings.json" and "ai_credentials.json" in config_dir(); the folder is not created.
std::expected<std::filesystem::path, std::string> settings_file_path();
std::expected<std::filesystem::path, std::string> ai_credentials_file_path();

// The per-user state folder: $XDG_STATE_HOME/Narvo when that variable holds an
// absolute path, else ~/.local/state/Narvo. Only computes the path.
std::expected<std::filesystem::path, std::string> state_dir();

// The per-user cache folder (files the program can make again): $XDG_CACHE_HOME/Narvo
// when that variable holds an absolute path, else ~/.cache/Narvo. Only computes the path.
std::expected<std::filesystem::path, std::string> cache_dir();

// The user's home folder: $HOME when absolute, else the user database's entry.
std::expected<std::filesystem::path, std::string> home_dir();

// The per-user data folder (file associations live under it): $XDG_DATA_HOME
// when it holds an absolute path, else ~/.local/share. Only computes the path.
std::expected<std::filesystem::path, std::string> data_home_dir();

// The system temporary folder: $TMPDIR when it holds an absolute path, else /tmp.
std::filesystem::path temp_dir();

// Creates path and its missing parents with mode 0700 (before the umask).
// Succeeds when path already is a directory.
std::expected<void, std::string> create_private_directories(const std::filesystem::path& path);

// create_private_directories, then checks that path is a real folder (not a
// link) owned by this user: a folder someone else owns is refused.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& path);

} // namespace narvo::platform
