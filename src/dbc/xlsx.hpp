#pragma once

// A small SpreadsheetML (.xlsx) writer: sheets of inline-string cells with a
// fixed set of seven cell formats, merges, column widths, frozen rows and an
// auto filter. Every package part is produced as XML text here and stored in
// a ZIP archive.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace narvo::xlsx {

// Indices into the fixed cellXfs list of styles_xml().
enum CellFormat : std::uint8_t {
    kFormatDefault = 0,
    kFormatBody = 1,         // thin border, top, wrapped
    kFormatTitle = 2,        // bold white on dark blue
    kFormatHeader = 3,       // bold on light blue, centred, wrapped
    kFormatMessage = 4,      // bold dark on light yellow, centred, wrapped
    kFormatShortValue = 5,   // centred horizontally, top, wrapped
    kFormatEcuRole = 6,      // bold on light green, centred, wrapped
};

struct WorkbookCell {
    std::string text;
    std::uint8_t format = kFormatDefault;
};

// All 1-based and inclusive.
struct MergeRange {
    std::uint32_t first_row = 1;
    std::uint32_t first_column = 1;
    std::uint32_t last_row = 1;
    std::uint32_t last_column = 1;
};

inline constexpr double kDefaultColumnWidth = 14.0;

struct WorkbookSheet {
    std::optional<std::uint32_t> filter_header_row;  // auto filter from column A of this row
    std::string name;                                // sanitised only when the workbook is written
    std::vector<std::vector<WorkbookCell>> rows;     // cells from column A; a row may be empty
    std::vector<MergeRange> merges;
    std::vector<double> column_widths;  // A, B, ...; later columns get kDefaultColumnWidth
    std::uint32_t frozen_rows = 0;
};

// XML text escaping for element text and attribute values. Characters that XML
// 1.0 forbids (C0 controls other than tab, line feed and carriage return, and
// U+FFFE and U+FFFF) are dropped so the workbook always opens; everything else
// passes unchanged.
// xml_escape_char gives the entity, nothing for a dropped character, or a view
// of `c` itself (so `c` must outlive the result).
std::string_view xml_escape_char(const char& c);
std::string xml_escape(std::string_view text);

// Bijective base-26 column name of a 1-based column number: 1 A, 27 AA, 703 AAA.
std::string column_letters(std::uint32_t column);

// Worksheet name rule: characters XML cannot carry are dropped, the characters
// a sheet name may not hold become "_", a blank name becomes "Sheet", and the
// name is cut to 31 characters.
std::string sanitize_sheet_name(std::string_view name);

// Gives each sheet a name no earlier sheet has, adding " (2)", " (3)", ... when needed.
class SheetNameAllocator {
public:
    std::string allocate(const std::string& sanitized);

private:
    std::set<std::string> given_;
};

// The fixed package parts.
std::string_view styles_xml();
std::string workbook_rels_xml(std::size_t sheet_count);
std::string content_types_xml(std::size_t sheet_count);
std::string_view root_rels_xml();
std::string_view core_xml();
std::string app_xml(const std::vector<std::string>& titles);
std::string workbook_xml(const std::vector<std::string>& sheet_names);
std::string worksheet_xml(const WorkbookSheet& sheet);

// One ZIP entry of the package, in writing order.
struct PackagePart {
    std::string name;
    std::string content;
};

// Every part of the package for these sheets, in the order they are stored.
std::vector<PackagePart> workbook_parts(const std::vector<WorkbookSheet>& sheets);

// Writes the workbook to `path` through a ".tmp" sibling that replaces it at the
// end, so a failed write leaves any earlier file untouched.
std::expected<void, std::string> write_workbook(const std::filesystem::path& path,
                                                const std::vector<WorkbookSheet>& sheets);

}  // namespace narvo::xlsx
