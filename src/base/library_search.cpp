/*
 * Builds the ordered list of folders that may hold shared libraries and looks for files by name in
 * them. The loader configuration is read recursively into one list, which system_library_folders()
 * places between the environment's folders and the fixed ones. That order carries through to
 * system_library_files(), so it decides which copy of a library a caller meets first.
 */
#include "base/library_search.hpp"

#include "base/text_trim.hpp"
#include "platform/read_file.hpp"
#include "platform/search_path.hpp"

#include <glob.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

namespace narvo {
namespace {

constexpr int kMaxLoaderConfigDepth = 8;

void read_loader_config(const std::filesystem::path& config, int depth, std::vector<std::filesystem::path>& folders) {
    // The starting file has depth 0, so includes are followed eight deep; the limit also ends a
    // chain of files that include each other.
    if (depth > kMaxLoaderConfigDepth) return;
    auto text = platform::read_file_bytes(config, platform::kSettingsFileSizeCap);
    if (!text) return;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        line = trim_ascii(line.substr(0, line.find('#')));
        if (line.starts_with("include") && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
            std::filesystem::path pattern(std::string(trim_ascii(line.substr(7))));
            if (pattern.is_relative()) pattern = config.parent_path() / pattern;
            glob_t matches{};
            // glob sorts its matches, so included files are read in name order and their folders
            // land at the place of the include line. A pattern without a match adds nothing.
            if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
                for (std::size_t i = 0; i < matches.gl_pathc; ++i) read_loader_config(matches.gl_pathv[i], depth + 1, folders);
            }
            ::globfree(&matches);
        } else if (line.starts_with('/')) {
            // Cuts off what may follow the path: "/opt/a=libc6" gives "/opt/a".
            folders.emplace_back(std::string(line.substr(0, line.find_first_of(" \t=:,"))));
        }
    }
}

}  // namespace

std::vector<std::filesystem::path> loader_config_folders(const std::filesystem::path& config) {
    std::vector<std::filesystem::path> folders;
    read_loader_config(config, 0, folders);
    return folders;
}

std::vector<std::filesystem::path> system_library_folders() {
    const char* env = std::getenv("LD_LIBRARY_PATH");
    std::vector<std::filesystem::path> folders = platform::absolute_search_path(env != nullptr ? env : "");
    for (auto& folder : loader_config_folders("/etc/ld.so.conf")) folders.push_back(std::move(folder));
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib", "/lib", "/usr/local/lib"})
        folders.emplace_back(folder);
    return folders;
}

std::vector<std::filesystem::path> system_library_files(std::span<const std::string_view> file_names) {
    std::vector<std::filesystem::path> files;
    for (const auto& folder : system_library_folders()) {
        for (std::string_view name : file_names) {
            // Normalising makes "/usr/lib/." and "/usr/lib" give the same candidate, which the
            // search below then drops. Symbolic links are not resolved, so one file reached
            // through two folders can be listed twice.
            const auto candidate = folder.lexically_normal() / name;
            std::error_code error;
            // With the error_code overload, a folder that is absent or unreadable counts as
            // holding no file instead of throwing.
            if (!std::filesystem::is_regular_file(candidate, error)) continue;
            if (std::find(files.begin(), files.end(), candidate) == files.end()) files.push_back(candidate);
        }
    }
    return files;
}

}  // namespace narvo
