#pragma once

// Copying a whole log session into a new session folder (the .nrvlog export
// and save-as), through a log-session writer.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "base/channel.hpp"
#include "session/storage_settings.hpp"

namespace narvo {

// Progress of a copy, sent after each chunk file: done of total (always 100).
struct SessionCopyProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 100;
    friend bool operator==(const SessionCopyProgress&, const SessionCopyProgress&) = default;
};

inline constexpr std::size_t kSessionCopyBatchFrames = 16'384;

// Copies the source session into a new session folder at `destination`
// (which must not exist). Without `include_xcp`, XCP traffic frames of the
// source's traffic intervals are left out and no interval is announced.
std::expected<void, std::string> save_session_as(const std::filesystem::path& source_session,
                                                 const std::filesystem::path& destination,
                                                 const LogStorageSettings& writer_settings, bool include_xcp,
                                                 const Sender<SessionCopyProgress>& progress);

// Deletes the folder tree (errors ignored) and hands the result back unchanged.
template <typename Result>
Result replace_path_result(const std::filesystem::path& folder, Result result) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

}  // namespace narvo
