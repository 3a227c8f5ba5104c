/*
 * Turns a list of sheets into the XML parts of an .xlsx package and writes them to disk as one ZIP
 * archive. write_workbook drives it: workbook_parts first settles the sheet names, then renders
 * the parts in storage order, and the finished archive bytes go to an atomic file write. The parts
 * refer to one another by number, so sheet n must be sheet{n}.xml in the content types, the
 * relationships and the part name alike, and rId{n+1} in both the relationships and the workbook.
 * Text from the caller passes through xml_escape before it enters the XML.
 */
#include "dbc/xlsx.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dbc/zip_archive.hpp"
#include "platform/atomic_file.hpp"
#include "base/text_trim.hpp"

namespace narvo::xlsx {
namespace {

// Begins the parts that are built at run time. The constant parts below carry their own copy, so a
// change here has to be repeated in them.
constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Excel's limit on a worksheet name. It is applied to UTF-8 characters through first_chars, not to
// bytes.
constexpr std::size_t kMaxSheetNameChars = 31;

// The position of each xf in cellXfs is the number a cell writes in its s attribute, so the order
// must match CellFormat. Inside an xf, fontId, fillId and borderId are zero-based positions in the
// lists above it: kFormatHeader is 3, the fourth xf, which takes font 1 (bold), fill 3 (FFD9EAF7)
// and border 1 (thin). Append new entries at the end and raise the count attribute, or existing
// indices shift. Fills 0 and 1 stay none and gray125 because Excel reserves those two positions.
constexpr std::string_view kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<fonts count="4">
<font><sz val="9"/><name val="Arial"/></font>
<font><b/><sz val="9"/><name val="Arial"/></font>
<font><b/><sz val="9"/><color rgb="FFFFFFFF"/><name val="Arial"/></font>
<font><b/><sz val="9"/><color rgb="FF1F2937"/><name val="Arial"/></font>
</fonts>
<fills count="6">
<fill><patternFill patternType="none"/></fill>
<fill><patternFill patternType="gray125"/></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FF1F4E78"/><bgColor indexed="64"/></patternFill></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FFD9EAF7"/><bgColor indexed="64"/></patternFill></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FFFFF2CC"/><bgColor indexed="64"/></patternFill></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FFE2F0D9"/><bgColor indexed="64"/></patternFill></fill>
</fills>
<borders count="2">
<border><left/><right/><top/><bottom/><diagonal/></border>
<border><left style="thin"><color rgb="FFB7B7B7"/></left><right style="thin"><color rgb="FFB7B7B7"/></right><top style="thin"><color rgb="FFB7B7B7"/></top><bottom style="thin"><color rgb="FFB7B7B7"/></bottom><diagonal/></border>
</borders>
<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>
<cellXfs count="7">
<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>
<xf numFmtId="0" fontId="0" fillId="0" borderId="1" xfId="0" applyBorder="1"><alignment vertical="top" wrapText="1"/></xf>
<xf numFmtId="0" fontId="2" fillId="2" borderId="1" xfId="0" applyFill="1" applyFont="1" applyBorder="1"><alignment horizontal="left" vertical="center"/></xf>
<xf numFmtId="0" fontId="1" fillId="3" borderId="1" xfId="0" applyFill="1" applyFont="1" applyBorder="1"><alignment horizontal="center" vertical="center" wrapText="1"/></xf>
<xf numFmtId="0" fontId="3" fillId="4" borderId="1" xfId="0" applyFill="1" applyFont="1" applyBorder="1"><alignment horizontal="center" vertical="center" wrapText="1"/></xf>
<xf numFmtId="0" fontId="0" fillId="0" borderId="1" xfId="0" applyBorder="1"><alignment horizontal="center" vertical="top" wrapText="1"/></xf>
<xf numFmtId="0" fontId="1" fillId="5" borderId="1" xfId="0" applyFill="1" applyFont="1" applyBorder="1"><alignment horizontal="center" vertical="center" wrapText="1"/></xf>
</cellXfs>
<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>
</styleSheet>)";

// The entry point of the package: a reader finds the workbook and both property parts through
// these targets, so they must equal the part names used in workbook_parts.
constexpr std::string_view kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>
<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>
</Relationships>)";

// Holds no created or modified time, so this part is the same for every workbook.
constexpr std::string_view kCore =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<dc:creator>Narvo</dc:creator><cp:lastModifiedBy>Narvo</cp:lastModifiedBy>
</cp:coreProperties>)";

