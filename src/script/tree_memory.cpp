#include "script/tree_memory.hpp"

#include <array>

namespace narvo {

namespace {

// Filled while the program starts, before any thread reads a tree.
constinit std::array<void (*)(), 4> tree_cache_drops{};
constinit std::size_t tree_cache_count = 0;

}  // namespace

bool add_script_tree_cache(void (*drop)()) {
    if (tree_cache_count == tree_cache_drops.size()) return false;
    tree_cache_drops[tree_cache_count++] = drop;
    return true;
}

void bound_script_tree_caches() {
    if (script_tree_bytes <= kScriptTreeBytesBound) return;
    for (std::size_t i = 0; i < tree_cache_count; ++i) tree_cache_drops[i]();
}

}  // namespace narvo
