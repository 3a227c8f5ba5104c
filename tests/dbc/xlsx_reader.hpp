/*
 * Gives a test several views of one written workbook: unpacked entries, raw header fields and
 * decoded cell texts. read_zip opens a path, central_directory needs the whole file's bytes in
 * memory, and sheet_cells takes XML such as the content of a ZipEntry. Archive problems are
 * recorded as non-fatal expectations and reading goes on where it can, so a caller still has to
 * check what came back.
 */
#pragma once

// Reads back what the workbook writer produced: the ZIP entries through libzip,
// the raw central directory records, and the inline-string cells of a sheet.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace narvo::test_support {

struct ZipEntry {
    std::string name;
    std::string content;
    std::uint16_t method = 0;
};

inline std::vector<ZipEntry> read_zip(const std::filesystem::path& path) {
    std::vector<ZipEntry> entries;
    int error = 0;
    // ZIP_CHECKCONS makes libzip run stricter consistency checks on the archive and refuse it on a
    // mismatch, so opening is already a test of the writer.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << "libzip error " << error;
    if (archive == nullptr) return entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // The content gets its full uncompressed size here because zip_fread below fills it in
        // place.
        ZipEntry entry{stat.name, std::string(stat.size, '\0'), stat.comp_method};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            EXPECT_EQ(zip_fread(file, entry.content.data(), stat.size), static_cast<zip_int64_t>(stat.size));
            zip_fclose(file);
        }
        entries.push_back(std::move(entry));
    }
    zip_close(archive);
    return entries;
}

// The fixed-size fields of one central directory record.
struct CentralRecord {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint16_t extra_length = 0;
    std::uint32_t external_attributes = 0;
    std::string name;
};

inline std::vector<CentralRecord> central_directory(const std::string& bytes) {
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                          (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
    };
    const auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    std::vector<CentralRecord> records;
    if (bytes.size() < 22) return records;
    const std::size_t end_record = bytes.size() - 22;  // no archive comment
    EXPECT_EQ(u32(end_record), 0x06054b50u);
    // The end record keeps the entry count at offset 10 and the start of the directory at offset
    // 16.
    std::size_t at = u32(end_record + 16);
    for (std::uint16_t i = 0; i < u16(end_record + 10); ++i) {
        EXPECT_EQ(u32(at), 0x02014b50u);
        CentralRecord record{u16(at + 8),  u16(at + 10), u16(at + 12), u16(at + 14),
                             u16(at + 30), u32(at + 38), bytes.substr(at + 46, u16(at + 28))};
        records.push_back(record);
        // A record is 46 fixed bytes followed by name, extra field and comment; a 19-byte name
        // without the other two moves the position by 65.
        at += 46u + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return records;
}

inline std::string xml_unescape(std::string text) {
    // The ampersand entity must stay last: &amp;lt; then decodes to the literal text &lt;, while
    // decoding it first would turn the same input into a bare less-than sign.
    const std::pair<std::string, std::string> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + plain.size())) {
            text.replace(at, entity.size(), plain);
        }
    }
    return text;
}

struct SheetCell {
    std::string text;
    int format = 0;
    friend bool operator==(const SheetCell&, const SheetCell&) = default;
};

inline void PrintTo(const SheetCell& cell, std::ostream* os) { *os << '"' << cell.text << "\" s=" << cell.format; }

// Cells by reference ("A1") from a worksheet's XML.
inline std::map<std::string, SheetCell> sheet_cells(const std::string& xml) {
    // The pattern fixes the attribute order and allows one style digit, so std::stoi always gets a
    // number. A cell in any other shape is left out without an error, and a repeated reference
    // keeps the last cell.
    static const std::regex cell(R"re(<c r="([A-Z]+[0-9]+)" t="inlineStr" s="([0-9])"><is><t>([^<]*)</t></is></c>)re");
    std::map<std::string, SheetCell> cells;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), cell); it != std::sregex_iterator(); ++it) {
        cells[(*it)[1]] = SheetCell{xml_unescape((*it)[3]), std::stoi((*it)[2])};
    }
    return cells;
}

}  // namespace narvo::test_support
