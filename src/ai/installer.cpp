/*
 * Installs the local AI pack in the background by running a shell script and turning its output
 * into progress. start_local_ai_install picks the files, clears the old outcome and detaches a
 * thread; that thread runs the script, reads its two pipes on two more threads, then checks the
 * installed files against the manifest. Progress and outcome cross between threads in
 * InstallerShared, under its mutex. take_installer_outcome later moves a finished outcome into the
 * assistant's state, whose installing flag stays set until then.
 */
#include "ai/installer.hpp"

#include <charconv>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "ai/local_pack.hpp"
#include "base/text_trim.hpp"
#include "base/thread_start.hpp"
#include "base/utf8.hpp"
#include "platform/child_process.hpp"
#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"
#include "update/download.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kManifestCap = 1u << 20;
constexpr std::size_t kReadBuffer = 8192;

// The installer's error output, of which the last 64 KiB are kept.
struct ErrorOutput {
    std::mutex mutex;
    std::string text;
    void append(std::string_view piece) {
        std::lock_guard lock(mutex);
        text += piece;
        if (text.size() > kInstallerErrorsKept) text.erase(0, text.size() - kInstallerErrorsKept);
    }
};

// Collects bytes until a newline, so a line split over two reads is applied whole. Text after the
// last newline is not applied.
void read_output(int fd, InstallerShared& shared) {
    std::string pending;
    char buffer[kReadBuffer];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string_view line(pending.data(), end);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!is_valid_utf8(line)) return;
            {
                std::lock_guard lock(shared.mutex);
                apply_installer_output_line(line, shared.progress);
            }
            pending.erase(0, end + 1);
        }
    }
}

// Splits at carriage returns, which progress meters use to redraw one line, and offers each piece
// both to the progress parser and to the error text. What remains when the pipe ends is treated as
// a last piece.
void read_errors(int fd, InstallerShared& shared, ErrorOutput& errors) {
    std::string pending;
    char buffer[kReadBuffer];
    const auto take_piece = [&](std::string_view piece) {
        const std::string text = utf8_lossy(piece);
        {
            // This lock is released before errors.append takes the other mutex, so the two are
            // never held together.
            std::lock_guard lock(shared.mutex);
            apply_installer_progress_piece(text, shared.progress);
        }
        errors.append(text);
    };
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\r'); end != std::string::npos; end = pending.find('\r')) {
            take_piece(std::string_view(pending).substr(0, end + 1));
            pending.erase(0, end + 1);
        }
        // A piece without a carriage return is kept only up to the bound of the error text.
        if (pending.size() > kInstallerErrorsKept) {
            errors.append(utf8_lossy(pending));
            pending.clear();
        }
    }
    if (!pending.empty()) take_piece(pending);
}

std::string describe_exit(const platform::ExitStatus& status) {
    if (status.code) {
        // Negative codes are shown as their 32-bit pattern: -1 becomes 0xffffffff.
        return *status.code < 0 ? fmt::format("exit code: 0x{:x}", static_cast<std::uint32_t>(*status.code))
                                 : fmt::format("exit code: {}", *status.code);
    }
    return fmt::format("signal: {}", status.signal.value_or(0));
}

// The manifest's files for the model, checked where the installer put them.
std::expected<PackFileList, std::string> check_installed_files(const PackFileList& manifest, const InstallerJob& job) {
    PackFileList checked;
    for (const PackFile& file : manifest.files) {
        // An entry with an empty model belongs to all models, so it is checked whichever one is
        // installed.
        if (!file.model.empty() && file.model != job.model_id) continue;
        const fs::path relative(file.path);
        // An absolute path would replace install_dir in the join below, and .. could climb out of
        // it. The test is on the text, so a name such as a..b is refused too.
        if (relative.is_absolute() || file.path.find("..") != std::string::npos) {
            return std::unexpected(fmt::format("The manifest names a file outside the installation folder: {}.", file.path));
        }
        const auto digest = sha256_of_file(job.files.install_dir / relative);
        if (!digest || *digest != ascii_lower(file.sha256)) {
            return std::unexpected(fmt::format("The installed file {} does not match its checksum.",
                                               (job.files.install_dir / relative).string()));
        }
        checked.files.push_back(PackFile{file.path, *digest, file.model, file.source});
    }
    return checked;
}

