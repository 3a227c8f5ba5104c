/*
 * Writes AI settings on a background thread so that the caller does not wait for the disk. One
 * slot holds the newest unsaved settings: a save replaces what still waits there, so a quick
 * series may write only the last. The mutex guards the slot, the ending flag and the outcomes, but
 * not the thread handle, so saving and destruction must not overlap.
 */
#include "ai/settings_saver.hpp"

#include <utility>

#include "base/thread_start.hpp"

namespace narvo {

// Settings still waiting are written before the thread ends, so the join may take as long as that
// write.
AiSettingsSaver::~AiSettingsSaver() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void AiSettingsSaver::save(SavedAiSettings settings) {
    {
        std::lock_guard lock(mutex_);
        waiting_ = std::move(settings);
    }
    if (!thread_.joinable()) {
        auto started = start_thread("the AI settings writer", [this] { write_waiting(); });
        if (!started) {
            // Without a thread the write is done here, late rather than lost.
            std::optional<SavedAiSettings> now;
            {
                std::lock_guard lock(mutex_);
                now = std::exchange(waiting_, std::nullopt);
            }
            SettingsWrite written = save_ai_settings(*now);
            std::lock_guard lock(mutex_);
            outcomes_.push_back(std::move(written));
            return;
        }
        thread_ = std::move(*started);
    }
    wake_.notify_one();
}

std::vector<SettingsWrite> AiSettingsSaver::take_outcomes() {
    std::lock_guard lock(mutex_);
    return std::exchange(outcomes_, {});
}

void AiSettingsSaver::write_waiting() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return waiting_ || ending_; });
        // The slot is checked before ending, so the last save is not dropped.
        if (!waiting_) return;  // ending with nothing left to write
        const SavedAiSettings settings = std::exchange(waiting_, std::nullopt).value();
        // Unlocked during the write, so new saves and outcome reads need not wait for it.
        lock.unlock();
        SettingsWrite written = save_ai_settings(settings);
        lock.lock();
        outcomes_.push_back(std::move(written));
    }
}

}  // namespace narvo
