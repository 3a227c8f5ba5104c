#pragma once

// The log import dialog's rules over the window's list of log files and its
// ticked entries: the shown name, adding picked files or a chunked log
// folder, removing an entry, and the paths to load.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace narvo {

using LogPathList = std::vector<std::filesystem::path>;
using LogPathSet = std::set<std::filesystem::path>;

// The file name (the whole path when it has none), shortened past 46
// characters to its first 21, "..." and its last 22.
std::string log_file_display_name(const std::filesystem::path& path);

// The list with the picked files that are not listed yet appended (and
// ticked), in the order picked. Picks that are not valid UTF-8 are skipped.
LogPathList add_picked_log_files(const LogPathList& list, LogPathSet& selected, const LogPathList& picked);

// Whether a folder name has the extension "nrvlog" (any ASCII case) after a
// dot that is not its first character.
bool is_chunked_log_folder_name(const std::filesystem::path& folder);

// The list with the folder appended and ticked when it is a chunked log
// folder not listed yet; nullopt when the folder is not a chunked log.
std::optional<LogPathList> add_picked_log_folder(const LogPathList& list, LogPathSet& selected,
                                                 const std::filesystem::path& folder);

// The list without the entry at `position`; its tick is removed.
LogPathList remove_log_path(const LogPathList& list, LogPathSet& selected, std::size_t position);

// Makes `paths` the list: duplicates dropped (first kept), ticks of paths no
// longer listed dropped. Returns the first path, the current log.
std::optional<std::filesystem::path> replace_log_paths(LogPathList& list, LogPathSet& selected, LogPathList paths);

// The ticked paths that are listed, in list order.
LogPathList ticked_log_paths(const LogPathList& list, const LogPathSet& selected);

// The folder the pickers start in: the parent of the first listed path, if any.
std::filesystem::path log_picker_start_folder(const LogPathList& list);

}  // namespace narvo
