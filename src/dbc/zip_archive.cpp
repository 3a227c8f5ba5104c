/*
 * Packs named parts into a ZIP archive held in memory, using libzip through the function table
 * from zip_library. An empty growable buffer source serves as the archive's file: parts are queued
 * one by one, closing the archive compresses them into the buffer, and the bytes are then read
 * back. Most of the care goes into ownership, since each failure path must release just what the
 * library has not taken over.
 */
#include "dbc/zip_archive.hpp"

#include <memory>

#include "dbc/zip_library.hpp"

namespace narvo::xlsx {
namespace {

constexpr zip_uint32_t kDeflateLevel = 6;
constexpr zip_uint16_t kDosTimeMidnight = 0;
// DOS dates pack the day in the low 5 bits, then the month in 4, then the years since 1980. This
// gives 0 + 32 + 1 = 33, the earliest date the format can hold.
constexpr zip_uint16_t kDosDate1980Jan1 = (0 << 9) | (1 << 5) | 1;  // years since 1980, month, day
// Octal Unix mode: 0100000 marks a regular file and 0644 is its permissions.
constexpr zip_uint32_t kRegularFileRwRR = 0100644u;

std::expected<void, std::string> add_part(const ZipLibrary& zip, zip_t* archive, const PackagePart& part) {
    // The final 0 tells libzip not to free the data. It does not copy it either, so part.content
    // must stay alive and unchanged until the archive is closed.
    zip_source_t* data = zip.source_buffer(archive, part.content.data(), part.content.size(), 0);
    if (data == nullptr) return std::unexpected(std::string(zip.strerror(archive)));
    const zip_int64_t index = zip.file_add(archive, part.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // file_add takes over the source only when it succeeds, so this is the one path that must
        // free it. After that, the archive releases it.
        zip.source_free(data);
        return std::unexpected(std::string(zip.strerror(archive)));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip.set_file_compression(archive, entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip.file_set_dostime(archive, entry, kDosTimeMidnight, kDosDate1980Jan1, 0) != 0 ||
        zip.file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, kRegularFileRwRR << 16) != 0) {
        return std::unexpected(std::string(zip.strerror(archive)));
    }
    return {};
}

// Reads the whole content of a finished buffer source.
std::expected<std::string, std::string> source_bytes(const ZipLibrary& zip, zip_source_t* source) {
    zip_stat_t stat;
    zip.stat_init(&stat);
    if (zip.source_stat(source, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        return std::unexpected(std::string(zip.error_strerror(zip.source_error(source))));
    }
    if (zip.source_open(source) != 0) return std::unexpected(std::string(zip.error_strerror(zip.source_error(source))));
    std::string bytes(stat.size, '\0');
    const zip_int64_t read = zip.source_read(source, bytes.data(), bytes.size());
    zip.source_close(source);
    // A short read counts as a failure too, so a truncated archive is never returned as a result.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
        return std::unexpected(std::string(zip.error_strerror(zip.source_error(source))));
    }
    return bytes;
}

}  // namespace

std::expected<std::string, std::string> zip_archive_bytes(const std::vector<PackagePart>& parts) {
    const auto library = zip_library();
    if (!library) return std::unexpected(library.error());
    const ZipLibrary& zip = **library;
    zip_error_t error;
    zip.error_init(&error);
    const auto free_source = [&zip](zip_source_t* source) { zip.source_free(source); };
    std::unique_ptr<zip_source_t, decltype(free_source)> buffer(zip.source_buffer_create(nullptr, 0, 0, &error), free_source);
    if (!buffer) {
        // The message is owned by the error object, so it is copied before error_fini releases it.
        std::string text = zip.error_strerror(&error);
        zip.error_fini(&error);
        return std::unexpected(std::move(text));
    }
    // If this fails, the buffer still belongs to the unique_ptr, which frees it on return.
    zip_t* archive = zip.open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        std::string text = zip.error_strerror(&error);
        zip.error_fini(&error);
        return std::unexpected(std::move(text));
    }
    zip.error_fini(&error);
    // The archive takes a reference on the buffer; keep ours to read the result.
    zip.source_keep(buffer.get());

    for (const auto& part : parts) {
        if (auto added = add_part(zip, archive, part); !added) {
            zip.discard(archive);
            return std::unexpected(std::move(added.error()));
        }
    }
    // The compression and writing happen here. A failed close leaves the archive open, so it must
    // be discarded, and its message copied first because discarding frees it.
    if (zip.close(archive) != 0) {
        std::string text = zip.strerror(archive);
        zip.discard(archive);
        return std::unexpected(std::move(text));
    }
    return source_bytes(zip, buffer.get());
}

}  // namespace narvo::xlsx
