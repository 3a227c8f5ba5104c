/*
 * Carries state between a project file and the command-line session in both directions. Loading
 * checks the whole document before it touches the session, then copies the hardware settings and
 * loads the logs and DBCs the project names; a log or DBC that fails is reported without failing
 * the load. The parsed project stays in the session, and saving starts from a copy of it, so
 * settings the session does not manage survive a load and save. The session's own settings and
 * paths are then written over that copy.
 */
#include "cli/project_session.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/quoted_name.hpp"
#include "base/terminal_out.hpp"
#include "cli/loaders.hpp"
#include "measure/frame_merge.hpp"
#include "project/config.hpp"
#include "project/file.hpp"
#include "project/paths.hpp"
#include "views/project_records.hpp"

namespace narvo {

namespace {

// The folder a project's relative paths are joined to.
std::filesystem::path project_folder(const std::filesystem::path& project_path) {
    // A bare file name such as "a.json" has an empty parent, and "." then stands for the working
    // folder.
    std::filesystem::path base = project_path.parent_path();
    return base.empty() ? std::filesystem::path(".") : base;
}

// A session path as the project saved at `target` stores it: made absolute
// against the working folder, then relative to the project's folder when it
// lies inside it, so that the project's next load finds it from anywhere.
std::string stored_session_path(const std::filesystem::path& path, const std::filesystem::path& target) {
    // Both paths are brought to the same absolute, normalised form before they are compared. With
    // working folder /w, the path "p/../logs/a.log" becomes /w/logs/a.log; for a target of
    // "p/x.json" it lies outside /w/p and stays absolute. Normalising works on the text alone and
    // does not resolve symbolic links. If no absolute form can be made, the path is related to the
    // target as given.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return project_relative_path(path, target);
    return project_relative_path(absolute, std::filesystem::absolute(target, ec).lexically_normal());
}

// Covers the same fields as copy_hardware_settings and the assignments in save_session_project. A
// new setting belongs in all three: left out here, a change to it would not clear the project's
// hardware inputs on save.
bool same_hardware_settings(const CliSession& session, const ProjectConfig& project) {
    return session.hardware_type == project.hardware_type && session.protocol == project.protocol &&
           session.bitrate == project.baudrate && session.data_baudrate == project.data_baudrate &&
           session.channel == project.channel && session.port == project.usb_com_port &&
           session.usb_serial_baudrate == project.usb_serial_baudrate && session.usb_timeout_ms == project.usb_timeout_ms &&
           session.socketcan_interface == project.socketcan_interface;
}

// The loaded project with the session's changes: its hardware inputs stay while
// the session's hardware settings are the project's own, and a bus's metadata
// document stays while the bus holds the DBC the project named for it.
ProjectConfig project_to_save(const CliSession& session) {
    // Without a loaded project there is nothing to preserve, so the file starts from defaults,
    // including the default tab records.
    if (!session.loaded_project) {
        ProjectConfig fresh;
        store_default_tab_records(fresh);
        return fresh;
    }
    ProjectConfig project = *session.loaded_project;
    if (!same_hardware_settings(session, project)) project.hardware_channels.clear();
    const std::filesystem::path base = project_folder(session.project_path.value_or(std::filesystem::path()));
    // Paths compare as spelled, so the same file reached through another spelling counts as a
    // different one. The test reads project.dbc_paths, so both erasures below must run before that
    // map is cleared.
    const auto named_dbc_loaded = [&](BusNumber bus) {
        const auto named = project.dbc_paths.find(bus);
        const DbcDatabase* database = session.buses.database(bus);
        return named != project.dbc_paths.end() && database != nullptr && database->path == project_file_path(base, named->second);
    };
    std::erase_if(project.nrvdbc_paths, [&](const auto& entry) { return !named_dbc_loaded(entry.first); });
    std::erase_if(project.nrvdbc_documents, [&](const auto& entry) { return !named_dbc_loaded(entry.first); });
    // save_session_project refills these from what the session holds now, so a log or DBC that has
    // been replaced does not linger in the saved file.
    project.dbc_paths.clear();
    project.log_path.reset();
    project.log_paths.clear();
    return project;
}

void copy_hardware_settings(CliSession& session, const ProjectConfig& project) {
    session.hardware_type = project.hardware_type;
    session.protocol = project.protocol;
    session.bitrate = project.baudrate;
    session.data_baudrate = project.data_baudrate;
    session.channel = project.channel;
    session.port = project.usb_com_port;
    session.usb_serial_baudrate = project.usb_serial_baudrate;
    session.usb_timeout_ms = project.usb_timeout_ms;
    session.socketcan_interface = project.socketcan_interface;
}

// Files of one kind named by the project: how many loaded, and the paths of those that did not, quoted.
struct LoadTally {
    std::size_t loaded = 0;
    std::vector<std::string> failed;
};

// Two loaded and one failed gives "2 of 3 log files".
std::string tally_text(std::string_view kind, const LoadTally& tally) {
    return fmt::format("{} of {} {}", tally.loaded, tally.loaded + tally.failed.size(), kind);
}

// The list of logs wins; the single log_path is read only when the list is empty. If the first of
// three logs fails, the other two are merged, the tally is two loaded and one failed, and the
// second log becomes the session's log path.
LoadTally load_project_logs(CliSession& session, const ProjectConfig& project, const std::filesystem::path& base) {
    std::vector<std::string> logs = project.log_paths;
    if (logs.empty() && project.log_path) logs.push_back(*project.log_path);
    LoadTally tally;
    std::vector<FrameList> loaded;
    std::optional<std::filesystem::path> first_loaded;
    for (const std::string& log : logs) {
        const std::filesystem::path path = project_file_path(base, log);
        auto frames = load_log_with_spinner(path.string());
        if (!frames) {
            tally.failed.push_back(quoted_name(path.string()));
            continue;
        }
        ++tally.loaded;
        if (!first_loaded) first_loaded = path;
        loaded.push_back(std::move(*frames));
    }
    // Frames and log path change together, and only when the merge yields frames. Otherwise the
    // session keeps what it had, although logs that loaded without frames still count as loaded.
    if (FrameList merged = merge_frame_lists_by_time(std::move(loaded)); !merged.empty()) {
        session.frames = std::move(merged);
        session.log_path = first_loaded;
    }
    return tally;
}

// Sets only the buses whose DBC loads; a bus the project does not name, or whose file fails, keeps
// its present database.
LoadTally load_project_dbcs(CliSession& session, const ProjectConfig& project, const std::filesystem::path& base) {
    LoadTally tally;
    for (const auto& [bus, dbc] : project.dbc_paths) {
        const std::filesystem::path path = project_file_path(base, dbc);
        auto database = load_dbc_with_spinner(path.string());
        if (!database) {
            tally.failed.push_back(quoted_name(path.string()));
            continue;
        }
        ++tally.loaded;
        session.buses.set_database(bus, std::make_shared<const DbcDatabase>(std::move(*database)));
    }
    return tally;
}

}  // namespace

std::filesystem::path project_file_path(const std::filesystem::path& base, const std::string& path) {
    const std::filesystem::path given(path);
    return given.is_absolute() ? given : base / given;
}

// Each error return comes before the first change to the session, so a refused project leaves it
// as it was. From there on the result is success, and files that did not load show up only in the
// printed summary.
std::expected<void, std::string> load_project_into_session(CliSession& session, const std::string& path) {
    print_out("Loading project: {}\n", quoted_name(path));
    auto text = read_project_text(path);
    if (!text) return std::unexpected(with_quoted_name(text.error(), path));
    // Every key is checked, the tabs' keys as their tabs read them, though only the
    // hardware settings, the logs and the DBCs are taken.
    auto document = json::parse(*text);
    if (!document) return std::unexpected(document.error().display());
    auto project = ProjectConfig::from_parsed_text(*document, tab_key_reader());
    if (!project) return std::unexpected(project.error());
    if (auto refused = check_written_tab_keys(*document)) return std::unexpected(refused->display());

    // Saving relies on both: the path is the default target and gives the folder for comparing DBC
    // paths, and the project is the base of the next file.
    session.project_path = path;
    session.loaded_project = *project;
    const std::filesystem::path base = project_folder(path);
    copy_hardware_settings(session, *project);
    const LoadTally logs = load_project_logs(session, *project, base);
    const LoadTally dbcs = load_project_dbcs(session, *project, base);

    // "Fully loaded" only when it was: a project whose files failed says which.
    if (logs.failed.empty() && dbcs.failed.empty()) {
        print_out("✔ Project fully loaded: {}\n", quoted_name(path));
    } else {
        // The entries were quoted when they were tallied, so they are joined as they are, logs
        // before DBCs.
        std::vector<std::string> failed = logs.failed;
        failed.insert(failed.end(), dbcs.failed.begin(), dbcs.failed.end());
        print_out("⚠ Project partly loaded: {} ({}, {}); not loaded: {}\n", quoted_name(path), tally_text("log files", logs),
                   tally_text("DBC files", dbcs), fmt::join(failed, ", "));
    }
    return {};
}

// An explicit path wins over the session's project. The session is const, so saving a copy
// elsewhere does not redirect later saves: without a path they still go to the session's own
// project.
std::expected<void, std::string> save_session_project(const CliSession& session, const std::optional<std::string>& path) {
    std::filesystem::path target;
    if (path) {
        target = *path;
    } else if (session.project_path) {
        target = *session.project_path;
    } else {
        return std::unexpected("No save path provided");
    }
    // The refusal is settled before anything is built or written.
    if (auto refused = demo_project_overwrite_refusal(target, "Give pjt-save another path to save a copy.")) {
        return std::unexpected(std::move(*refused));
    }
    ProjectConfig project = project_to_save(session);
    // The copy carries the version of the file it was loaded from, so it is set to the one written
    // now.
    project.schema_version = kProjectSchemaVersion;
    // The single path and the list get the same entry, matching load_project_logs, which reads the
    // list first and falls back to the single path.
    if (session.log_path) {
        project.log_path = stored_session_path(*session.log_path, target);
        project.log_paths = {*project.log_path};
    }
    for (const auto& [bus, database] : session.buses.databases()) {
        project.dbc_paths[bus] = stored_session_path(database->path, target);
    }
    project.hardware_type = session.hardware_type;
    project.protocol = session.protocol;
    project.baudrate = session.bitrate;
    project.data_baudrate = session.data_baudrate;
    project.channel = session.channel;
    project.usb_com_port = session.port;
    project.usb_serial_baudrate = session.usb_serial_baudrate;
    project.usb_timeout_ms = session.usb_timeout_ms;
    project.socketcan_interface = session.socketcan_interface;
    // A write error goes to the caller, and the success line is printed only once the file is
    // written.
    if (auto written = write_project_file(target, project); !written) return written;
    print_out("✔ Project saved to {}\n", quoted_name(target.string()));
    return {};
}

}  // namespace narvo
