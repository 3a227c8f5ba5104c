#include "app/top_panel.hpp"

#include "app/measurement.hpp"
#include "app/project_flow.hpp"
#include "project/paths.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "base/thread_start.hpp"
#include "platform/child_process.hpp"
#include "transmit/frame_build.hpp"
#include "update/check.hpp"
#include "update/download.hpp"

namespace narvo {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start, Clock::time_point now) {
    return std::chrono::duration<double>(now - start).count();
}

ArmedItems armed_items(const AnalyzerApp& app) {
    ArmedItems armed;
    armed.periodic_tx_rows = armed_periodic_row_count(app.transmit.tx_editor_states);
    return armed;
}

std::uint64_t dbc_message_count(const AnalyzerApp& app) {
    std::uint64_t n = 0;
    for (const auto& [bus, db] : app.buses.databases()) n += db->dbc.messages.size();
    return n;
}

std::uint64_t dbc_file_count(const AnalyzerApp& app) {
    return app.buses.databases().size();
}

void sync_protocol_with_first_enabled_input(AnalyzerApp& app) {
    const auto first = std::ranges::find_if(app.hardware_channels, [](const HardwareChannelConfig& c) { return c.enabled; });
    if (first != app.hardware_channels.end()) app.protocol = first->protocol;
}

}  // namespace

TopPanelInputs top_panel_inputs(const AnalyzerApp& app) {
    const auto now = Clock::now();
    TopPanelInputs in;
    in.spacing = 6.0f;
    in.measuring = app.measurement_running;
    in.file_operation_running = app.active_file_operation.has_value();
    in.inputs = &app.hardware_channels;
    in.armed = armed_items(app);
    if (app.measurement_running) {
        in.measurement_seconds = app.top.measurement_started_at ? seconds_since(*app.top.measurement_started_at, now) : 0.0;
    }
    if (app.progress) {
        FileProgress progress;
        progress.label = app.progress->label;
        if (app.progress->counts) progress.counts = std::pair(app.progress->counts->done, app.progress->counts->total);
        progress.seconds = seconds_since(app.progress->started_at, now);
        progress.finished = app.progress->finished_at.has_value();
        in.progress = progress;
    }
    in.follow_latest = app.top.follow_latest;
    in.hardware_window_open = app.top.hardware_window_open;
    in.dbc_popup_open = app.top.dbc_popup_open;
    const auto& entries = view_entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::vector<std::vector<std::uint64_t>> instances;
        const auto kind = tab_kind_from_name(entries[i].kind);
        for (const auto& ws : app.workspaces) instances.push_back(kind ? ws.dock_state.tab_instances(*kind) : std::vector<std::uint64_t>{});
        in.view_buttons[i].positions = holding_positions(instances);
        in.view_buttons[i].held_in_active =
            std::ranges::find(in.view_buttons[i].positions, app.active_workspace_index) != in.view_buttons[i].positions.end();
    }
    const auto demo = demo_project_path();
    in.recent = recent_menu(app.project.recent_projects, demo ? std::optional<std::string>(demo->string()) : std::nullopt);
    in.dbc_label = dbc_state_label(dbc_message_count(app), dbc_file_count(app));
    // Counts and loads come from the frames the measurement has taken in.
    const FrameStore& store = app.measurement->store();
    std::map<BusNumber, BusFrameCounts> bus_counts;
    for (const auto& [bus, counts] : store.bus_frame_counters) bus_counts[bus] = BusFrameCounts{counts.frames, counts.error_frames};
    const std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> message_counts(store.message_frame_counts.begin(),
                                                                                          store.message_frame_counts.end());
    in.totals = frame_totals(bus_counts, store.frame_list.size(), store.total_error_frames, message_counts, {});
    for (const auto& [bus, counts] : bus_counts) {
        const auto load = app.measurement->bus_loads().find(bus);
        in.bus_rows.push_back(BusLoadRow{bus, counts,
                                         load == app.measurement->bus_loads().end() ? std::nullopt
                                                                                    : std::optional(load->second.current_percent)});
    }
    in.update_status = &app.top.update_status;
    in.console = &app.console_lines;
    in.seen_console_lines = app.seen_console_lines;
    return in;
}

