/*
 * Tests a lowered copy, so the chosen spelling is kept: "Demo.NRVAPP" stays, "demo" becomes
 * "demo.nrvapp".
 */
#include "app_builder/package_path.hpp"

#include "base/text_trim.hpp"

namespace narvo {

std::string gui_package_save_path(std::string chosen) {
    const std::string lowered = ascii_lower(chosen);
    if (!lowered.ends_with(".nrvapp") && !lowered.ends_with(".narvoapp")) chosen += ".nrvapp";
    return chosen;
}

}  // namespace narvo
