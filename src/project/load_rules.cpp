/*
 * Converts a project between the form its file stores and the form the program works with. Loading
 * moves the older single DBC into the bus map, resolves stored paths against the project's
 * location and makes an input from the single-hardware keys if there is none. Saving turns the
 * paths back and stamps the schema version. Both pass their own path function to shared rewrite
 * helpers, and both change the record in place.
 */
#include "project/load_rules.hpp"

#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "project/paths.hpp"
#include "xcp/workspace.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

// Rewrites the path texts of one stored Log Stream state.
template <typename Rewrite>
void rewrite_playback_paths(json::Value& state, const Rewrite& rewrite) {
    // The state is free-form JSON, so each level is checked for its type first; whatever has
    // another shape is passed over unchanged.
    if (!state.is_object()) return;
    if (auto* sources = state.find("source_paths"); sources && sources->is_array()) {
        for (auto& path : sources->as_array()) {
            if (path.is_string()) path = json::Value(rewrite(path.as_string()));
        }
    }
    if (auto* filters = state.find("source_filters"); filters && filters->is_array()) {
        for (auto& filter : filters->as_array()) {
            json::Value* path = filter.is_object() ? filter.find("path") : nullptr;
            if (path && path->is_string()) *path = json::Value(rewrite(path->as_string()));
        }
    }
}

// Rewrites "a2l_path" and "symbol_path" of every stored calibration session.
template <typename Rewrite>
void rewrite_xcp_paths(XcpWorkspace& workspace, const Rewrite& rewrite) {
    for (auto& session : workspace.sessions) {
        // An absent path stays absent; the rewrite runs only on a stored one.
        if (session.symbol_path) session.symbol_path = rewrite(*session.symbol_path);
        if (session.a2l_path) session.a2l_path = rewrite(*session.a2l_path);
    }
}

template <typename Rewrite>
void rewrite_nrvdbc_file_paths(BusMap<json::Value>& documents, const Rewrite& rewrite) {
    for (auto& [bus, document] : documents) {
        // A document that is no object, or has no text under "file_path", is left as it is.
        json::Value* path = document.is_object() ? document.find("file_path") : nullptr;
        if (path && path->is_string()) *path = json::Value(rewrite(path->as_string()));
    }
}

}  // namespace

// The first enabled input wins and later ones are ignored. With none enabled, the single-hardware
// keys keep their values.
void sync_single_hardware_fields(ProjectConfig& p) {
    for (const auto& input : p.hardware_channels) {
        if (!input.enabled) continue;
        p.hardware_type = input.hardware_type;
        p.protocol = input.protocol;
        p.baudrate = input.baudrate;
        p.data_baudrate = input.data_baudrate;
        p.channel = input.device_channel;
        p.usb_serial_baudrate = input.serial_baudrate;
        p.usb_timeout_ms = input.timeout_ms;
        switch (input.hardware_type) {
            case HardwareType::Vector: {
                // The path is stored trimmed, and a device of blanks alone clears it, so "  "
                // gives no path rather than a blank one.
                const std::string trimmed(trim_unicode(input.device));
                p.vector_dll_path = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
                break;
            }
            // Taken as it stands, so an empty device empties the port too.
            case HardwareType::UsbCom: p.usb_com_port = input.device; break;
            case HardwareType::Pcan:
            case HardwareType::Kvaser:
            case HardwareType::SocketCan:
                // A blank device keeps the earlier interface. Trimming serves the test only: "
                // can1" is stored with its space.
                if (!trim_unicode(input.device).empty()) p.socketcan_interface = input.device;
                break;
            case HardwareType::Simulator: break;
        }
        return;
    }
}

void apply_project_load_rules(ProjectConfig& p, const fs::path& project_path) {
    // The older single DBC belongs to bus 0 unless bus 0 has one already.
    if (auto legacy = std::exchange(p.dbc_path, std::nullopt)) p.dbc_paths.try_emplace(0, std::move(*legacy));

    const auto resolve = [&](const std::string& stored) { return resolve_project_path(stored, project_path); };
    // Comes after the older DBC has joined the map, so that its path is resolved with the others.
    for (auto& [bus, path] : p.dbc_paths) path = resolve(path);
    for (auto& [bus, path] : p.nrvdbc_paths) path = resolve(path);
    rewrite_nrvdbc_file_paths(p.nrvdbc_documents, resolve);
    if (p.log_path) p.log_path = resolve(*p.log_path);
    for (auto& path : p.log_paths) path = resolve(path);
    rewrite_xcp_paths(p.xcp_workspace, resolve);
    for (auto& session : p.xcp_workspace.sessions) prepare_loaded_xcp_session(session);
    if (p.playback_states) {
        for (auto& [instance, state] : *p.playback_states) rewrite_playback_paths(state, resolve);
    }
    // Runs on resolved paths; saving strips before it shortens them, so both directions test the
    // working form.
    strip_temporary_log_paths(p.log_path, p.log_paths);

    // A project that lists inputs keeps them, and its single-hardware keys are then not consulted,
    // even if they differ.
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
    strip_temporary_log_paths(p.log_path, p.log_paths);
    if (p.log_path) p.log_path = stored(*p.log_path);
    for (auto& path : p.log_paths) path = stored(path);
    p.xcp_workspace = xcp_workspace_for_save(p.xcp_workspace);
    rewrite_xcp_paths(p.xcp_workspace, stored);
    if (p.playback_states) {
        for (auto& [instance, state] : *p.playback_states) rewrite_playback_paths(state, stored);
    }
    // Loading has already moved this path into dbc_paths, so keeping it would hold the same DBC
    // twice.
    p.dbc_path.reset();
    p.schema_version = kProjectSchemaVersion;
}

}  // namespace narvo