void apply_top_panel_requests(AnalyzerApp& app, const TopPanelRequests& r, WindowPort& window) {
    if (r.hardware_button_rect) app.top.hardware_button_rect = r.hardware_button_rect;
    if (r.dbc_button_rect) app.top.dbc_button_rect = r.dbc_button_rect;
    if (r.measurement_button_rect) app.top.measurement_button_rect = r.measurement_button_rect;
    if (r.repaint_soon) window.request_repaint_after(std::chrono::milliseconds(80));
    if (r.repaint_update) window.request_repaint_after(std::chrono::milliseconds(100));
    if (r.follow_latest) app.top.follow_latest = *r.follow_latest;
    if (r.acknowledge_console) app.seen_console_lines = app.console_lines.size();
    if (r.open_tab) (void)app.open_view_tab(*r.open_tab);
    if (r.toggle_hardware_window && !app.measurement_running) {
        app.top.hardware_window_open = !app.top.hardware_window_open;
        app.top.dbc_popup_open = false;
    }
    if (r.toggle_dbc_popup) {
        app.top.dbc_popup_open = !app.top.dbc_popup_open;
        app.top.hardware_window_open = false;
    }
    if (r.new_project) request_new_project(app);
    if (r.save_project_as) save_project_as(app);
    if (r.open_project) {
        FileDialogRequest request;
        request.mode = FileDialogMode::OpenFile;
        request.title = "Open Project";
        request.filters = {FileFilter{"Narvo Project", {"nrvfg"}}};
        app.dialogs.file_dialog(std::move(request), [](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
            if (!paths.empty()) load_project_into_app(target, paths.front());
        });
    }
    if (r.load_project) load_project_into_app(app, *r.load_project);
    if (r.start_measurement) {
        start_measurement(app);
        if (app.measurement_running) app.top.measurement_started_at = std::chrono::steady_clock::now();
    }
    if (r.stop_measurement) {
        stop_measurement(app);
        app.top.measurement_started_at.reset();
    }
    if (r.open_url) open_in_browser(app, *r.open_url, "Failed to open user manual: {}");
    if (r.download_update) {
        if (const auto* available = std::get_if<update_status::Available>(&app.top.update_status)) {
            if (const auto* installer = std::get_if<InstallerDelivery>(&available->delivery)) {
                auto [sender, receiver] = unbounded_channel<UpdateEvent>();
                app.top.update_channel = std::move(receiver);
                app.top.update_status = update_status::Downloading{};
                spawn_installer_download(std::move(sender), app.top.update_service, installer->url, installer->sha256);
            } else if (const auto* store = std::get_if<StoreDelivery>(&available->delivery)) {
                open_in_browser(app, store->link, "Failed to open the store: {}");
            }
        }
    }
    if (r.check_again && std::holds_alternative<update_status::DownloadFailed>(app.top.update_status)) start_update_check(app);
    if (r.install_update && restart_and_install_update(app)) std::_Exit(0);
}

void start_update_check(AnalyzerApp& app) {
    auto [sender, receiver] = unbounded_channel<UpdateEvent>();
    app.top.update_channel = std::move(receiver);
    app.top.update_status = update_status::Checking{};
    spawn_update_check(std::move(sender), app.top.update_service, std::string(kProgramVersion));
}

void poll_update_events(AnalyzerApp& app, WindowPort& window) {
    auto& top = app.top;
    if (top.update_channel) {
        RecvStatus status = RecvStatus::Empty;
        auto event = top.update_channel->try_recv(&status);
        if (event) {
            top.update_channel.reset();
            if (std::holds_alternative<update_event::UpToDate>(*event)) {
                push_console_line(app, ConsoleLevel::Normal, "Update check complete: latest version.");
                top.update_status = update_status::UpToDate{};
            } else if (const auto* failed = std::get_if<update_event::CheckFailed>(&*event)) {
                push_console_line(app, ConsoleLevel::Warning, fmt::format("Update check failed: {}", failed->message));
                top.update_status = update_status::CheckFailed{failed->message};
            } else if (const auto* available = std::get_if<update_event::Available>(&*event)) {
                const AvailableUpdate& update = available->update;
                UpdateDelivery delivery = InstallerDelivery{update.installer_url, update.installer_sha256};
                if (is_packaged_app()) delivery = StoreDelivery{update.store_link.value_or(std::string(kStoreSearchLink))};
                push_console_line(app, ConsoleLevel::Normal, fmt::format("Update available: v{}", update.version));
                top.update_status = update_status::Available{update.version, std::move(delivery)};
            } else if (const auto* finished = std::get_if<update_event::DownloadFinished>(&*event)) {
                if (const auto* error = std::get_if<std::string>(&finished->result)) {
                    push_console_line(app, ConsoleLevel::Warning, fmt::format("Update download failed: {}", *error));
                    top.update_status = update_status::DownloadFailed{*error};
                } else {
                    push_console_line(app, ConsoleLevel::Normal, "Update installer downloaded. Ready to install.");
                    top.update_status = update_status::ReadyToInstall{std::get<VerifiedInstaller>(finished->result)};
                }
            }
        } else if (status == RecvStatus::Disconnected) {
            top.update_channel.reset();
        }
    }
    const bool working = std::holds_alternative<update_status::Checking>(top.update_status) ||
                         std::holds_alternative<update_status::Downloading>(top.update_status);
    if (top.update_channel || working) window.request_repaint_after(std::chrono::milliseconds(80));
}

