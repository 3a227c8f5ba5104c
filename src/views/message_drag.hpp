#pragma once

// The drag payload of a message dragged out of the Signal Tree and dropped on
// another view (the Log Monitor's pass and stop lists). The GUI copies the
// payload by bytes, so it holds its name inline.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "can/bus_number.hpp"

namespace narvo {

inline constexpr const char* kSignalTreeMessageDragType = "SignalTreeMessageDrag";

struct SignalTreeMessageDrag {
    BusNumber bus = 0;
    std::uint32_t id = 0;
    char name[128] = {};

    static SignalTreeMessageDrag of(BusNumber bus, std::uint32_t id, std::string_view name) {
        SignalTreeMessageDrag drag;
        drag.bus = bus;
        drag.id = id;
        const std::size_t length = std::min(name.size(), sizeof(drag.name) - 1);
        std::copy_n(name.data(), length, drag.name);
        return drag;
    }
    [[nodiscard]] std::string name_text() const { return std::string(name, std::find(name, name + sizeof(name), '\0')); }
};

}  // namespace narvo
