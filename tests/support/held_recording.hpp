#pragma once

// A recorded session of several chunks held in the window as after a
// measurement: the window's frame list keeps the session's last frames and
// the Log Monitor reads the rest from disk.

#include <filesystem>
#include <span>

#include "app/analyzer_app.hpp"
#include "can/frame.hpp"
#include "session/manifest.hpp"

namespace narvo::test {

// Records `frames` into the session folder `session` in chunks of 1 MB; the
// test fails when the writer fails or the session has one chunk only.
LogSessionManifest write_chunked_session(const std::filesystem::path& session, std::span<const CanFrame> frames);

// Holds the recorded session in `app` as a measurement's stop leaves it:
// `tail`, the session's last frames, in the frame list, the session's frame
// count in the store, and the disk log showing the tail.
void hold_as_after_measurement(AnalyzerApp& app, const std::filesystem::path& session, const LogSessionManifest& manifest,
                               std::span<const CanFrame> tail);

}  // namespace narvo::test
