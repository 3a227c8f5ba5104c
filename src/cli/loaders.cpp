#include "cli/loaders.hpp"

#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/thread_start.hpp"
#include "cli/spinner.hpp"
#include "dbc/load_warnings.hpp"
#include "logfile/import.hpp"

namespace narvo {
namespace {

// Runs `work` on a worker thread under a spinner; the caller checks every
// 50 ms whether it has ended, then joins it.
template <typename T, typename Work>
std::expected<T, std::string> run_with_spinner(const std::string& message, Work work,
                                               const std::function<std::string(const T&)>& success_text) {
    CliSpinner spinner(message);
    struct Slot {
        std::optional<std::expected<T, std::string>> result;
        std::atomic<bool> done{false};
    };
    auto slot = std::make_shared<Slot>();
    auto thread = start_thread("the file loading worker", [slot, work = std::move(work)]() mutable {
        try {
            slot->result.emplace(work());
        } catch (...) {
            slot->result.emplace(std::unexpected(std::string("Thread panicked")));
        }
        slot->done.store(true);
    });
    std::expected<T, std::string> result = std::unexpected(std::string());
    if (!thread) {
        result = std::unexpected(thread.error());
    } else {
        while (!slot->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        thread->join();
        result = std::move(*slot->result);
    }
    spinner.finish(result ? success_text(*result) : fmt::format("✘ Error: {}", result.error()));
    return result;
}

// What the reader had to leave out reaches the user, after the result line
// that names the file: one sentence per kind of loss, with its count.
void print_read_warnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) fmt::print(stderr, "⚠ {}\n", warning);
}

std::string analyzed_text(std::uint64_t frames, const std::string& path) {
    return fmt::format("✔ Successfully analyzed {} frames from {}", frames, path);
}

}  // namespace

std::expected<std::vector<CanFrame>, std::string> load_log_with_spinner(const std::string& path) {
    auto imported = run_with_spinner<LogImport>(
        fmt::format("Analyzing log frames: {}", path), [path] { return run_cli_log_import(path); },
        [&path](const LogImport& log) { return analyzed_text(log.frames.size(), path); });
    if (!imported) return std::unexpected(imported.error());
    print_read_warnings(imported->warnings);
    return std::move(imported->frames);
}

std::expected<StreamedExport, std::string> stream_log_with_spinner(const std::string& input, const std::string& output) {
    auto streamed = run_with_spinner<StreamedExport>(
        fmt::format("Analyzing log frames: {}", input), [input, output] { return stream_log_to_file(input, output); },
        [&input](const StreamedExport& log) { return analyzed_text(log.frames, input); });
    if (streamed) print_read_warnings(streamed->warnings);
    return streamed;
}

std::expected<DbcDatabase, std::string> load_dbc_with_spinner(const std::string& path) {
    auto database = run_with_spinner<DbcDatabase>(
        fmt::format("Parsing DBC structure: {}", path), [path] { return load_dbc_file(path); },
        [&path](const DbcDatabase&) { return fmt::format("✔ Successfully parsed DBC: {}", path); });
    if (database) print_read_warnings(dbc_warning_lines(database->warnings));
    return database;
}

}  // namespace narvo
