#pragma once

// The available-variables list of a session: which variables are listed (the
// search over symbol names with ASCII letters folded, compiler and C runtime
// library symbols hidden unless asked for) and in which order. The listing is
// kept between frames and made again only when the search, the sort, the
// flag or the session's definition changes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "views/calibration/state.hpp"

namespace narvo {

// The search text trimmed and with A-Z folded to a-z.
std::string available_search_key(std::string_view search);
// The indexes of the listed variables, in list order.
std::vector<std::size_t> filter_available_variables(std::span<const XcpVariable> variables, bool show_system,
                                                    std::string_view search_key);

// rows: the listed indexes in display order; total: listed with an empty search.
using AvailableListing = AvailableListingCache::Listing;

// The listing of the session's variables under the tab's search, flag and sort;
// `definition_generation` counts the definitions the window took over.
const AvailableListing& available_listing(CalibrationState& state, const XcpSession& session,
                                          std::uint64_t definition_generation);

}  // namespace narvo
