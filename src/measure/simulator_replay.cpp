#include "measure/simulator_replay.hpp"

#include <utility>
#include <vector>

#include "platform/folder_hold.hpp"
#include "session/chunk_reader.hpp"
#include "session/paths.hpp"

namespace narvo {

namespace {

// Frames of the frame list looked at per call.
constexpr std::size_t kListReplayStep = 4096;

// The frames on show, read from the list's snapshot: each is copied only
// when it is handed to the replay.
class FrameListReplay final : public ReplayFrames {
public:
    FrameListReplay(FrameList frames, BusNumber bus) : frames_(std::move(frames)), bus_(bus) {}
    void rewind() override { next_ = 0; }
    std::expected<bool, std::string> next(std::vector<CanFrame>& out) override {
        out.clear();
        if (next_ == frames_.size()) return false;
        const std::size_t end = std::min(frames_.size(), next_ + kListReplayStep);
        for (; next_ < end; ++next_) {
            CanFrame frame = frames_[next_];
            if (simulator_replays(frame, bus_)) out.push_back(std::move(frame));
        }
        return true;
    }

private:
    FrameList frames_;
    BusNumber bus_;
    std::size_t next_ = 0;
};

// Every frame of a session on disk, chunk by chunk in the manifest's order,
// a group at a time. The folders are reached through descriptors opened at
// the start, so a rename of the session folder does not matter, and the
// session folder is held until the replay is dropped.
class SessionReplay final : public ReplayFrames {
public:
    SessionReplay(OpenedSessionFolders folders, std::filesystem::path session_folder, LogSessionManifest manifest, BusNumber bus)
        : hold_(platform::FolderHold::of(folders.session.get())),
          folders_(std::move(folders)),
          session_folder_(std::move(session_folder)),
          manifest_(std::move(manifest)),
          bus_(bus) {}
    void rewind() override {
        chunk_ = 0;
        reader_.reset();
    }
    std::expected<bool, std::string> next(std::vector<CanFrame>& out) override {
        out.clear();
        while (!reader_) {
            if (chunk_ == manifest_.chunks.size()) return false;
            const std::filesystem::path name = manifest_.chunks[chunk_].file;
            const std::filesystem::path shown = session_folder_ / kChunksFolderName / name;
            auto file = open_session_chunk(folders_.chunks.get(), name, shown);
            if (!file) return std::unexpected(chunk_read_error_text(shown, file.error()));
            auto reader = ChunkFrameReader::open(std::move(*file), shown, manifest_.version, kChunkReadBuffer);
            if (!reader) return std::unexpected(reader.error());
            reader_.emplace(std::move(*reader));
        }
        group_.clear();
        auto more = reader_->read_next(group_);
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            reader_.reset();
            ++chunk_;
            return true;
        }
        for (CanFrame& frame : group_) {
            if (simulator_replays(frame, bus_)) out.push_back(std::move(frame));
        }
        return true;
    }

private:
    platform::FolderHold hold_;
    OpenedSessionFolders folders_;
    std::filesystem::path session_folder_;
    LogSessionManifest manifest_;
    BusNumber bus_;
    std::size_t chunk_ = 0;
    std::optional<ChunkFrameReader> reader_;
    std::vector<CanFrame> group_;
};

}  // namespace

std::map<BusNumber, std::size_t> simulator_replay_counts(const FrameList& shown) {
    std::map<BusNumber, std::size_t> counts;
    for (const CanFrame& frame : shown) {
        if (simulator_replays(frame, frame.bus)) ++counts[frame.bus];
    }
    return counts;
}

ShownLog shown_log_of(FrameList frames) {
    ShownLog log;
    log.replayed = simulator_replay_counts(frames);
    log.frames = std::move(frames);
    return log;
}

std::expected<std::shared_ptr<ReplayFrames>, std::string> simulator_replay(const ShownLog& log, BusNumber bus) {
    if (!log.session_folder) return std::make_shared<FrameListReplay>(log.frames, bus);
    auto folders = open_session_folders(*log.session_folder);
    if (!folders) return std::unexpected(folders.error());
    return std::make_shared<SessionReplay>(std::move(*folders), *log.session_folder, log.manifest, bus);
}

}  // namespace narvo
