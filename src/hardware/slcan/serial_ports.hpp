#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "hardware/discovery/types.hpp"

namespace narvo {

// The serial ports of this machine: every tty in /sys/class/tty with a backing
// device (legacy UART slots without hardware left out), named by device path.
// Never fails; an empty list is a valid answer.
std::vector<ComPortEntry> enumerate_serial_ports();

// The same listing over another sysfs tty class folder and device folder.
std::vector<ComPortEntry> enumerate_serial_ports_in(const std::filesystem::path& tty_class_dir,
                                                    std::string_view device_dir);

}  // namespace narvo
