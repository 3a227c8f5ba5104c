#pragma once

// What the trees read from script text take in memory on one thread. Every
// statement, expression and condition tree alive counts its bytes here from
// its reading to its end, and the caches that keep trees (the block cache and
// the expression and condition caches) are emptied together once the trees
// alive take more than kScriptTreeBytesBound: a tree in use (a running
// block's, its calls', an evaluation's) lives on until its use ends, and a
// tree dropped is read from its text again when it is next needed, charged as
// any reading is.

#include <cstddef>
#include <cstdint>

namespace narvo {

inline constexpr std::int64_t kScriptTreeBytesBound = std::int64_t{32} << 20;

// The bytes of the trees alive on this thread.
inline thread_local constinit std::int64_t script_tree_bytes = 0;

// A tree's bytes in script_tree_bytes, given back when the tree ends.
class ScriptTreeBytes {
public:
    ScriptTreeBytes() = default;
    ScriptTreeBytes(const ScriptTreeBytes&) = delete;
    ScriptTreeBytes& operator=(const ScriptTreeBytes&) = delete;
    ~ScriptTreeBytes() { script_tree_bytes -= bytes_; }

    void set(std::size_t bytes) {
        script_tree_bytes += static_cast<std::int64_t>(bytes) - bytes_;
        bytes_ = static_cast<std::int64_t>(bytes);
    }

private:
    std::int64_t bytes_ = 0;
};

// A cache of trees: `drop` empties this thread's. Each cache adds itself once, at start-up.
bool add_script_tree_cache(void (*drop)());

// Every cache of trees on this thread emptied when the trees alive take more
// than the bound: the one door a cache passes before it keeps a new tree.
void bound_script_tree_caches();

}  // namespace narvo