// UTF-8 continuation bytes have the bit pattern 10xxxxxx; each other byte starts a character.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `count` characters of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only lead bytes are counted, so a cut never lands inside a character. With "aéb" and a
        // count of 2, the bytes are a, C3, A9, b: the count reaches 2 after C3, A9 is skipped, and
        // the cut falls before b, giving "aé".
        if (is_continuation_byte(text[i])) continue;
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

// Length of the character at `i` when XML 1.0 forbids it (a C0 control other than
// tab, line feed and carriage return, or the noncharacter U+FFFE or U+FFFF), else 0.
std::size_t forbidden_in_xml(std::string_view text, std::size_t i) {
    // The unsigned cast matters where char is signed: bytes of 0x80 and above would otherwise be
    // negative and pass the test for being below 0x20. The index must lie inside the text.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r' ? 0 : 1;
    // U+FFFE is EF BF BE in UTF-8 and U+FFFF is EF BF BF. The size check comes before the third
    // byte is read, so a text that ends after EF BF is not read past its end.
    if (text.substr(i, 2) == "\xEF\xBF" && i + 2 < text.size() && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
        return 3;
    }
    return 0;
}

// Heights are in points and depend only on the row's position. worksheet_xml writes them with
// customHeight, so a spreadsheet program keeps them instead of fitting the row to its wrapped
// text.
double row_height(std::size_t row_number) {
    if (row_number == 1) return 24.0;
    if (row_number == 2) return 42.0;
    return 36.0;
}

}  // namespace

std::string_view xml_escape_char(const char& c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&apos;";
        // These three are the only controls below 0x20 that XML 1.0 allows, so they must return
        // before the range test below drops the rest.
        case '\t':
        case '\n':
        case '\r': return {&c, 1};
        default: break;
    }
    // Sees one byte at a time, so it can drop a control character but not U+FFFE or U+FFFF, which
    // take three bytes; xml_escape removes those before calling it.
    if (static_cast<unsigned char>(c) < 0x20) return {};
    return {&c, 1};
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const std::size_t skip = forbidden_in_xml(text, i); skip > 0) {
            // The loop's own increment covers the last dropped byte. For U+FFFE the length is 3,
            // so i moves on by 2 here and by 1 in the loop header.
            i += skip - 1;
            continue;
        }
        // The view returned may point at text[i] itself, which is fine because it is appended at
        // once while text is still alive.
        out += xml_escape_char(text[i]);
    }
    return out;
}

// The column must be at least 1, since the first subtraction would wrap 0 round to the largest
// 32-bit value.
std::string column_letters(std::uint32_t column) {
    std::string letters;
    std::uint32_t n = column;
    while (true) {
        // There is no zero digit in this numbering, so 1 is taken off before each digit. Column 28
        // becomes 27, which gives B and carries 1; that becomes 0, which gives A, and the result
        // is "AB". Letters come out last first, hence the insertion at the front.
        n -= 1;
        letters.insert(letters.begin(), static_cast<char>('A' + n % 26));
        if (n < 26) break;
        n /= 26;
    }
    return letters;
}

std::string sanitize_sheet_name(std::string_view name) {
    // Characters the XML cannot carry leave the name here, before the blank test and
    // the de-duplication, so that two written names never come out equal or empty.
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (const std::size_t skip = forbidden_in_xml(name, i); skip > 0) {
            i += skip - 1;
            continue;
        }
        // Comparing single bytes is enough here: the listed characters are ASCII, and no byte of a
        // multi-byte UTF-8 character has an ASCII value.
        out += std::string_view("*/:?[\\]").find(name[i]) != std::string_view::npos ? '_' : name[i];
    }
    // Trimming serves only the blank test. A name with text in it keeps its surrounding spaces.
    if (trim_unicode(out).empty()) return "Sheet";
    return std::string(first_chars(out, kMaxSheetNameChars));
}

// Expects a name that sanitize_sheet_name has already cleaned and cut, because the first use of a
// name is returned unchanged. Results depend on call order: "Data" asked for three times gives
// "Data", "Data (2)" and "Data (3)".
std::string SheetNameAllocator::allocate(const std::string& sanitized) {
    std::string name = sanitized;
    if (given_.contains(name)) {
        name = "Sheet";
        for (int n = 2; n <= 999; ++n) {
            const std::string suffix = fmt::format(" ({})", n);
            // Makes room for the suffix within the limit. " (2)" takes 4 characters and leaves 27
            // of the name, while " (10)" takes 5 and leaves 26. The suffix is ASCII, so its byte
            // size is also its character count.
            const std::size_t keep = kMaxSheetNameChars - suffix.size();
            std::string candidate = std::string(first_chars(sanitized, keep)) + suffix;
            if (!given_.contains(candidate)) {
                name = std::move(candidate);
                break;
            }
        }
    }
    // Suffixed names are recorded as well, so a later sheet that is really called "Data (2)" is
    // also seen as a duplicate.
    given_.insert(name);
    return name;
}

