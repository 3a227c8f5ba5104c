/*
 * Registers an executable as the handler of the project and package files by writing a MIME
 * package and a desktop entry, then running the desktop tools on them. The explicit command and
 * the quiet refresh both go through write_file_associations, which builds the texts, compares them
 * with the files on disk and decides whether the tools run. The files must be in place before the
 * tools start, because the tools read them. Errors travel up as text, and only the quiet refresh
 * drops them.
 */
#include "cli/file_associations.hpp"

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "base/terminal_out.hpp"
#include "platform/atomic_file.hpp"
#include "platform/child_process.hpp"
#include "platform/config_paths.hpp"
#include "platform/program_path.hpp"
#include "platform/read_file.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// Runs a tool when it is installed; a tool that is absent is no error.
std::expected<void, std::string> run_tool_if_present(const std::string& name, std::vector<std::string> arguments,
                                                     const fs::path& registered, bool tool_output) {
    const auto program = platform::find_program_on_path(name);
    if (!program) return {};
    // The child gets the full path found on PATH as its first argument, ahead of the caller's own
    // arguments.
    arguments.insert(arguments.begin(), program->string());
    platform::SpawnOptions options;
    options.stdout_stream = tool_output ? platform::StdStream::Inherit : platform::StdStream::Null;
    options.stderr_stream = tool_output ? platform::StdStream::Inherit : platform::StdStream::Null;
    auto child = platform::spawn_process(arguments, options);
    if (!child) return std::unexpected(fmt::format("Failed to run {}: {}", name, child.error()));
    auto status = child->wait();
    if (!status) return std::unexpected(fmt::format("Failed to run {}: {}", name, status.error()));
    // A tool that ran but exited with a failure is reported by the path being registered, while
    // one that could not be started or waited for is reported by its name.
    if (!status->success()) return std::unexpected(fmt::format("Failed to register {}", registered.string()));
    return {};
}

// Writes `text` to `path` unless the file already holds exactly that.
std::expected<bool, std::string> write_if_different(const fs::path& path, const std::string& text) {
    // A missing or unreadable file counts as different and goes on to be written. False means that
    // nothing on disk was touched.
    if (auto current = platform::read_file_bytes(path); current && *current == text) return false;
    std::error_code error;
    // Creates the missing parent folders first, as a fresh data folder may have none; folders that
    // already exist are no error.
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(fmt::format("Failed to register {}: {}", path.string(), error.message()));
    if (auto written = platform::write_file_atomically(path, text); !written) {
        // The write's own text names the file.
        return std::unexpected(fmt::format("Failed to register the file types: {}", written.error()));
    }
    return true;
}

}  // namespace

// Builds the value one character at a time, putting any escape before the character itself. For
// example, /opt/a$b%c becomes "/opt/a\\$b%%c" %f, with the quotes and both backslashes in the
// result.
std::expected<std::string, std::string> desktop_exec_value(const fs::path& executable) {
    const std::string path = executable.string();
    std::string quoted = "\"";
    for (char c : path) {
        // A desktop entry holds one key per line, so a line break would end the value in the
        // middle of the path.
        if (c == '\n' || c == '\r') {
            return std::unexpected(fmt::format("The executable path {} holds a line break and cannot be registered", path));
        }
        // Inside a quoted argument " ` $ \ are escaped with a backslash, and the
        // string-value rule doubles every backslash once more; % is doubled.
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
        } else if (c == '\\') {
            // Three backslashes here and the character appended below make four: one escapes the
            // other inside the quotes, and the string-value rule doubles both.
            quoted += "\\\\\\";
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += "\" %f";
    return quoted;
}

std::expected<std::string, std::string> desktop_entry_text(const fs::path& executable) {
    auto exec = desktop_exec_value(executable);
    if (!exec) return std::unexpected(exec.error());
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Narvo\n"
        "Comment=CAN and CAN FD bus analyser\n"
        "Exec={}\n"
        "Terminal=false\n"
        "MimeType={};{};\n"
        "Categories=Development;Electronics;\n",
        *exec, kProjectMimeType, kAppPackageMimeType);
}

// The type names must be the same constants the desktop entry lists under MimeType; otherwise the
// file patterns would lead to types that the entry does not handle.
std::string mime_package_text() {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"{}\">\n"
        "    <comment>Narvo Project</comment>\n"
        "    <glob pattern=\"*.nrvfg\"/>\n"
        "  </mime-type>\n"
        "  <mime-type type=\"{}\">\n"
        "    <comment>Narvo App Package</comment>\n"
        "    <glob pattern=\"*.nrvapp\"/>\n"
        "    <glob pattern=\"*.narvoapp\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n",
        kProjectMimeType, kAppPackageMimeType);
}

std::expected<AssociationWrite, std::string> write_file_associations(const fs::path& executable, const fs::path& data_home,
                                                                     bool always_run_tools, bool tool_output) {
    // Built before anything is written, so a path that cannot be quoted leaves both files as they
    // were.
    auto entry = desktop_entry_text(executable);
    if (!entry) return std::unexpected(entry.error());
    const fs::path desktop_file = data_home / "applications" / "narvo.desktop";
    const fs::path mime_folder = data_home / "mime";
    auto mime_changed = write_if_different(mime_folder / "packages" / "narvo.xml", mime_package_text());
    if (!mime_changed) return std::unexpected(mime_changed.error());
    auto entry_changed = write_if_different(desktop_file, *entry);
    if (!entry_changed) return std::unexpected(entry_changed.error());
    const bool changed = *mime_changed || *entry_changed;
    if (changed || always_run_tools) {
        // The tool takes the mime folder itself, not the packages folder below it that holds the
        // XML file.
        if (auto ran = run_tool_if_present("update-mime-database", {mime_folder.string()}, mime_folder, tool_output); !ran) {
            return std::unexpected(ran.error());
        }
        // xdg-mime is given the entry by its file name alone, so the entry has to be in the
        // applications folder by now.
        if (auto ran = run_tool_if_present("xdg-mime", {"default", "narvo.desktop", kProjectMimeType, kAppPackageMimeType},
                                           desktop_file, tool_output);
            !ran) {
            return std::unexpected(ran.error());
        }
    }
    // Reports file writes only: it is false when the tools ran just because always_run_tools was
    // set.
    return AssociationWrite{changed};
}

std::expected<void, std::string> register_file_associations() {
    const auto executable = platform::current_executable_path();
    if (!executable) return std::unexpected("Cannot find the path of the running executable.");
    auto data_home = platform::data_home_dir();
    if (!data_home) return std::unexpected(data_home.error());
    if (auto written = write_file_associations(*executable, *data_home, true, true); !written) {
        return std::unexpected(written.error());
    }
    print_out(".nrvfg and .nrvapp files are now associated with {}.\n", *executable);
    return {};
}

// When neither file differs, this costs two file reads and starts no process. If the executable
// has moved, the Exec line differs, so the entry is rewritten and the tools run.
void refresh_file_associations_quietly() {
    const auto executable = platform::current_executable_path();
    auto data_home = platform::data_home_dir();
    if (!executable || !data_home) return;
    (void)write_file_associations(*executable, *data_home, false, false);
}

}  // namespace narvo