bool restart_and_install_update(AnalyzerApp& app) {
    if (app.active_file_operation) {
        push_console_line(app, ConsoleLevel::Warning,
                          fmt::format("Cannot {} while {} is in progress.", "restart Narvo for update",
                                      file_operation_display_text(*app.active_file_operation)));
        return false;
    }
    const auto* ready = std::get_if<update_status::ReadyToInstall>(&app.top.update_status);
    if (!ready) return false;
    const auto started = start_verified_installer(ready->installer);
    if (!started) {
        app.top.update_status = update_status::DownloadFailed{fmt::format("Failed to run installer: {}", started.error())};
        return false;
    }
    return true;
}

DiscoveryView discovery_view(const AnalyzerApp& app) {
    return DiscoveryView{app.top.discovery.last ? &*app.top.discovery.last : nullptr, app.top.discovery.in_progress};
}

void spawn_device_discovery(AnalyzerApp& app) {
    auto& discovery = app.top.discovery;
    if (discovery.in_progress) return;
    auto [sender, receiver] = unbounded_channel<DeviceDiscoveryReport>();
    auto thread = start_thread("device discovery", [sender = std::move(sender)]() mutable { run_device_discovery(std::move(sender)); });
    if (!thread) {
        push_console_line(app, ConsoleLevel::Warning, thread.error());
        discovery.done = true;
        return;
    }
    thread->detach();
    discovery.receiver = std::move(receiver);
    discovery.in_progress = true;
}

void poll_device_discovery(AnalyzerApp& app, WindowPort& window) {
    auto& discovery = app.top.discovery;
    if (discovery.receiver) {
        RecvStatus status = RecvStatus::Empty;
        if (auto report = discovery.receiver->try_recv(&status)) {
            discovery.last = std::move(*report);
            discovery.receiver.reset();
            discovery.in_progress = false;
            discovery.done = true;
        } else if (status == RecvStatus::Disconnected) {
            discovery.receiver.reset();
            discovery.in_progress = false;
            discovery.done = true;
        }
    }
    if (discovery.in_progress) window.request_repaint_after(std::chrono::milliseconds(100));
    if (!discovery.done && !discovery.in_progress) spawn_device_discovery(app);
}

void apply_hardware_window_requests(AnalyzerApp& app, const HardwareWindowRequests& requests, bool pressed_outside) {
    if (requests.recheck_devices) spawn_device_discovery(app);
    apply_row_requests(app.hardware_channels, app.buses, requests, discovery_view(app));
    sync_protocol_with_first_enabled_input(app);
    if (requests.close || pressed_outside) app.top.hardware_window_open = false;
}

std::vector<DbcPopupRow> dbc_popup_rows(const AnalyzerApp& app) {
    std::vector<DbcPopupRow> rows;
    for (const BusNumber bus : dbc_popup_buses(app.top.seen_buses, app.top.added_buses, app.buses.databases())) {
        DbcPopupRow row{bus, {}, "None"};
        if (const std::string* alias = app.buses.alias(bus)) row.alias = *alias;
        if (const DbcDatabase* db = app.buses.database(bus); db && !db->path.empty()) {
            const std::string name = db->path.filename().string();
            if (!name.empty()) row.file = name;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void load_dbc_into_bus(AnalyzerApp& app, const std::string& path, BusNumber bus) {
    (void)load_dbc_for_bus(path, bus, app.buses,
                           [&app](ConsoleLevel level, const std::string& text) { push_console_line(app, level, text); });
}

void apply_dbc_popup_requests(AnalyzerApp& app, const DbcPopupRequests& r) {
    if (r.alias) set_bus_alias(app.buses, app.hardware_channels, r.alias->first, r.alias->second);
    if (r.add_bus) add_manual_bus(app.top.added_buses, app.top.bus_to_add);
    if (r.clear) {
        app.buses.drop_dbc(*r.clear);
        forget_bus_unless_used(*r.clear, app.buses, app.top.added_buses, app.hardware_channels);
    }
    if (r.open_dbc) {
        const BusNumber bus = *r.open_dbc;
        FileDialogRequest request;
        request.mode = FileDialogMode::OpenFile;
        request.title = "Load DBC";
        request.filters = {FileFilter{"CAN Database", {"dbc"}}};
        app.dialogs.file_dialog(std::move(request), [bus](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
            if (!paths.empty()) load_dbc_into_bus(target, paths.front().string(), bus);
        });
    }
    if (r.open_editor) {
        app.dbc_editor.open = true;
        app.top.dbc_popup_open = false;
    }
    if (r.close) app.top.dbc_popup_open = false;
}

void open_in_browser(AnalyzerApp& app, const std::string& url, std::string_view failure_format) {
    const std::vector<std::string> argv = {"xdg-open", url};
    auto child = platform::spawn_process(argv);
    if (!child) {
        push_console_line(app, ConsoleLevel::Warning, fmt::vformat(failure_format, fmt::make_format_args(child.error())));
        return;
    }
    // Reaped in the background so that it leaves no zombie.
    auto waiter = start_thread("the browser launcher", [c = std::move(*child)]() mutable { (void)c.wait(); });
    if (waiter) waiter->detach();
}

}  // namespace narvo
