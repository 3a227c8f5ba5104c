/*
 * Loads log and DBC files on a worker thread while the calling thread waits under a spinner, then
 * reports the outcome. The public functions hand run_with_spinner a piece of work and a success
 * text; warnings are printed after the spinner has ended, so they follow the result line. Logs
 * arrive in batches that are either packed into a frame list, fed to statistics or streamed to
 * another file. The worker is joined before the call returns, which is what lets its work refer to
 * the caller's objects.
 */
#include "cli/loaders.hpp"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "base/terminal_out.hpp"
#include "base/thread_start.hpp"
#include "cli/spinner.hpp"
#include "dbc/load_warnings.hpp"
#include "logfile/import.hpp"

namespace narvo {
namespace {

// Runs `work` on a worker thread under a spinner; the caller checks every
// 50 ms whether it has ended, then joins it. An error that quotes one of the
// `paths` read or written quotes it as a name is quoted.
template <typename T, typename Work>
std::expected<T, std::string> run_with_spinner(const std::string& message, std::initializer_list<std::string_view> paths,
                                               Work work, const std::function<std::string(const T&)>& success_text) {
    CliSpinner spinner(message);
    // Carries the outcome from the worker to the caller. `result` is written by the worker alone
    // and read by the caller after `done` is true, so it needs no lock.
    struct Slot {
        std::optional<std::expected<T, std::string>> result;
        std::atomic<bool> done{false};
    };
    auto slot = std::make_shared<Slot>();
    auto thread = start_thread("the file loading worker", [slot, work = std::move(work)]() mutable {
        // An exception leaving a thread function would end the whole program, so it becomes an
        // error result here.
        try {
            slot->result.emplace(work());
        } catch (...) {
            slot->result.emplace(std::unexpected(std::string("Thread panicked")));
        }
        // Has to come last: once this is true the caller takes `result`, which by then holds a
        // value on either path.
        slot->done.store(true);
    });
    std::expected<T, std::string> result = std::unexpected(std::string());
    // With no worker `done` would stay false, so a failed start must not reach the waiting loop.
    if (!thread) {
        result = std::unexpected(thread.error());
    } else {
        while (!slot->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        thread->join();
        result = std::move(*slot->result);
    }
    if (!result) {
        // Runs once per path, each pass working on the text the previous one left; an export
        // passes both its input and its output.
        for (const std::string_view path : paths) result = std::unexpected(with_quoted_name(result.error(), path));
    }
    // Ends the spinner before returning, so that what the caller prints next starts after the
    // result line.
    spinner.finish(result ? success_text(*result) : fmt::format("✘ Error: {}", result.error()));
    return result;
}

// What the reader had to leave out reaches the user, after the result line:
// one sentence per kind of loss, with its count, each naming the file read.
void print_read_warnings(std::string_view path, const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) print_error("⚠ {}: {}\n", quoted_name(path), warning);
}

std::string analyzed_text(std::uint64_t frames, const std::string& path) {
    return fmt::format("✔ Successfully analyzed {} frames from {}", frames, quoted_name(path));
}

}  // namespace

namespace {

// run_with_spinner passes back a single value, so the frames and the warnings travel together.
struct LoadedLog {
    FrameList frames;
    std::vector<std::string> warnings;
};

// Each batch is packed onto the list and its room given back to the reader.
std::expected<LoadedLog, std::string> read_log_into_frame_list(const std::string& path) {
    LoadedLog log;
    // Holds the last batch's storage until import_log_batches asks for it through the final
    // callback, so that its capacity can be used again instead of allocating for each batch.
    std::vector<CanFrame> spare;
    auto report = import_log_batches(
        path,
        [&](std::vector<CanFrame>&& batch) {
            // The frames are passed as a read-only view, which leaves the vector intact for reuse.
            log.frames.append(std::span<const CanFrame>(batch));
            spare = std::move(batch);
        },
        {}, [&] { return std::move(spare); });
    // A failure part-way discards the frames gathered so far; the caller gets the error alone.
    if (!report) return std::unexpected(report.error());
    log.warnings = std::move(report->warnings);
    return log;
}

// Each batch goes through the statistics and its room back to the reader.
std::expected<StreamedStats, std::string> read_log_into_stats(const std::string& path, const DbcDatabaseMap& databases,
                                                              std::optional<std::uint32_t> id) {
    // Refers to the caller's databases, which must stay unchanged while the worker runs.
    SignalStatsAccumulator accumulator(databases);
    StreamedStats streamed;
    std::vector<CanFrame> spare;
    auto report = import_log_batches(
        path,
        [&](std::vector<CanFrame>&& batch) {
            // Counts the whole batch before the filter: a log of 1000 frames with 40 of the wanted
            // identifier reports 1000 and takes its statistics from the 40.
            streamed.frames += batch.size();
            for (const CanFrame& frame : batch) {
                if (!id || frame.id == *id) accumulator.add(frame);
            }
            spare = std::move(batch);
        },
        {}, [&] { return std::move(spare); });
    if (!report) return std::unexpected(report.error());
    streamed.stats = accumulator.result();
    streamed.warnings = std::move(report->warnings);
    return streamed;
}

}  // namespace

std::expected<FrameList, std::string> load_log_with_spinner(const std::string& path) {
    // The work takes its own copy of the path, while the success text runs on the calling thread
    // and can use a reference.
    auto loaded = run_with_spinner<LoadedLog>(
        fmt::format("Analyzing log frames: {}", quoted_name(path)), {path}, [path] { return read_log_into_frame_list(path); },
        [&path](const LoadedLog& log) { return analyzed_text(log.frames.size(), path); });
    if (!loaded) return std::unexpected(loaded.error());
    print_read_warnings(path, loaded->warnings);
    return std::move(loaded->frames);
}

// Frames go from one file to the other inside the worker, so what comes back is a summary: the
// count and the warnings, which are reported against the input file.
std::expected<StreamedExport, std::string> stream_log_with_spinner(const std::string& input, const std::string& output) {
    auto streamed = run_with_spinner<StreamedExport>(
        fmt::format("Analyzing log frames: {}", quoted_name(input)), {input, output}, [input, output] { return stream_log_to_file(input, output); },
        [&input](const StreamedExport& log) { return analyzed_text(log.frames, input); });
    if (streamed) print_read_warnings(input, streamed->warnings);
    return streamed;
}

std::expected<StreamedStats, std::string> stream_log_stats_with_spinner(const std::string& path, const DbcDatabaseMap& databases,
                                                                        std::optional<std::uint32_t> id) {
    // The databases are captured by reference to spare a copy; this holds because run_with_spinner
    // joins the worker before it returns.
    auto streamed = run_with_spinner<StreamedStats>(
        fmt::format("Analyzing log frames: {}", quoted_name(path)), {path},
        [path, &databases, id] { return read_log_into_stats(path, databases, id); },
        [&path](const StreamedStats& log) { return analyzed_text(log.frames, path); });
    if (streamed) print_read_warnings(path, streamed->warnings);
    return streamed;
}

std::expected<DbcDatabase, std::string> load_dbc_with_spinner(const std::string& path) {
    auto database = run_with_spinner<DbcDatabase>(
        fmt::format("Parsing DBC structure: {}", quoted_name(path)), {path}, [path] { return load_dbc_file(path); },
        [&path](const DbcDatabase&) { return fmt::format("✔ Successfully parsed DBC: {}", quoted_name(path)); });
    // Warnings come with a successful parse; a failure has already been shown by the spinner's
    // last line.
    if (database) {
        for (const std::string& warning : dbc_warning_lines(database->warnings)) {
            print_error("⚠ {}\n", warning);
        }
    }
    return database;
}

}  // namespace narvo
