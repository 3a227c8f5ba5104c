#include <algorithm>

#include "hardware/discovery/vendor.hpp"
#include "base/utf8.hpp"
#include "base/text_trim.hpp"

namespace narvo {

std::string device_name_text(std::span<const std::uint8_t> field) {
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    const std::span<const char> bytes(reinterpret_cast<const char*>(field.data()),
                                      static_cast<std::size_t>(end - field.begin()));
    return std::string(trim_unicode(utf8_lossy(bytes)));
}

}  // namespace narvo
