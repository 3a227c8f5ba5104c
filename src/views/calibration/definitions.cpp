/*
 * Loads the definitions that sessions were saved with in the background and hands finished results
 * to their sessions. One function starts the loads and queues them in the state, the other polls
 * that queue and takes one result per call. Both keep definition_busy equal to whether loads are
 * still queued.
 */
#include "views/calibration/definitions.hpp"

#include <fmt/format.h>

#include "xcp/definition_apply.hpp"
#include "xcp/workspace.hpp"

namespace narvo {

void start_saved_definition_loads(CalibrationState& state) {
    for (const auto& session : state.workspace.sessions) {
        if (!session.definition_source) continue;
        const bool a2l = *session.definition_source == XcpDefinitionSource::A2l;
        const auto& path = a2l ? session.a2l_path : session.symbol_path;
        if (!path) continue;
        auto load = a2l ? spawn_a2l_load(session.id, *path) : spawn_elf_load(session.id, *path);
        if (load) {
            state.definition_loads.push_back(std::move(*load));
        } else {
            // A load that cannot start blocks connecting just like one that fails later.
            XcpSessionRuntimeView& view = session_view(state, session.id);
            view.problem = load.error();
            view.connect_blocked = true;
        }
    }
    state.definition_busy = !state.definition_loads.empty();
}

bool take_definition_result(CalibrationState& state, const ConsoleSink& console) {
    for (auto it = state.definition_loads.begin(); it != state.definition_loads.end(); ++it) {
        RecvStatus status = RecvStatus::Empty;
        std::optional<XcpDefinitionLoad> message = it->try_recv(&status);
        // Passes over loads still running. A closed channel without a message means the load ended
        // without a result, and it is removed too.
        if (!message && status != RecvStatus::Disconnected) continue;
        // Erasing invalidates the iterator, so each path below returns instead of going on with
        // the loop.
        state.definition_loads.erase(it);
        state.definition_busy = !state.definition_loads.empty();
        if (!message) return true;
        XcpSession* session = find_xcp_session(state.workspace, message->session_id);
        if (!session) return true;
        XcpSessionRuntimeView& view = session_view(state, session->id);
        if (!message->result) {
            view.problem = message->result.error();
            view.connect_blocked = true;
            console.push(ConsoleLevel::Error, fmt::format("[XCP][{}] {}", session->name, message->result.error()));
            return true;
        }
        session->variables = definition_variables(std::move(*message->result));
        // Must follow the new variables, since the saved selections are matched against them.
        resolve_saved_selections(*session);
        view.problem.reset();
        view.connect_blocked = false;
        return true;
    }
    return false;
}

}  // namespace narvo
