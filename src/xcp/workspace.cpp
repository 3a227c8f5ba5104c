/*
 * Prepares the XCP sessions of a workspace for loading and saving, creates new ones and finds them
 * by id. Loading reduces a session to its selections and the source of its definition, while
 * saving copies the symbols along with them. The lookup hands out pointers into the workspace's
 * own vector, so adding or removing a session can invalidate them.
 */
#include "xcp/workspace.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "xcp/session_json.hpp"

namespace narvo {

namespace {

// With both paths present, the A2L file wins only if some variable carries metadata; otherwise the
// symbol file does. Without either path there is no source to name.
std::optional<XcpDefinitionSource> inferred_definition_source(const XcpSession& session) {
    const bool any_a2l_metadata = std::ranges::any_of(session.variables, [](const XcpVariable& v) { return v.metadata.has_value(); });
    if (session.a2l_path && any_a2l_metadata) return XcpDefinitionSource::A2l;
    if (session.symbol_path) return XcpDefinitionSource::Elf;
    if (session.a2l_path) return XcpDefinitionSource::A2l;
    return std::nullopt;
}

}  // namespace

void prepare_loaded_xcp_session(XcpSession& session) {
    // Both this inference and the sync below read the variables, so they must run before the
    // variables are cleared.
    if (!session.definition_source) session.definition_source = inferred_definition_source(session);
    if (session.variable_configs.empty()) session.sync_variable_configs();
    session.variables.clear();
    session.daq_events.clear();
}

XcpWorkspace xcp_workspace_for_save(const XcpWorkspace& workspace) {
    // The stored form holds every symbol of the loaded definition, type trees
    // and roles included, beside the selections.
    XcpWorkspace copy;
    copy.sessions.reserve(workspace.sessions.size());
    for (const auto& session : workspace.sessions) {
        // Built field by field: a member not named here takes its default in the copy, so a new
        // one that must be saved has to be added. With no variables loaded there is nothing to
        // sync the selections against, and they are copied as they stand.
        copy.sessions.push_back(XcpSession{
            .id = session.id,
            .name = session.name,
            .transport = session.transport,
            .symbol_path = session.symbol_path,
            .a2l_path = session.a2l_path,
            .variables = session.variables,
            .variable_configs = session.variables.empty() ? session.variable_configs
                                                          : synced_variable_configs(session.variables, session.variable_configs),
            .definition_source = session.definition_source,
            .daq_events = session.daq_events,
        });
    }
    return copy;
}

XcpSession new_xcp_session(const XcpWorkspace& workspace, const std::vector<HardwareChannelConfig>& inputs) {
    // Takes the lowest free number: with xcp_1 and xcp_3 present, the new session is xcp_2, named
    // ECU2. Only the id is tested for being free, not the name.
    std::uint64_t n = 1;
    while (find_xcp_session(workspace, fmt::format("xcp_{}", n))) ++n;
    XcpSession session;
    session.id = fmt::format("xcp_{}", n);
    session.name = fmt::format("ECU{}", n);
    // The first enabled input supplies the bus; without one the transport keeps its defaults. CAN
    // FD raises both limits to 64, the largest payload of an FD frame.
    const auto input = std::ranges::find_if(inputs, [](const HardwareChannelConfig& c) { return c.enabled; });
    if (input != inputs.end()) {
        session.transport.channel = static_cast<std::int32_t>(input->logical_bus);
        if (input->protocol == CanProtocol::CanFd) {
            session.transport.mode = XcpTransportMode::CanFd;
            session.transport.max_cto = 64;
            session.transport.max_dto = 64;
        }
    }
    return session;
}

std::set<std::pair<BusNumber, FrameIdentifier>> configured_xcp_frame_ids(const XcpWorkspace& workspace) {
    std::set<std::pair<BusNumber, FrameIdentifier>> ids;
    for (const XcpSession& session : workspace.sessions) {
        const XcpTransportConfig& transport = session.transport;
        // A returned problem means the transport is unusable, so its ids are left out. Sessions
        // sharing a bus and an id yield one entry, as the result is a set.
        if (validate_xcp_transport(transport)) continue;
        const auto bus = static_cast<BusNumber>(transport.channel);
        ids.emplace(bus, FrameIdentifier::of_number(transport.cro_id));
        ids.emplace(bus, FrameIdentifier::of_number(transport.dto_id));
    }
    return ids;
}

XcpSession* find_xcp_session(XcpWorkspace& workspace, std::string_view id) {
    const auto found = std::ranges::find_if(workspace.sessions, [&](const XcpSession& s) { return s.id == id; });
    return found == workspace.sessions.end() ? nullptr : &*found;
}

const XcpSession* find_xcp_session(const XcpWorkspace& workspace, std::string_view id) {
    // Casting const away is sound only as long as the other overload does nothing but read the
    // workspace.
    return find_xcp_session(const_cast<XcpWorkspace&>(workspace), id);
}

}  // namespace narvo
