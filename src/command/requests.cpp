#include <fmt/format.h>

#include "command/commands.hpp"
#include "command/file_request_rules.hpp"

namespace narvo {
namespace {

outcome::FileRequested file_request(std::string message, FileRequest request) {
    return {std::move(message), true, std::move(request)};
}

outcome::ActionRequested action_request(std::string message, AiAction action) {
    return {std::move(message), true, std::move(action)};
}

}  // namespace

CommandOutcome run_request(const LocalCommand& command) {
    if (const auto* load = std::get_if<cmd::LogLoad>(&command)) {
        return file_request(fmt::format("Log load requested: {}", load->path), {FileRequestKind::LoadLog, load->path, {}, {}});
    }
    if (const auto* load = std::get_if<cmd::DbcLoad>(&command)) {
        return file_request(fmt::format("DBC load requested for Bus {}: {}", load->bus, load->path),
                            {FileRequestKind::LoadDbc, load->path, {}, load->bus});
    }
    if (const auto* load = std::get_if<cmd::ProjectLoad>(&command)) {
        return file_request(fmt::format("Project load requested: {}", load->path),
                            {FileRequestKind::LoadProject, load->path, {}, {}});
    }
    if (const auto* save = std::get_if<cmd::ProjectSave>(&command)) {
        return file_request("Project save requested", {FileRequestKind::SaveProject, save->path, {}, {}});
    }
    if (const auto* exported = std::get_if<cmd::LogExport>(&command)) {
        return file_request(fmt::format("Log export requested ({}): {}", export_format_for(exported->path, exported->format),
                                        exported->path),
                            {FileRequestKind::ExportLog, exported->path, exported->format, {}});
    }
    if (const auto* send = std::get_if<cmd::TxSend>(&command)) {
        return action_request(fmt::format("Frame scheduled for transmission on Bus {}: 0x{:X}", send->bus, send->id),
                              {AiActionKind::SendFrame, send->data, send->bus, send->id});
    }
    if (std::holds_alternative<cmd::AppStart>(command)) {
        return action_request("Start measurement requested", {AiActionKind::StartMeasurement, {}, {}, {}});
    }
    return action_request("Stop measurement requested", {AiActionKind::StopMeasurement, {}, {}, {}});
}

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
