#pragma once

// The process's resident memory (VmRSS of /proc/self/status), for benchmarks
// that print how much memory a road holds.

#include <cstdint>
#include <fstream>
#include <string>

namespace narvo::test {

inline std::uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

inline double resident_mib() { return static_cast<double>(resident_bytes()) / (1024.0 * 1024.0); }

}  // namespace narvo::test
