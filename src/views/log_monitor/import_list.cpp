/*
 * Keeps the list of log files and the set of ticked paths in step. The add and remove functions
 * return a changed copy of the list but update the ticks in place, while replace_log_paths changes
 * both in place. List order matters: the first path is the current log, and ticked paths are
 * returned in that order.
 */
#include "views/log_monitor/import_list.hpp"

#include <algorithm>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"

namespace narvo {
namespace {

constexpr std::size_t kMaxShownCharacters = 46;

// Paths are compared as written, without asking the file system, so two spellings of one file
// count as two entries.
bool listed(const LogPathList& list, const std::filesystem::path& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
}

// Byte offsets of each UTF-8 character start.
std::vector<std::size_t> character_starts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // UTF-8 continuation bytes have 10 as their top bits. In C3 A9 ("é") only C3 is a start,
        // so the pair counts as one character.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) starts.push_back(at);
    }
    return starts;
}

}  // namespace

std::string log_file_display_name(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty()) name = path.string();
    const std::vector<std::size_t> starts = character_starts(name);
    if (starts.size() <= kMaxShownCharacters) return name;
    // Cutting at character starts never splits a UTF-8 character. A name of 47 characters keeps
    // characters 1 to 21 and 26 to 47, giving 21 + 3 + 22 = 46.
    return name.substr(0, starts[21]) + "..." + name.substr(starts[starts.size() - 22]);
}

LogPathList add_picked_log_files(const LogPathList& list, LogPathSet& selected, const LogPathList& picked) {
    LogPathList out = list;
    for (const auto& path : picked) {
        // The search runs over `out`, so a path picked twice is added once. A pick that is already
        // listed keeps its tick as it was.
        if (!is_valid_utf8(path.native()) || listed(out, path)) continue;
        selected.insert(path);
        out.push_back(path);
    }
    return out;
}

bool is_chunked_log_folder_name(const std::filesystem::path& folder) {
    std::string name = folder.filename().string();
    if (name.empty()) name = folder.parent_path().filename().string();  // a picked "a.nrvlog/"
    const std::size_t dot = name.rfind('.');
    // "a.nrvlog" has its dot at 1 and goes on to the extension test; ".nrvlog" has it at 0 and is
    // refused.
    if (dot == std::string::npos || dot == 0) return false;
    return ascii_lower(name.substr(dot + 1)) == "nrvlog";
}

std::optional<LogPathList> add_picked_log_folder(const LogPathList& list, LogPathSet& selected,
                                                 const std::filesystem::path& folder) {
    if (!is_chunked_log_folder_name(folder)) return std::nullopt;
    LogPathList out = list;
    // A folder already listed still returns the list, unchanged; nullopt is kept for a folder with
    // the wrong name.
    if (!listed(out, folder)) {
        out.push_back(folder);
        selected.insert(folder);
    }
    return out;
}

LogPathList remove_log_path(const LogPathList& list, LogPathSet& selected, std::size_t position) {
    LogPathList out = list;
    if (position >= out.size()) return out;
    // The tick goes first, because after the erase `position` would refer to the next entry.
    selected.erase(out[position]);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(position));
    return out;
}

std::optional<std::filesystem::path> replace_log_paths(LogPathList& list, LogPathSet& selected, LogPathList paths) {
    LogPathList unique;
    for (auto& path : paths) {
        if (std::find(unique.begin(), unique.end(), path) == unique.end()) unique.push_back(std::move(path));
    }
    // The ticks must be pruned before `unique` is moved into the list below.
    std::erase_if(selected, [&](const std::filesystem::path& path) {
        return std::find(unique.begin(), unique.end(), path) == unique.end();
    });
    list = std::move(unique);
    return list.empty() ? std::nullopt : std::optional<std::filesystem::path>(list.front());
}

LogPathList ticked_log_paths(const LogPathList& list, const LogPathSet& selected) {
    LogPathList out;
    for (const auto& path : list) {
        if (selected.contains(path)) out.push_back(path);
    }
    return out;
}

std::filesystem::path log_picker_start_folder(const LogPathList& list) {
    if (list.empty()) return {};
    return list.front().parent_path();
}

}  // namespace narvo
