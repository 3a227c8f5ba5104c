/*
 * Decides where the temporary log session lives, tells whether a path means that session, and
 * finds and opens the chunk files inside a session. The root comes from the setting or a default,
 * and the other session paths are built on it. Chunks can be listed by path, or through folder
 * descriptors from open_session_folders, whose chunks descriptor is then handed to
 * list_chunk_file_names and open_session_chunk. Both kinds of listing apply the same test to file
 * names.
 */
#include "session/paths.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/config_paths.hpp"
#include "platform/folder_no_link.hpp"
#include "platform/os_error.hpp"
#include "base/text_trim.hpp"
#include "session/manifest.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

// Component by component, so separators and a trailing separator do not matter.
bool same_components(const fs::path& a, const fs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    // A trailing separator shows up as an empty last component, so "/a/b/" and "/a/b" compare
    // equal once empty ones are passed over. Nothing else is normalised: "." and ".." count as
    // ordinary components.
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

// Only computes the path and creates nothing; ensure_log_sessions_root prepares the default
// folder.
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
    // fs::canonical resolves links and needs an existing path. If either side fails, the plain
    // paths are compared, and then a link to the session is not recognised as the session.
    if (!first_error && !second_error) return same_components(canonical_session, canonical_path);
    return same_components(session, path);
}

bool is_chunk_file_name(const fs::path& name, bool include_partial) {
    // The extension is compared with its case, and only the last one counts, so "a.nrvbin.tmp" is
    // no chunk. A file named just ".nrvbin" has no extension and is refused too.
    const fs::path extension = name.extension();
    return extension == ".nrvbin" || (include_partial && extension == ".partial");
}

std::optional<fs::path> accept_chunk_dir_entry(fs::directory_iterator& entries, bool include_partial) {
    std::error_code error;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return std::nullopt;
        const fs::path path = entries->path();
        if (is_chunk_file_name(path.filename(), include_partial)) {
            // Steps past the match before returning, so the next call continues behind it; the
            // path was copied first because this step replaces the entry. If the step fails, the
            // match is still returned and the iterator is set to the end, which finishes the
            // caller's loop.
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

std::expected<OpenedSessionFolders, std::string> open_session_folders(const fs::path& session_folder) {
    auto session = platform::open_folder_no_link(AT_FDCWD, session_folder, session_folder);
    if (!session) return std::unexpected(session.error());
    // Opened relative to the session's descriptor and not by its full path, so both descriptors
    // belong to the same session even if the folder is renamed or replaced in between.
    auto chunks = platform::open_folder_no_link(session->get(), kChunksFolderName, session_folder / kChunksFolderName);
    if (!chunks) return std::unexpected(chunks.error());
    return OpenedSessionFolders{std::move(*session), std::move(*chunks)};
}

std::expected<std::vector<std::string>, std::string> list_chunk_file_names(int chunks_folder_fd, bool include_partial) {
    // The listing reads through its own descriptor, so the caller's keeps its position.
    const int listing_fd = ::openat(chunks_folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream takes over listing_fd, and closedir closes it. On failure the
    // descriptor is still ours, so the branch below closes it.
    DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
    if (listing == nullptr) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        if (listing_fd >= 0) ::close(listing_fd);
        return std::unexpected(platform::os_error_text(error));
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        // The entries "." and ".." have no extension and drop out here. Only names are tested, so
        // a folder called "x.nrvbin" is listed too and is turned down later by open_session_chunk.
        // The name is copied because the next readdir may overwrite the entry.
        if (is_chunk_file_name(entry->d_name, include_partial)) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

std::expected<platform::OpenedFile, std::string> open_session_chunk(int chunks_folder_fd, const fs::path& name,
                                                                   const fs::path& shown) {
    // O_NOFOLLOW makes a link fail with ELOOP, which gets its own message below. O_NONBLOCK keeps
    // the open from waiting for a writer if the name is a pipe, and O_NOCTTY keeps a terminal from
    // becoming the process's controlling one.
    platform::UniqueFd fd(::openat(chunks_folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) return std::unexpected(std::string("it is a link, which a session never holds"));
        return std::unexpected(fmt::format("it cannot be read ({})", platform::os_error_text(errno)));
    }
    // Checked on the open descriptor and not by name, so the file tested is the one that is
    // returned.
    auto size = platform::check_regular_file(fd.get(), shown, platform::kNoFileSizeCap);
    if (!size) return std::unexpected(fmt::format("it is not a log chunk ({})", size.error()));
    return platform::OpenedFile{std::move(fd), *size};
}

std::string ignored_chunk_text(const fs::path& path, std::string_view reason) {
    return fmt::format("Ignored {}: {}", path.string(), reason);
}

std::expected<void, std::string> mark_session_exported(const fs::path& session_folder) {
    return platform::write_file_atomically(session_folder / kSessionExportedMarker, "");
}

bool is_session_exported(const fs::path& session_folder) {
    std::error_code error;
    // symlink_status does not follow links, so a link with the marker's name does not count. A
    // failed lookup reads as not exported.
    return fs::is_regular_file(fs::symlink_status(session_folder / kSessionExportedMarker, error));
}

}  // namespace narvo
