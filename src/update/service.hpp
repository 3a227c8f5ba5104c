#pragma once

// Where the update service is and how the updater talks to it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace narvo {

struct UpdateService {
    // HTTPS base address ending in "/"; the check goes to "api/releases/check-update" below it.
    std::string base_url = "https://updates.narvo.app/";
    // Extra trusted certificate authority (PEM file); empty: the system's roots only. Set by tests.
    std::string extra_ca_file;
    std::chrono::seconds check_connect_timeout{10};
    std::chrono::seconds check_read_timeout{10};
    // The check's child process is killed when it has not answered after this long.
    std::chrono::seconds check_time_limit{120};
    // The program started as the check's child process; empty: this program itself. Set by tests.
    std::filesystem::path check_program;
    std::chrono::seconds download_connect_timeout{15};
    // A download that receives nothing for this long ends with a read error.
    std::chrono::seconds download_stall_timeout{60};
    std::uint64_t max_installer_bytes = 512ull * 1024 * 1024;
};

}  // namespace narvo
