#include <gtest/gtest.h>

#include <bit>
#include <string>

#include <fmt/format.h>

#include "script/frame_context.hpp"
#include "script/name_comparisons.hpp"

namespace narvo {
namespace {

// A few signals are walked, more are found through their index: either way a
// later signal of a name comes first, every name finds its value, and a
// lookup compares a bounded number of names (all of a few, the logarithm of
// many).
TEST(ScriptContextVariables, FindsTheLaterSignalOfANameInBoundedComparisons) {
    for (const std::size_t count : {std::size_t{3}, kLinearSignalNames - 2, kLinearSignalNames + 1, std::size_t{1024}}) {
        SCOPED_TRACE(count);
        ScriptContextVariables context;
        context.signals.emplace_back("Dup", 1.0);
        for (std::size_t i = 0; i < count; ++i) context.signals.emplace_back(fmt::format("S{}", i), double(i));
        context.signals.emplace_back("Dup", 2.0);
        context.index_signals();
        const std::size_t names = context.signals.size();
        const bool walked = names <= kLinearSignalNames;
        const std::uint64_t most = walked ? names : std::bit_width(names) + 1;
        const auto compared = [&](std::string_view name) {
            const std::uint64_t before = script_name_comparisons();
            const std::optional<double> value = context.find(name);
            EXPECT_LE(script_name_comparisons() - before, most) << name;
            EXPECT_GE(script_name_comparisons() - before, 1u) << name;
            return value;
        };
        EXPECT_EQ(compared("Dup"), 2.0);
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(compared(fmt::format("S{}", i)), double(i));
        EXPECT_EQ(compared("Absent"), std::nullopt);
        EXPECT_EQ(compared("S"), std::nullopt);
    }
}

}  // namespace
}  // namespace narvo
