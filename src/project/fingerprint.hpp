#pragma once

// The change fingerprint: a 64-bit SipHash-1-3 (key zero) of the project
// state, taken as a baseline at every load, save and New Project and compared
// at close to tell whether there are unsaved changes.

#include <cstdint>
#include <string>
#include <string_view>

#include "project/config.hpp"

namespace narvo {

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// Hashes the project as the window would save it. Left out: the window's
// geometry, the schema version, and in the dock layouts the members "rect",
// "viewport", "focused_node", "focused_surface" and "scroll" (resizing,
// scrolling and focus are no change). The DBC and sidecar paths, the log
// references, the single-hardware keys and every tab's kept key count, as
// the tabs' fingerprint rules have left them (views/project_records.hpp).
std::uint64_t project_fingerprint(const ProjectConfig& project);

}  // namespace narvo
