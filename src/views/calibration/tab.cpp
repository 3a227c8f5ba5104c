#include "views/calibration/tab.hpp"

#include <fmt/format.h>

namespace narvo {

std::string format_calibration_live_value(const SampleValue* value, bool hex) {
    if (!value) return "-";
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, double>) {
                return fmt::format("{}", v);
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                if (hex && v >= 0) return fmt::format("0x{:X}", v);
                return fmt::format("{}", v);
            } else {
                return hex ? fmt::format("0x{:X}", v) : fmt::format("{}", v);
            }
        },
        *value);
}

}  // namespace narvo
