/*
 * Holds the rules a project passes through after reading and before writing, and decides what
 * becomes of its log references. Load and save mirror each other: one resolves stored paths, the
 * other turns them back into stored form, through the same helper for sidecar documents. The log
 * functions tell whether a project has nothing but temporary logs, and can bring back the
 * references an existing file holds.
 */
#include "project/load_save_rules.hpp"

#include <algorithm>

#include "base/text_trim.hpp"
#include "project/file.hpp"
#include "project/paths.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

template <typename Rewrite>
void rewrite_nrvdbc_file_paths(BusMap<json::Value>& documents, const Rewrite& rewrite) {
    for (auto& [bus, document] : documents) {
        json::Value* path = document.is_object() ? document.find("file_path") : nullptr;
        if (path && path->is_string()) *path = json::Value(rewrite(path->as_string()));
    }
}

}  // namespace

// Only the keys that the input's hardware type uses for its device change; an enabled Vector
// input, for example, leaves usb_com_port as it was.
void sync_single_hardware_fields(ProjectConfig& p) {
    for (const auto& input : p.hardware_channels) {
        if (!input.enabled) continue;
        p.hardware_type = input.hardware_type;
        p.protocol = input.protocol;
        p.baudrate = input.baudrate;
        p.data_baudrate = input.data_baudrate;
        p.channel = input.physical_channel;
        p.usb_serial_baudrate = input.serial_baudrate;
        p.usb_timeout_ms = input.timeout_ms;
        switch (input.hardware_type) {
            case HardwareType::Vector: {
                const std::string trimmed(trim_unicode(input.device));
                p.vector_dll_path = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
                break;
            }
            case HardwareType::UsbCom: p.usb_com_port = input.device; break;
            case HardwareType::Pcan:
            case HardwareType::Kvaser:
            case HardwareType::SocketCan:
                // The old interface survives a blank device, unlike the Vector path above, which a
                // blank one clears.
                if (!trim_unicode(input.device).empty()) p.socketcan_interface = input.device;
                break;
            case HardwareType::Simulator: break;
        }
        // Leaves at the first enabled input; going on would let later ones overwrite its settings.
        return;
    }
}

void apply_project_load_rules(ProjectConfig& p, const fs::path& project_path) {
    // The older single DBC belongs to bus 0 unless bus 0 has one already.
    if (auto legacy = std::exchange(p.dbc_path, std::nullopt)) p.dbc_paths.try_emplace(0, std::move(*legacy));

    const auto resolve = [&](const std::string& stored) { return resolve_project_path(stored, project_path); };
    for (auto& [bus, path] : p.dbc_paths) path = resolve(path);
    for (auto& [bus, path] : p.nrvdbc_paths) path = resolve(path);
    rewrite_nrvdbc_file_paths(p.nrvdbc_documents, resolve);
    if (p.log_path) p.log_path = resolve(*p.log_path);
    for (auto& path : p.log_paths) path = resolve(path);
    strip_temporary_log_paths(p.log_path, p.log_paths);

    // Reads the single-hardware keys as loaded, so a file from before the input list still ends up
    // with one input.
    if (p.hardware_channels.empty()) {
        p.hardware_channels.push_back(HardwareChannelConfig::from_single_hardware(
            p.hardware_type, p.vector_dll_path, p.channel, p.protocol, p.baudrate, p.data_baudrate, p.usb_com_port,
            p.usb_serial_baudrate, p.usb_timeout_ms, p.socketcan_interface));
    }
}

void apply_project_save_rules(ProjectConfig& p, const fs::path& project_path) {
    const auto stored = [&](const std::string& path) { return project_relative_path(path, project_path); };
    for (auto& [bus, path] : p.dbc_paths) path = stored(path);
    for (auto& [bus, path] : p.nrvdbc_paths) path = stored(path);
    rewrite_nrvdbc_file_paths(p.nrvdbc_documents, stored);
    // Has to precede the two lines below, so that the test for temporary logs sees working paths
    // and not the stored form.
    strip_temporary_log_paths(p.log_path, p.log_paths);
    if (p.log_path) p.log_path = stored(*p.log_path);
    for (auto& path : p.log_paths) path = stored(path);
    p.dbc_path.reset();
    p.schema_version = kProjectSchemaVersion;
}

// The list decides when it has entries, and one lasting log in it makes the answer false. The
// single log_path counts only when the list is empty, and a project with no log at all gives
// false.
bool only_temporary_logs(const ProjectConfig& project) {
    if (!project.log_paths.empty()) return std::ranges::all_of(project.log_paths, [](const std::string& p) { return is_temporary_log_path(p); });
    return project.log_path && is_temporary_log_path(*project.log_path);
}

void keep_log_references_of_file(ProjectConfig& project, const fs::path& path, const json::KeptOwners& tab_keys) {
    // Cleared first, so an unreadable or refused file leaves the project with no log references
    // instead of its current ones.
    project.log_path.reset();
    project.log_paths.clear();
    auto text = read_project_text(path);
    if (!text) return;
    auto previous = ProjectConfig::from_json_value(*text, tab_keys);
    if (!previous) return;
    // Only the two log members are taken over, spelt as in the file; no load rules have run, so
    // the paths are not resolved.
    project.log_path = std::move(previous->log_path);
    project.log_paths = std::move(previous->log_paths);
}

}  // namespace narvo
