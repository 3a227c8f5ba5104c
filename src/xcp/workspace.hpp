#pragma once

// What a project load and a project save do to the calibration workspace, the
// compact text the change fingerprint hashes, and the identity and transport
// of a new session.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "can/frame.hpp"
#include "hardware/config.hpp"
#include "xcp/session.hpp"

namespace narvo {

// A session as read from a project: the definition source inferred when none
// is stored, the saved selections derived from the enabled stored variables
// when the project holds none, and the stored variables emptied (they come
// back when the definition is loaded again). Paths are left as they are.
void prepare_loaded_xcp_session(XcpSession& session);

// The copy that is saved or fingerprinted: every session's variables as they
// are, and its selections rebuilt from its managed variables (unresolved
// selections kept).
XcpWorkspace xcp_workspace_for_save(const XcpWorkspace& workspace);

// A new session "xcp_{n}" named "ECU{n}" with the smallest n no session uses
// as id; its transport follows the first enabled hardware input.
XcpSession new_xcp_session(const XcpWorkspace& workspace, const std::vector<HardwareChannelConfig>& inputs);

// The buses and identifiers of the command and response frames of every
// session whose transport is complete and valid, connected or not; each
// identifier in the format its number gives it (extended above 0x7FF).
std::set<std::pair<BusNumber, FrameIdentifier>> configured_xcp_frame_ids(const XcpWorkspace& workspace);

// The first session with exactly this id, or nullptr.
XcpSession* find_xcp_session(XcpWorkspace& workspace, std::string_view id);
const XcpSession* find_xcp_session(const XcpWorkspace& workspace, std::string_view id);

}  // namespace narvo
