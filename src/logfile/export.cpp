#include "logfile/export.hpp"

#include "logfile/frame_writer.hpp"
#include "logfile/import.hpp"
#include "logfile/start_time.hpp"

namespace narvo {

std::expected<StreamedExport, std::string> stream_log_to_file(const std::filesystem::path& input,
                                                              const std::filesystem::path& output) {
    StreamedExport result;
    auto writer = LogFrameWriter::begin(output, ExistingTarget::Replace, read_log_start_time(input));
    if (!writer) result.written = std::unexpected(writer.error());
    // After the first write error nothing more is written; the read goes on for its count.
    // Each batch's list is given back to the reader, so the read holds one batch at a time.
    std::vector<CanFrame> spare;
    const auto write_batch = [&](std::vector<CanFrame>&& batch) {
        result.frames += batch.size();
        for (const CanFrame& frame : batch) {
            if (!result.written) break;
            if (auto written = writer->write(frame); !written) result.written = std::unexpected(written.error());
        }
        spare = std::move(batch);
    };
    auto read = import_log_batches(input, write_batch, {}, [&] { return std::move(spare); });
    if (!read) return std::unexpected(read.error());
    result.skipped = read->skipped;
    result.warnings = std::move(read->warnings);
    // A log without frames makes no file: the writer is dropped unfinished.
    if (result.written && result.frames > 0) result.written = std::move(*writer).finish();
    return result;
}

}  // namespace narvo
