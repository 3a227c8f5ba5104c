#include "dbc/zip_archive.hpp"

#include <zip.h>

#include <memory>

namespace narvo::xlsx {
namespace {

constexpr zip_uint32_t kDeflateLevel = 6;
constexpr zip_uint16_t kDosTimeMidnight = 0;
constexpr zip_uint16_t kDosDate1980Jan1 = (0 << 9) | (1 << 5) | 1;  // years since 1980, month, day
constexpr zip_uint32_t kRegularFileRwRR = 0100644u;

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

std::expected<void, std::string> add_part(zip_t* archive, const PackagePart& part) {
    zip_source_t* data = zip_source_buffer(archive, part.content.data(), part.content.size(), 0);
    if (data == nullptr) return std::unexpected(std::string(zip_strerror(archive)));
    const zip_int64_t index = zip_file_add(archive, part.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(data);
        return std::unexpected(std::string(zip_strerror(archive)));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(archive, entry, kDosTimeMidnight, kDosDate1980Jan1, 0) != 0 ||
        zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, kRegularFileRwRR << 16) != 0) {
        return std::unexpected(std::string(zip_strerror(archive)));
    }
    return {};
}

// Reads the whole content of a finished buffer source.
std::expected<std::string, std::string> source_bytes(zip_source_t* source) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        return std::unexpected(error_text(zip_source_error(source)));
    }
    if (zip_source_open(source) != 0) return std::unexpected(error_text(zip_source_error(source)));
    std::string bytes(stat.size, '\0');
    const zip_int64_t read = zip_source_read(source, bytes.data(), bytes.size());
    zip_source_close(source);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
        return std::unexpected(error_text(zip_source_error(source)));
    }
    return bytes;
}

}  // namespace

std::expected<std::string, std::string> zip_archive_bytes(const std::vector<PackagePart>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    zip_error_fini(&error);
    // The archive takes a reference on the buffer; keep ours to read the result.
    zip_source_keep(buffer.get());

    for (const auto& part : parts) {
        if (auto added = add_part(archive, part); !added) {
            zip_discard(archive);
            return std::unexpected(std::move(added.error()));
        }
    }
    if (zip_close(archive) != 0) {
        std::string text = zip_strerror(archive);
        zip_discard(archive);
        return std::unexpected(std::move(text));
    }
    return source_bytes(buffer.get());
}

}  // namespace narvo::xlsx
