#pragma once

// The watch over a session's loaded definition file: the file's stamp (its
// last-write time, to the nanosecond, and its size) taken when the definition
// loaded, a differing stamp held as pending until a second look at least 3 s
// later sees it again (then the change is confirmed and connecting waits for
// a reload), and the file returning to its stamp clearing it all.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace narvo {

// What the file system reports for a definition file: present with its
// last-write time and size, or missing (no metadata, or not a regular file).
struct DefinitionFileStamp {
    bool present = false;
    std::filesystem::file_time_type modified{};
    std::uint64_t size = 0;

    friend bool operator==(const DefinitionFileStamp& a, const DefinitionFileStamp& b) {
        return a.present == b.present && (!a.present || (a.modified == b.modified && a.size == b.size));
    }
};

DefinitionFileStamp read_definition_stamp(const std::filesystem::path& path);

inline constexpr std::chrono::seconds kDefinitionCheckInterval{3};

struct XcpDefinitionTracking {
    std::optional<DefinitionFileStamp> stamp;    // the file as it was when the definition loaded
    std::optional<DefinitionFileStamp> pending;  // a differing observation, not yet confirmed
    std::optional<std::chrono::steady_clock::time_point> last_check;
    std::uint8_t confirmations = 0;  // checks in a row that saw the pending stamp (saturating)
    bool change_confirmed = false;   // Reload is offered and connecting refused
    bool connect_blocked = false;    // connecting is refused until the definition is reloaded or resolved
};

// One look at the file (`path`) of a disconnected session; `problem` is the
// session's problem text. Looks only on the first call, when forced while no
// change is pending, or 3 s after the last look. True while a change is pending.
bool check_definition_file_change(XcpDefinitionTracking& tracking, std::optional<std::string>& problem,
                                  const std::filesystem::path& path, bool force,
                                  std::chrono::steady_clock::time_point now);

// After a successful load or save: the file's stamp taken anew and connecting
// blocked while the file is missing or selections stay unresolved.
void refresh_definition_state(XcpDefinitionTracking& tracking, std::optional<std::string>& problem,
                              const std::filesystem::path& path, bool has_unresolved,
                              std::chrono::steady_clock::time_point now);

// Without a Calibration tab: an unconfirmed pending change is forgotten.
void forget_unconfirmed_definition_change(XcpDefinitionTracking& tracking);

}  // namespace narvo