std::string_view styles_xml() { return kStyles; }

std::string_view root_rels_xml() { return kRootRels; }

std::string_view core_xml() { return kCore; }

// The styles take rId1, so sheet n gets rId{n+1}: the first sheet is rId2 and points to
// worksheets/sheet1.xml. workbook_xml uses the same shift, and changing only one of them would
// link sheets to the wrong part. Targets are relative to the xl folder.
std::string workbook_rels_xml(std::size_t sheet_count) {
    std::string out = fmt::format("{}\n<Relationships xmlns=\"{}\">\n", kDeclaration, kPackageRelNs);
    out += fmt::format(R"(<Relationship Id="rId1" Type="{}/styles" Target="styles.xml"/>)", kRelNs);
    out += '\n';
    for (std::size_t n = 1; n <= sheet_count; ++n) {
        out += fmt::format(R"(<Relationship Id="rId{}" Type="{}/worksheet" Target="worksheets/sheet{}.xml"/>)", n + 1,
                           kRelNs, n);
        out += '\n';
    }
    out += "</Relationships>";
    return out;
}

// The Default entries cover a part by its extension, and each Override gives one part its specific
// type. A part added to workbook_parts with a type of its own needs an Override here too.
std::string content_types_xml(std::size_t sheet_count) {
    std::string out = fmt::format(
        "{}\n<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n", kDeclaration);
    out += R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           "\n"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           "\n"
           R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
           "\n"
           R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
           "\n"
           R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
           "\n"
           R"(<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
           "\n";
    for (std::size_t n = 1; n <= sheet_count; ++n) {
        out += fmt::format(
            R"(<Override PartName="/xl/worksheets/sheet{}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)",
            n);
        out += '\n';
    }
    out += "</Types>";
    return out;
}

// The number of titles is written twice, in the heading pair and as the vector size, and both must
// equal the number of lpstr entries that follow.
std::string app_xml(const std::vector<std::string>& titles) {
    std::string out = fmt::format(
        "{}\n<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
        "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">\n",
        kDeclaration);
    out += "<Application>Narvo</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>\n";
    out += fmt::format(
        R"(<HeadingPairs><vt:vector size="2" baseType="variant"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>{}</vt:i4></vt:variant></vt:vector></HeadingPairs>)",
        titles.size());
    out += '\n';
    out += fmt::format(R"(<TitlesOfParts><vt:vector size="{}" baseType="lpstr">)", titles.size());
    for (const auto& title : titles) out += fmt::format("<vt:lpstr>{}</vt:lpstr>", xml_escape(title));
    out += "</vt:vector></TitlesOfParts>\n</Properties>";
    return out;
}

std::string workbook_xml(const std::vector<std::string>& sheet_names) {
    std::string out = fmt::format("{}\n<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets>\n", kDeclaration, kMainNs, kRelNs);
    for (std::size_t n = 1; n <= sheet_names.size(); ++n) {
        // sheetId starts at 1, and r:id is one higher because rId1 belongs to the styles in
        // workbook_rels_xml.
        out += fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="rId{}"/>)", xml_escape(sheet_names[n - 1]), n, n + 1);
    }
    out += "</sheets></workbook>";
    return out;
}

