#pragma once

// How the process was asked to run, decided from its arguments alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ai/local_server.hpp"

namespace narvo {

// Companion process that ends the local model server once its parent is gone.
struct WatchdogMode {
    std::optional<std::uint32_t> parent_pid;
    std::optional<std::uint32_t> server_pid;
};
// A file named as the first argument (what file associations produce).
struct FileMode {
    std::string file;
    std::optional<std::string> second;  // a DBC for bus 1 after a log
    bool is_package = false;            // .nrvapp / .narvoapp
    bool is_project = false;            // .nrvfg
};
// Everything else goes to the command-line grammar (no arguments: the window).
struct CommandLineMode {};

using StartupMode = std::variant<WatchdogMode, FileMode, CommandLineMode>;

// The title of the dialog that says a package named on the command line failed to load.
inline constexpr std::string_view kAppPackageTitle = "Narvo App Package";

// `args` are the process arguments, the program path first.
StartupMode select_startup_mode(std::span<const std::string> args);

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> parse_process_id(std::string_view text);

// The ASCII-lower-cased extension of the argument's file name when it is one
// of the file-mode extensions (asc, blf, trc, nrvfg, nrvapp, nrvlog, narvoapp).
std::optional<std::string> file_mode_extension(std::string_view argument);

}  // namespace narvo
