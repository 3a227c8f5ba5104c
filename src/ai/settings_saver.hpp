#pragma once

// The assistant's stored settings written to settings.json on a thread of
// its own, so that sending a prompt never waits for the disk.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "project/settings.hpp"

namespace narvo {

// Writes run one at a time in the order handed over; settings handed over
// while a write runs replace any still waiting, as only the newest matter.
// The thread starts with the first save; the destructor writes what waits
// and then ends it.
class AiSettingsSaver {
public:
    AiSettingsSaver() = default;
    AiSettingsSaver(const AiSettingsSaver&) = delete;
    AiSettingsSaver& operator=(const AiSettingsSaver&) = delete;
    ~AiSettingsSaver();

    void save(SavedAiSettings settings);
    // The outcomes of the writes finished since the last call, oldest first.
    std::vector<SettingsWrite> take_outcomes();

private:
    void write_waiting();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<SavedAiSettings> waiting_;
    bool ending_ = false;
    std::vector<SettingsWrite> outcomes_;
    std::thread thread_;
};

}  // namespace narvo