// The schema fixes the order of the child elements: dimension, sheetViews, sheetFormatPr, cols,
// sheetData, autoFilter, mergeCells, pageMargins. Excel may refuse or repair a sheet that has them
// in another order, so a new element must go in at its own place.
std::string worksheet_xml(const WorkbookSheet& sheet) {
    // Starts at 1, as last_row does below, so that a sheet without cells still has the valid range
    // A1:A1 and one col element. Otherwise the widest row decides.
    std::size_t column_count = 1;
    for (const auto& row : sheet.rows) column_count = std::max(column_count, row.size());
    const std::string last_column = column_letters(static_cast<std::uint32_t>(column_count));
    const std::size_t last_row = std::max<std::size_t>(sheet.rows.size(), 1);

    std::string out;
    out += kDeclaration;
    out += fmt::format(R"(<worksheet xmlns="{}" xmlns:r="{}"><dimension ref="A1:{}{}"/>)", kMainNs, kRelNs, last_column,
                       last_row);
    out += R"(<sheetViews><sheetView workbookViewId="0" zoomScale="85" zoomScaleNormal="85">)";
    if (sheet.frozen_rows > 0) {
        // The scrolling pane begins on the row just below the frozen ones: with 2 frozen rows,
        // ySplit is 2 and topLeftCell is A3.
        out += fmt::format(R"(<pane ySplit="{}" topLeftCell="A{}" activePane="bottomLeft" state="frozen"/>)",
                           sheet.frozen_rows, sheet.frozen_rows + 1);
    }
    out += R"(</sheetView></sheetViews><sheetFormatPr defaultRowHeight="18"/><cols>)";
    for (std::size_t c = 1; c <= column_count; ++c) {
        // Columns past the end of column_widths get the default width. Widths given for columns
        // beyond the widest row are not written.
        const double width = c <= sheet.column_widths.size() ? sheet.column_widths[c - 1] : kDefaultColumnWidth;
        out += fmt::format(R"(<col min="{}" max="{}" width="{:.2f}" customWidth="1"/>)", c, c, width);
    }
    out += "</cols><sheetData>";
    for (std::size_t r = 1; r <= sheet.rows.size(); ++r) {
        out += fmt::format(R"(<row r="{}" ht="{:.1f}" customHeight="1">)", r, row_height(r));
        const auto& row = sheet.rows[r - 1];
        for (std::size_t c = 1; c <= row.size(); ++c) {
            // The text sits in the cell itself as an inline string, so the package needs no shared
            // string table. The format is an unsigned 8-bit value, which fmt prints as a number
            // and not as a character.
            out += fmt::format(R"(<c r="{}{}" t="inlineStr" s="{}"><is><t>{}</t></is></c>)",
                               column_letters(static_cast<std::uint32_t>(c)), r, row[c - 1].format,
                               xml_escape(row[c - 1].text));
        }
        out += "</row>";
    }
    out += "</sheetData>";
    if (sheet.filter_header_row) {
        // The range runs from the header row to the last row over the full width. A header in row
        // 2 of a sheet with 10 rows and 4 columns gives A2:D10.
        out += fmt::format(R"(<autoFilter ref="A{}:{}{}"/>)", *sheet.filter_header_row, last_column, last_row);
    }
    // The element is left out when there are no merges, because the schema requires at least one
    // mergeCell inside mergeCells.
    if (!sheet.merges.empty()) {
        out += fmt::format(R"(<mergeCells count="{}">)", sheet.merges.size());
        for (const auto& m : sheet.merges) {
            out += fmt::format(R"(<mergeCell ref="{}{}:{}{}"/>)", column_letters(m.first_column), m.first_row,
                               column_letters(m.last_column), m.last_row);
        }
        out += "</mergeCells>";
    }
    out += R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)";
    return out;
}

std::vector<PackagePart> workbook_parts(const std::vector<WorkbookSheet>& sheets) {
    std::vector<std::string> titles;
    std::vector<std::string> names;
    // One allocator serves the whole workbook, so names are unique within it and numbering starts
    // afresh for the next one.
    SheetNameAllocator allocator;
    for (const auto& sheet : sheets) {
        titles.push_back(sanitize_sheet_name(sheet.name));
        names.push_back(allocator.allocate(titles.back()));
    }
    std::vector<PackagePart> parts;
    parts.push_back({"[Content_Types].xml", content_types_xml(sheets.size())});
    parts.push_back({"_rels/.rels", std::string(root_rels_xml())});
    parts.push_back({"docProps/app.xml", app_xml(titles)});
    parts.push_back({"docProps/core.xml", std::string(core_xml())});
    parts.push_back({"xl/workbook.xml", workbook_xml(names)});
    parts.push_back({"xl/_rels/workbook.xml.rels", workbook_rels_xml(sheets.size())});
    parts.push_back({"xl/styles.xml", std::string(styles_xml())});
    for (std::size_t n = 1; n <= sheets.size(); ++n) {
        // Numbering follows the position in the list, which is what ties this part to its name,
        // relationship and content type.
        parts.push_back({fmt::format("xl/worksheets/sheet{}.xml", n), worksheet_xml(sheets[n - 1])});
    }
    return parts;
}

std::expected<void, std::string> write_workbook(const std::filesystem::path& path,
                                                const std::vector<WorkbookSheet>& sheets) {
    // The whole archive is built in memory first, so a failure in the ZIP library returns before
    // the path is touched.
    auto archive = zip_archive_bytes(workbook_parts(sheets));
    if (!archive) return std::unexpected(std::move(archive.error()));
    return platform::write_file_atomically(path, *archive);
}

}  // namespace narvo::xlsx
