#pragma once

// The texts in code that are read once, each with what it reads to: an
// expression's, a condition's, and a call's (a built-in's or a user
// function's) with its argument texts.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "script/blocks.hpp"

namespace narvo {

struct ScriptExpressionTree;
struct ScriptConditionTree;

// An expression or condition text in code that was read once, with the tree it
// reads to, taken at its first evaluation. Trees live in per-thread caches, so a
// site is only ever filled and run by one thread.
struct ScriptExpressionSite {
    std::string_view text;
    mutable std::shared_ptr<const ScriptExpressionTree> tree;
};
struct ScriptConditionSite {
    std::string_view text;
    mutable std::shared_ptr<const ScriptConditionTree> tree;
};
// A call: its name and its argument texts. For a user function, the function
// table of a run stays as it is while the run lasts, so the function found,
// with its body, is kept for the rest of that run, which holds the body until
// it ends. A site does not own the body: bodies call each other, and would
// otherwise keep each other alive.
struct ScriptCallSite {
    std::string_view name;
    std::vector<ScriptExpressionSite> arguments;
    mutable const ScriptBlockTree* body_in_run = nullptr;  // held by the run found_in_run names
    mutable std::uint64_t found_in_run = 0;  // the run's serial, 0 before any
    mutable const ScriptFunctionTable::value_type* function = nullptr;  // nullptr: no such function
};

}  // namespace narvo
