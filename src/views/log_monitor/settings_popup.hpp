#pragma once

// The ranges of the Log Monitor settings popup's values.

#include <cstdint>

#include "session/storage_settings.hpp"

namespace narvo {

inline constexpr StorageValueRange kScrollLinesRange{1, 200};

}  // namespace narvo
