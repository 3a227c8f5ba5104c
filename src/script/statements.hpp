#pragma once

// The statement executor: runs a block's or a function's lines, read once
// into statements. Each statement line, `for` round and user-function call is
// one step; blocks nest at most kMaxScriptNesting deep. The interpreter's
// callers run blocks through script/interpreter.hpp.

#include "script/run.hpp"
#include "script/sites.hpp"

namespace narvo {

// A user function's returned value into `out`; false with the outcome in
// ctx.run.ending when the call gives none ("function '{}' returned no value").
// The function caller of every run (ScriptRun::call_function), through which
// the expressions call user functions.
bool call_script_function_value(const ScriptCallSite& call, ScriptExecContext& ctx, double& out);

}  // namespace narvo
