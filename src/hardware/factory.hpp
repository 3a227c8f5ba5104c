#pragma once

// Creation of the back end that serves one hardware input. Shared by the
// measurement engine and the command line.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "hardware/backend.hpp"
#include "hardware/config.hpp"
#include "hardware/simulator/backend.hpp"

namespace narvo {

// A new, unopened back end for the input's hardware type, given the fields of
// the input that type needs. A Simulator input replays `simulator_frames`
// (the caller passes only the input's own bus, error frames left out) or runs
// its counter generator without them. Vendor library load failures
// are kept by the back end and reported by its open.
std::expected<std::unique_ptr<CanBackend>, std::string> create_backend(const HardwareChannelConfig& input,
                                                                      std::shared_ptr<ReplayFrames> simulator_frames = nullptr);

}  // namespace narvo
