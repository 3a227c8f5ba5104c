#pragma once

// The session on disk behind the frames on show. After a measurement it is
// the recording; a loaded session (decoded chunk by chunk) takes its place,
// so the Log Monitor's disk windows, the graphs' range loads and exports
// read that session's chunk files. Every load and every measurement start
// lets the previous one go first, so nothing reads a stale source.

#include <filesystem>

#include "session/manifest.hpp"

namespace narvo {

class AnalyzerApp;

// Drops the held session with everything that reads it: a recording or an
// earlier loaded session, a running disk window load, the stretch of it the
// Log Monitor shows, the graph range-load state and the series drawn from
// the previous frames.
void release_held_session(AnalyzerApp& app);

// Holds a loaded session whose frame list shows its last frames. `manifest`
// indexes exactly the chunk files it was decoded from. The session's
// post-logging XCP frames (the newest `ram_frame_limit`, within 10,000..100,000)
// follow its frames; a file that does not read is reported and left out.
// Every Log Monitor starts at the end of the session.
void hold_loaded_session(AnalyzerApp& app, const std::filesystem::path& folder, LogSessionManifest manifest);

}  // namespace narvo
