#pragma once

// A Transmit row made Periodic and armed, with its data bytes written as hex
// text, as a user leaves one ready to send at its period.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transmit/editor_state.hpp"

namespace narvo::test {

inline TxMessageRow armed_periodic_row(std::uint32_t id, std::vector<std::string> bytes) {
    TxMessageRow row;
    row.no = 1;
    row.name = "Row";
    row.id = id;
    row.dlc = bytes.size();
    row.data_bytes = std::move(bytes);
    row.mode = TxMode::Periodic;
    row.periodic_armed = true;
    return row;
}

}  // namespace narvo::test
