#include "platform/pin_libraries.hpp"

#include <link.h>
#include <dlfcn.h>

#include <string>
#include <vector>

namespace narvo::platform {

int pin_loaded_libraries(std::string_view name_part) {
    std::vector<std::string> paths;
    struct Search {
        std::string_view part;
        std::vector<std::string>* paths;
    } search{name_part, &paths};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (!name.empty() && name.find(s->part) != std::string_view::npos) s->paths->emplace_back(name);
            return 0;
        },
        &search);
    int pinned = 0;
    // RTLD_NOLOAD takes another reference on a library that is already loaded,
    // and RTLD_NODELETE keeps it mapped when the references drop to zero.
    for (const std::string& path : paths) {
        if (::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr) ++pinned;
    }
    return pinned;
}

}  // namespace narvo::platform
