#pragma once

// A log file written frame by frame in the format its extension names (ASC,
// BLF or TRC, in any case). The file appears under its name only when
// `finish` succeeds; a writer dropped before leaves nothing behind.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "can/frame.hpp"
#include "logfile/asc/writer.hpp"
#include "logfile/blf/writer.hpp"
#include "logfile/local_time.hpp"
#include "logfile/output_file.hpp"
#include "logfile/trc/writer.hpp"

namespace narvo {

class LogFrameWriter {
public:
    // Errors: "Cannot write {path}: {reason}" (a folder, a full disk),
    // "Unsupported export format. Use .asc, .blf or .trc" or the format
    // writer's own. The file is dated with `start`, else the local time now.
    static std::expected<LogFrameWriter, std::string> begin(const std::filesystem::path& path,
                                                            ExistingTarget existing = ExistingTarget::Replace,
                                                            std::optional<LocalDateTime> start = std::nullopt);
    std::expected<void, std::string> write(const CanFrame& frame);
    std::expected<void, std::string> finish() &&;

private:
    using Writer = std::variant<AscWriter, BlfWriter, TrcWriter>;
    explicit LogFrameWriter(Writer writer) : writer_(std::move(writer)) {}

    Writer writer_;
};

}  // namespace narvo
