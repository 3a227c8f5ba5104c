/*
 * Reads a project file's bytes under a size cap and accepts them only as UTF-8, and writes a
 * project by giving its pretty JSON text to the atomic file writer.
 */
#include "project/file.hpp"

#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"

namespace narvo {

std::expected<std::string, std::string> read_project_text(const std::filesystem::path& path) {
    auto text = platform::read_file_bytes(path, platform::kProjectFileSizeCap);
    if (!text) return text;
    if (!is_valid_utf8(*text)) return std::unexpected("stream did not contain valid UTF-8");
    return text;
}

std::expected<void, std::string> write_project_file(const std::filesystem::path& path, const ProjectConfig& project) {
    return platform::write_file_atomically(path, project_config_to_text(project));
}

}  // namespace narvo
