/*
 * Picks and orders the variables a session offers, and keeps the result in the tab's state so that
 * an unchanged frame costs only a few comparisons. available_listing normalises the search text,
 * compares all inputs with those of the last listing, and then returns, narrows or rebuilds it.
 * The returned reference points into that cache, so a later call can change what it shows.
 */
#include "views/calibration/available.hpp"

#include <algorithm>

#include "base/text_trim.hpp"
#include "views/calibration/labels.hpp"
#include "xcp/elf_import/elf_symbols.hpp"

namespace narvo {

namespace {

// Only the name is folded, so the key must come from available_search_key. "SpeedMax" contains
// "dma", found at start 4. An empty key matches at once.
bool contains_folded(std::string_view name, std::string_view key) {
    if (key.size() > name.size()) return false;
    for (std::size_t start = 0; start + key.size() <= name.size(); ++start) {
        std::size_t i = 0;
        while (i < key.size() && ascii_lower_char(name[start + i]) == key[i]) ++i;
        if (i == key.size()) return true;
    }
    return false;
}

}  // namespace

std::string available_search_key(std::string_view search) {
    std::string key(trim_ascii(search));
    for (char& c : key) c = ascii_lower_char(c);
    return key;
}

std::vector<std::size_t> filter_available_variables(std::span<const XcpVariable> variables, bool show_system,
                                                    std::string_view search_key) {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const std::string& name = variables[i].symbol.name;
        if (!show_system && is_runtime_library_symbol(name)) continue;
        if (!search_key.empty() && !contains_folded(name, search_key)) continue;
        rows.push_back(i);
    }
    return rows;
}

const AvailableListing& available_listing(CalibrationState& state, const XcpSession& session,
                                          std::uint64_t definition_generation) {
    AvailableListingCache& cache = state.available_cache;
    const std::string key = available_search_key(state.catalog_search);
    // The data pointer and the count are compared besides the generation, which also catches a
    // variable list that was replaced or resized.
    const bool definition_same = cache.session_id == session.id && cache.generation == definition_generation &&
                                 cache.variables == session.variables.data() && cache.count == session.variables.size();
    if (definition_same && cache.show_system == state.catalog_show_system && cache.search_key == key &&
        cache.sort == state.catalog_sort) {
        return cache.listing;
    }
    const bool same_list = definition_same && cache.show_system == state.catalog_show_system && cache.sort == state.catalog_sort;
    // The total ignores the search, so typing does not recount it.
    if (!definition_same || cache.show_system != state.catalog_show_system) {
        cache.listing.total = filter_available_variables(session.variables, state.catalog_show_system, "").size();
    }
    // Going from "sp" to "spe" narrows the rows, while going back to "sp" rebuilds them. An empty
    // last search is contained in any text, so the first letter narrows too.
    const bool refined = same_list && key.find(cache.search_key) != std::string::npos;
    if (refined) {
        // A search that holds the last one (a typed letter): only the rows
        // listed now can match, and they stay in their order.
        std::erase_if(cache.listing.rows, [&](std::size_t i) { return !contains_folded(session.variables[i].symbol.name, key); });
    } else {
        cache.listing.rows = filter_available_variables(session.variables, state.catalog_show_system, key);
    }
    // Direction 2 means unsorted and leaves the definition's order. Narrowed rows are already
    // sorted, and the stable sort keeps ties in definition order.
    if (!refined && state.catalog_sort.direction != 2 && cache.listing.rows.size() >= 2) {
        std::ranges::stable_sort(cache.listing.rows, [&](std::size_t a, std::size_t b) {
            return compare_available_variables(session.variables[a], session.variables[b], state.catalog_sort);
        });
    }
    // Stored last, because the tests above need the previous values.
    cache.session_id = session.id;
    cache.generation = definition_generation;
    cache.variables = session.variables.data();
    cache.count = session.variables.size();
    cache.show_system = state.catalog_show_system;
    cache.search_key = key;
    cache.sort = state.catalog_sort;
    return cache.listing;
}

}  // namespace narvo
