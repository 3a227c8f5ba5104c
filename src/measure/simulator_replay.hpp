#pragma once

// What a simulator input replays when a measurement starts: the log on show,
// every frame of it from the first, in order, pass after pass. The frames of
// a log held in memory are read from the frame list; those of a log whose
// frames are on disk (the finished recording or a loaded session, of which
// the frame list holds only the newest) are read from its session's chunk
// files a group at a time, so memory stays bounded whatever the log's
// length. The session folder is held while a replay reads it: a removal
// meanwhile is carried out once the replay is over.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "hardware/config.hpp"
#include "hardware/simulator/backend.hpp"
#include "measure/frame_list.hpp"
#include "session/manifest.hpp"

namespace narvo {

// Whether a simulator input on `bus` replays this frame of the log on show:
// it stands in for the other nodes of its bus, so it replays the frames
// received on its bus, error frames left out, and never the frames this
// program sent.
inline bool simulator_replays(const CanFrame& frame, BusNumber bus) {
    return frame.is_rx && !frame.is_error && frame.bus == bus;
}
// How many of the frames a simulator input on each bus replays (buses without any left out).
std::map<BusNumber, std::size_t> simulator_replay_counts(const FrameList& shown);

// The log on show, as a simulator replays it.
struct ShownLog {
    // The frames on show (a snapshot of the frame list).
    FrameList frames;
    // The session whose newest frames `frames` are, when the others are on
    // disk only: the replay reads the session instead.
    std::optional<std::filesystem::path> session_folder;
    LogSessionManifest manifest;
    // How many frames a simulator input on each bus replays.
    std::map<BusNumber, std::size_t> replayed;
};

// A log held in memory: its frames, with their counts.
ShownLog shown_log_of(FrameList frames);

// The replay of the frames of `log` that a simulator input on `bus` replays.
// A session whose folder cannot be opened fails with a sentence naming it.
std::expected<std::shared_ptr<ReplayFrames>, std::string> simulator_replay(const ShownLog& log, BusNumber bus);

}  // namespace narvo
