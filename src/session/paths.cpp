#include "session/paths.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/config_paths.hpp"
#include "platform/os_error.hpp"
#include "base/text_trim.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

// Component by component, so separators and a trailing separator do not matter.
bool same_components(const fs::path& a, const fs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    const auto skip_empty = [](fs::path::iterator& it, const fs::path::iterator& end) {
        while (it != end && it->empty()) ++it;
    };
    for (;;) {
        skip_empty(ia, a.end());
        skip_empty(ib, b.end());
        if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
        if (*ia != *ib) return false;
        ++ia;
        ++ib;
    }
}

}  // namespace

fs::path log_sessions_root(std::string_view temp_directory) {
    const std::string_view trimmed = trim_unicode(temp_directory);
    if (!trimmed.empty()) return fs::path(std::string(trimmed));
    if (auto state = platform::state_dir()) return *state / "log-sessions";
    // No home folder at all: a folder of this user's own in the temporary
    // folder, held to the same ownership check when it is made ready.
    return platform::temp_dir() / fmt::format("Narvo-{}", ::geteuid()) / "log-sessions";
}

std::expected<fs::path, std::string> ensure_log_sessions_root(std::string_view temp_directory) {
    const fs::path root = log_sessions_root(temp_directory);
    if (!trim_unicode(temp_directory).empty()) return root;  // the user's own choice, used as given
    if (auto ready = platform::ensure_private_folder(root); !ready) return std::unexpected(ready.error());
    return root;
}

fs::path current_session_path(std::string_view temp_directory) {
    return log_sessions_root(temp_directory) / kCurrentSessionFolderName;
}

bool is_current_session_path(const fs::path& path, std::string_view temp_directory) {
    const fs::path session = current_session_path(temp_directory);
    std::error_code first_error, second_error;
    const fs::path canonical_session = fs::canonical(session, first_error);
    const fs::path canonical_path = fs::canonical(path, second_error);
    if (!first_error && !second_error) return same_components(canonical_session, canonical_path);
    return same_components(session, path);
}

std::optional<fs::path> accept_chunk_dir_entry(fs::directory_iterator& entries, bool include_partial) {
    std::error_code error;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return std::nullopt;
        const fs::path path = entries->path();
        const fs::path extension = path.filename().extension();
        if (extension == ".nrvbin" || (include_partial && extension == ".partial")) {
            entries.increment(error);
            if (error) entries = fs::directory_iterator();
            return path;
        }
    }
    return std::nullopt;
}

std::expected<std::vector<fs::path>, std::string> list_session_chunk_files(const fs::path& chunks_folder,
                                                                           bool include_partial) {
    std::error_code error;
    fs::directory_iterator entries(chunks_folder, error);
    if (error) return std::unexpected(platform::os_error_text(error.value()));
    std::vector<fs::path> files;
    while (auto path = accept_chunk_dir_entry(entries, include_partial)) files.push_back(std::move(*path));
    return files;
}

std::expected<void, std::string> mark_session_exported(const fs::path& session_folder) {
    return platform::write_file_atomically(session_folder / kSessionExportedMarker, "");
}

bool is_session_exported(const fs::path& session_folder) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(session_folder / kSessionExportedMarker, error));
}

}  // namespace narvo