std::expected<PackFileList, std::string> read_manifest(const fs::path& path) {
    const auto text = platform::read_file_bytes(path, kManifestCap);
    if (!text) return std::unexpected(fmt::format("The local AI manifest cannot be read: {}", text.error()));
    auto manifest = json::read_text<PackFileList>(*text);
    if (!manifest) {
        return std::unexpected(fmt::format("The local AI manifest {} cannot be read: {}", path.string(),
                                           manifest.error().display()));
    }
    return *manifest;
}

// The manifest is read first, so a bad one is reported before the script starts. A zero exit alone
// is not success: the checksums must match, the record must be written and the pack must be found.
AiOutcome install(const InstallerJob& job) {
    const auto manifest = read_manifest(job.files.manifest);
    if (!manifest) return std::unexpected(manifest.error());
    const std::vector<std::string> argv{job.shell.string(), job.files.script.string(), "-InstallDir",
                                        job.files.install_dir.string(), "-ManifestUrl", job.files.manifest.string(),
                                        "-Model", job.model_id};
    platform::SpawnOptions options;
    options.stdout_stream = platform::StdStream::Pipe;
    options.stderr_stream = platform::StdStream::Pipe;
    auto child = platform::spawn_process(argv, options);
    if (!child) return std::unexpected(fmt::format("Failed to start the local AI installer: {}", child.error()));
    ErrorOutput errors;
    InstallerShared& shared = *job.shared;
    // Both pipes are drained while the child runs; otherwise a full pipe could block it and the
    // wait would not end.
    std::thread output_reader([&] { read_output(child->stdout_pipe.get(), shared); });
    std::thread error_reader([&] { read_errors(child->stderr_pipe.get(), shared, errors); });
    const auto status = child->wait();
    // Joined before any return, since the readers use child, shared and errors by reference; after
    // this the error text is complete.
    output_reader.join();
    error_reader.join();
    if (!status) return std::unexpected(fmt::format("Failed to wait for the local AI installer: {}", status.error()));
    if (!status->success()) {
        std::lock_guard lock(errors.mutex);
        const std::string_view trimmed = trim_unicode(errors.text);
        // The script's own error output is preferred; the exit status is described only when there
        // is none.
        if (!trimmed.empty()) return std::unexpected(std::string(trimmed));
        return std::unexpected(fmt::format("Local AI installer exited with {}.", describe_exit(*status)));
    }
    const auto checked = check_installed_files(*manifest, job);
    if (!checked) return std::unexpected(checked.error());
    if (auto recorded = platform::write_file_atomically(job.files.install_dir / kInstalledFilesRecord,
                                                        json::to_pretty_text(*checked));
        !recorded) {
        return std::unexpected(recorded.error());
    }
    if (!locate_local_ai_pack(canonical_local_model_id(job.model_id), job.pack_roots)) {
        return std::unexpected(std::string("The installer finished, but the local AI files were not found."));
    }
    return {};
}

}  // namespace

// A new status line begins a new step, so the figures of the previous one are dropped.
// "NARVO_PROGRESS: Unpacking" gives the status "Unpacking"; a line without the prefix changes
// nothing.
void apply_installer_output_line(std::string_view line, InstallerProgress& progress) {
    constexpr std::string_view kPrefix = "NARVO_PROGRESS:";
    if (!line.starts_with(kPrefix)) return;
    progress.status = std::string(trim_unicode(line.substr(kPrefix.size())));
    progress.percent.reset();
    progress.time_left.reset();
    progress.speed.reset();
}

