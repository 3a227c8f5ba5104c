/*
 * Builds the outcomes of commands that ask for something to be done, without doing it. Each
 * request function pairs a readable message with a structured FileRequest or AiAction, and two
 * small helpers mark the pair as ok. Nothing here touches a file or the bus; the effect comes only
 * when the outcome is applied by the host. The name functions at the end map the kinds to fixed
 * texts.
 */
#include <fmt/format.h>

#include "command/commands.hpp"
#include "command/file_request_rules.hpp"

namespace narvo {
namespace {

// true means the request was formed, not that it was carried out. Both arguments are taken by
// value and moved on, so callers can pass temporaries without a second copy.
outcome::FileRequested file_request(std::string message, FileRequest request) {
    return {std::move(message), true, std::move(request)};
}

outcome::ActionRequested action_request(std::string message, AiAction action) {
    return {std::move(message), true, std::move(action)};
}

}  // namespace

// The empty braces leave format and bus unset, as neither applies to loading a log.
outcome::FileRequested request_log_load(const cmd::LogLoad& command) {
    return file_request(fmt::format("Log load requested: {}", command.path),
                        {FileRequestKind::LoadLog, command.path, {}, {}});
}

// The bus goes into both the message and the request; the host acts on the structured value and
// need not read the text.
outcome::FileRequested request_dbc_load(const cmd::DbcLoad& command) {
    return file_request(fmt::format("DBC load requested for Bus {}: {}", command.bus, command.path),
                        {FileRequestKind::LoadDbc, command.path, {}, command.bus});
}

outcome::FileRequested request_project_load(const cmd::ProjectLoad& command) {
    return file_request(fmt::format("Project load requested: {}", command.path),
                        {FileRequestKind::LoadProject, command.path, {}, {}});
}

// The message names no path, so the path is found only in the request.
outcome::FileRequested request_project_save(const cmd::ProjectSave& command) {
    return file_request("Project save requested", {FileRequestKind::SaveProject, command.path, {}, {}});
}

// The message shows the format that export_format_for derives from path and format, while the
// request keeps command.format as given. The derived format is therefore not part of the request.
outcome::FileRequested request_log_export(const cmd::LogExport& command) {
    return file_request(
        fmt::format("Log export requested ({}): {}", export_format_for(command.path, command.format), command.path),
        {FileRequestKind::ExportLog, command.path, command.format, {}});
}

// The message gives the bus and identifier but not the payload bytes, which stay in the action.
// Identifier 291 appears as 0x123.
outcome::ActionRequested request_tx_send(const cmd::TxSend& command) {
    return action_request(fmt::format("Frame scheduled for transmission on Bus {}: 0x{:X}", command.bus, command.id),
                          {AiActionKind::SendFrame, command.data, command.bus, command.id});
}

outcome::ActionRequested request_app_start() {
    return action_request("Start measurement requested", {AiActionKind::StartMeasurement, {}, {}, {}});
}

outcome::ActionRequested request_app_stop() {
    return action_request("Stop measurement requested", {AiActionKind::StopMeasurement, {}, {}, {}});
}

// The views point to string literals and stay valid for the whole run. The switch has no default,
// so a compiler can warn about a missing enumerator; the final return covers values outside the
// enum.
std::string_view file_request_kind_name(FileRequestKind kind) {
    switch (kind) {
        case FileRequestKind::LoadLog: return "LoadLog";
        case FileRequestKind::LoadDbc: return "LoadDbc";
        case FileRequestKind::LoadProject: return "LoadProject";
        case FileRequestKind::SaveProject: return "SaveProject";
        case FileRequestKind::ExportLog: return "ExportLog";
    }
    return "LoadLog";
}

std::string_view ai_action_kind_name(AiActionKind kind) {
    switch (kind) {
        case AiActionKind::SendFrame: return "SendFrame";
        case AiActionKind::StartMeasurement: return "StartMeasurement";
        case AiActionKind::StopMeasurement: return "StopMeasurement";
    }
    return "SendFrame";
}

}  // namespace narvo
