#pragma once

// The REPL's own grammar: one command word per line, with its arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "can/bus_number.hpp"
#include "cli/hardware_options.hpp"

namespace narvo {

namespace repl {

struct PjtLoad { std::string path; };
struct PjtSave { std::optional<std::string> path; };
struct LogLoad { std::string path; };
struct LogStats { std::optional<std::string> id; };
struct LogExport { std::string path; };
struct LogFrames {
    std::optional<StoredBusNumber> bus;
    std::optional<std::string> id;
    std::optional<std::string> dir;
    std::size_t limit = 20;
    bool tail = false;
};
struct DbcLoad {
    std::string path;
    StoredBusNumber bus = 1;
};
struct DbcInfo { std::optional<std::string> query; };
struct Status {};
struct HwStatus {};
struct HwSet { HardwareOptions hardware; };
struct AppStart {
    std::uint64_t duration_ms = 1000;
    std::size_t limit = 20;
    std::optional<std::string> output;
    bool quiet = false;
};
struct AppStop {};
struct LogWatch {
    std::uint64_t duration_ms = 1000;
    std::optional<std::size_t> limit;
    std::optional<std::string> output;
    bool quiet = false;
};
struct TxSend {
    StoredBusNumber bus = 1;
    std::string id;
    std::string data;
    bool dry_run = false;
};
struct Clear {};
struct Exit {};

}  // namespace repl

using ReplCommand = std::variant<repl::PjtLoad, repl::PjtSave, repl::LogLoad, repl::LogStats, repl::LogExport,
                                 repl::LogFrames, repl::DbcLoad, repl::DbcInfo, repl::Status, repl::HwStatus, repl::HwSet,
                                 repl::AppStart, repl::AppStop, repl::LogWatch, repl::TxSend, repl::Clear, repl::Exit>;

// A parsed line: the command, or the parser's printable text (an error with
// usage, or the help asked for).
struct ReplParseOutcome {
    std::optional<ReplCommand> command;
    std::string message;
};

// Parses the words of one line (without a program name).
ReplParseOutcome parse_repl_words(const std::vector<std::string>& words);

// Every command word and alias (hidden ones too) and "help", sorted by bytes,
// without repeats: the words the line editor completes.
std::vector<std::string> repl_completion_words();

}  // namespace narvo