bool apply_installer_progress_piece(std::string_view piece, InstallerProgress& progress) {
    const auto words = split_unicode_whitespace(trim_unicode(piece));
    if (words.size() < 12) return false;
    const std::string_view first = words[0];
    // Digits only, because from_chars for a float would also accept a minus sign, a decimal point
    // or "inf".
    if (first.empty() || first.find_first_not_of("0123456789") != std::string_view::npos) return false;
    float percent = 0;
    const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), percent);
    if (ec != std::errc{} || end != first.data() + first.size()) return false;
    progress.percent = std::clamp(percent, 0.0f, 100.0f);
    progress.time_left = std::string(words[10]);
    progress.speed = std::string(words[11]);
    return true;
}

// Tries the ai-installer folder beside the executable, then the one in the neighbouring Resources
// folder, as in a macOS application bundle, where Contents/MacOS leads to Contents/Resources. The
// first folder with both script and manifest wins; data_dir, when set, is the install folder for
// either.
std::optional<InstallerFiles> find_installer_files(const PackRoots& roots) {
    if (!roots.executable_dir) return std::nullopt;
    const fs::path exe_dir = *roots.executable_dir;
    std::vector<std::pair<fs::path, fs::path>> candidates{{exe_dir / "ai-installer", roots.data_dir.value_or(exe_dir)}};
    if (exe_dir.has_parent_path()) {
        const fs::path resources = exe_dir.parent_path() / "Resources";
        candidates.emplace_back(resources / "ai-installer", roots.data_dir.value_or(resources));
    }
    for (const auto& [folder, install_dir] : candidates) {
        const fs::path script = folder / kInstallerScript, manifest = folder / kInstallerManifest;
        if (is_regular_file_path(script) && is_regular_file_path(manifest)) return InstallerFiles{script, manifest, install_dir};
    }
    return std::nullopt;
}

void run_local_ai_installer(InstallerJob job) {
    {
        std::lock_guard lock(job.shared->mutex);
        job.shared->progress = InstallerProgress{"Starting installer", std::nullopt, std::nullopt, std::nullopt};
    }
    // Runs without the lock, since the reader threads need it; holding it here would leave install
    // waiting for them forever.
    AiOutcome outcome = install(job);
    std::lock_guard lock(job.shared->mutex);
    job.shared->outcome = std::move(outcome);
}

void start_local_ai_install(AiAssistantState& state, const PackRoots& roots) {
    state.install_outcome.reset();
    const auto files = find_installer_files(roots);
    if (!files) {
        state.install_outcome =
            AiOutcome(std::unexpected(std::string("Local AI installer files were not found. Reinstall or update Narvo, then try again.")));
        return;
    }
    {
        std::lock_guard lock(state.installer->mutex);
        // Cleared before the thread starts, so take_installer_outcome cannot pick up the result of
        // an earlier run.
        state.installer->outcome.reset();
    }
    InstallerJob job{*files, canonical_local_model_id(state.model), state.installer, roots, "/bin/sh"};
    auto thread = start_thread("the local AI installer", [job = std::move(job)]() mutable { run_local_ai_installer(std::move(job)); });
    if (!thread) {
        state.install_outcome = AiOutcome(std::unexpected(thread.error()));
        return;
    }
    thread->detach();
    // Only a started installer stops the current turn; the failures above return before touching
    // it.
    state.turn.stop_text = "AI generation stopped because Local AI installation has started.";
    state.turn.cancel_flag->store(true);
    state.status = "Installing Local AI...";
    state.installing = true;
}

void take_installer_outcome(AiAssistantState& state) {
    if (!state.installing) return;
    std::optional<AiOutcome> outcome;
    {
        std::lock_guard lock(state.installer->mutex);
        // Taking the outcome and emptying the slot under one lock delivers it once; while the slot
        // is empty, installing stays set and a later call looks again.
        outcome = std::exchange(state.installer->outcome, std::nullopt);
    }
    if (!outcome) return;
    state.installing = false;
    state.install_outcome = std::move(*outcome);
    // Cleared after a failed installation as well as a successful one.
    state.local_model.reset();
}

}  // namespace narvo
