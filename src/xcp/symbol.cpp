#include "xcp/symbol.hpp"

#include <fmt/format.h>

namespace narvo {

std::string calibration_symbol_id(std::uint64_t address, std::string_view name) {
    return fmt::format("{:X}:{}", address, name);
}

}  // namespace narvo
