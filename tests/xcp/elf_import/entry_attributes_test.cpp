/*
 * Compares EntryAttributeReader with libdw on real compiler output, entry by entry. fixture_images
 * builds the sample programs, each_entry walks every unit of an image and hands a visitor the
 * entry with its unit's shape, and both readers report through the same collect callback into a
 * Seen list. Because Seen holds value addresses as well as names and forms, two lists are equal
 * only if both readers point at the same bytes in the same order. The second test reuses this walk
 * with a shortened unit end to pin down where reading stops.
 */
#include "xcp/elf_import/entry_attributes.hpp"

#include <gtest/gtest.h>

#include <dwarf.h>
#include <elf.h>

#include <tuple>

#include "platform/read_file.hpp"
#include "support/elf_fixtures.hpp"
#include "support/log_test_support.hpp"
#include "xcp/elf_import/elf_image.hpp"

namespace narvo {
namespace {

using testing::TempDir;

using Seen = std::vector<std::tuple<unsigned, unsigned, const unsigned char*>>;  // name, form, value

// Has the callback signature dwarf_getattrs expects, so the reader under test can be given the
// very same function. DWARF_CB_OK asks for the next attribute; another result would end the walk
// early.
int collect(Dwarf_Attribute* attr, void* seen) {
    static_cast<Seen*>(seen)->emplace_back(attr->code, attr->form, attr->valp);
    return DWARF_CB_OK;
}

// Every entry of every unit with the unit's shape, as libdw walks them.
template <typename Visit>
void each_entry(Elf* elf, const Visit& visit) {
    // The fatal assertions used here return from the enclosing function, which is why this helper
    // yields its results through visit and returns void.
    Dwarf* dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
    ASSERT_NE(dwarf, nullptr);
    const char* ident = elf_getident(elf, nullptr);
    Dwarf_Off offset = 0;
    Dwarf_Off next = 0;
    std::size_t header_size = 0;
    Dwarf_Half version = 0;
    std::uint8_t address_size = 0;
    std::uint8_t offset_size = 0;
    // dwarf_next_unit gives 0 for a unit and 1 after the last one, so the loop ends at the end of
    // the section.
    while (dwarf_next_unit(dwarf, offset, &next, &header_size, &version, nullptr, &address_size, &offset_size, nullptr, nullptr) == 0) {
        Dwarf_Die unit;
        ASSERT_NE(dwarf_offdie(dwarf, offset + header_size, &unit), nullptr);
        // The unit's end is worked out from its first entry. With offset 0x100, a header of 11
        // bytes and next 0x180, unit.addr lies at section + 0x10B; less 11 that is section +
        // 0x100, and plus 0x80 it is section + 0x180, one past the unit's last byte.
        const DwarfUnitShape shape{version, address_size, offset_size, ident[EI_DATA] == ELFDATA2MSB,
                                   static_cast<const unsigned char*>(unit.addr) - header_size + (next - offset)};
        // An explicit stack replaces recursion. Later siblings are visited first, which is
        // harmless because each entry is compared by itself.
        std::vector<Dwarf_Die> stack = {unit};
        while (!stack.empty()) {
            Dwarf_Die die = stack.back();
            stack.pop_back();
            ASSERT_NE(dwarf_tag(&die), DW_TAG_invalid);
            visit(die, shape);
            Dwarf_Die child;
            if (dwarf_child(&die, &child) == 0) {
                do stack.push_back(child);
                while (dwarf_siblingof(&child, &child) == 0);
            }
        }
        offset = next;
    }
    dwarf_end(dwarf);
}

// The builds of the DWARF fixture whose entries are read: DWARF 2, 4 and 5
// (locations as blocks and as expressions), optimised, compressed with zlib
// in both section styles and with zstd (read from the decompressed copy), and
// C++.
std::vector<std::pair<std::string, ElfImage>> fixture_images(const TempDir& dir) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> builds = {
        {"d2", {"-g", "-gdwarf-2", "-O0"}},          {"d4", {"-g", "-gdwarf-4", "-O0"}},
        {"d5", {"-g", "-gdwarf-5", "-O0"}},          {"d5_O2", {"-g", "-gdwarf-5", "-O2"}},
        {"d5_zlib", {"-g", "-gdwarf-5", "-gz=zlib"}}, {"d4_zlib_gnu", {"-g", "-gdwarf-4", "-gz=zlib-gnu"}},
    };
    std::vector<std::pair<std::string, ElfImage>> images;
    for (const auto& [name, flags] : builds) {
        EXPECT_TRUE(testing::compile(dir.path(), "fixture.c", testing::dwarf_fixture_source(), flags, name));
        // The build's name is also its output file name, and later the SCOPED_TRACE label that
        // tells which build failed.
        images.emplace_back(name, *ElfImage::open(*platform::read_file_bytes(dir / name)));
    }
    EXPECT_TRUE(testing::compile(dir.path(), "fixture.cpp",
                                 "namespace ns { struct B { static int shared; int q; }; int B::shared = 2; struct D : B { double w; } d; }\n"
                                 "int main() { return ns::B::shared + ns::d.q; }\n",
                                 {"-g", "-gdwarf-5", "-O0"}, "cpp"));
    images.emplace_back("cpp", *ElfImage::open(*platform::read_file_bytes(dir / "cpp")));
    EXPECT_TRUE(testing::run_tool({"/usr/bin/objcopy", "--compress-debug-sections=zstd", (dir / "d5").string(), (dir / "d5_zstd").string()}));
    const auto compressed = ElfImage::open(*platform::read_file_bytes(dir / "d5_zstd"));
    auto decompressed = compressed->with_zstd_sections_decompressed();
    EXPECT_TRUE(decompressed.has_value());
    if (decompressed) images.emplace_back("d5_zstd", std::move(*decompressed));
    return images;
}

// The attributes of a variable, and of types (with constants of every size).
const std::vector<unsigned> kVariableNames = {DW_AT_declaration, DW_AT_specification, DW_AT_abstract_origin, DW_AT_type,
                                              DW_AT_location,    DW_AT_name,          DW_AT_linkage_name,    DW_AT_MIPS_linkage_name};
const std::vector<unsigned> kTypeNames = {DW_AT_name,        DW_AT_type,        DW_AT_byte_size,   DW_AT_encoding,
                                          DW_AT_upper_bound, DW_AT_count,       DW_AT_bit_size,    DW_AT_data_member_location,
                                          DW_AT_decl_file,   DW_AT_const_value, DW_AT_sibling};

// What libdw's reader gives of the attributes of these names.
Seen libdw_attributes(Dwarf_Die& die, const std::vector<unsigned>& names) {
    // The search mask of dwarf_getattrs is not used; everything is gathered and then filtered. The
    // result keeps the order of the entry, not that of names, and the reader has to match that
    // order.
    Seen all;
    dwarf_getattrs(&die, collect, &all, 0);
    Seen wanted;
    for (const auto& attribute : all) {
        if (std::find(names.begin(), names.end(), std::get<0>(attribute)) != names.end()) wanted.push_back(attribute);
    }
    return wanted;
}

TEST(EntryAttributeReader, GivesWhatLibdwGivesForEveryEntry) {
    TempDir dir;
    for (const auto& [name, image] : fixture_images(dir)) {
        SCOPED_TRACE(name);
        for (const auto& names : {kVariableNames, kTypeNames}) {
            // One reader serves all units of the image, so anything it keeps between entries must
            // stay right when the unit changes.
            EntryAttributeReader reader(names);
            std::size_t attributes = 0;
            each_entry(image.elf(), [&](Dwarf_Die die, const DwarfUnitShape& unit) {
                const Seen expected = libdw_attributes(die, names);
                Seen seen;
                reader.read(&die, unit, collect, &seen);
                ASSERT_EQ(seen, expected) << "entry at " << dwarf_dieoffset(&die);
                attributes += seen.size();
            });
            // Without this floor the test would pass on an image where neither reader found
            // anything.
            EXPECT_GT(attributes, 20u);
        }
    }
}

// With the unit cut short anywhere inside an entry, the reader gives the
// wanted attributes up to the first value that runs past the cut, and reads
// nothing past it.
TEST(EntryAttributeReader, StopsAtTheEndOfACutUnit) {
    TempDir dir;
    for (const auto& [name, image] : fixture_images(dir)) {
        if (name != "d4" && name != "d5") continue;
        SCOPED_TRACE(name);
        EntryAttributeReader reader(kTypeNames);
        each_entry(image.elf(), [&](Dwarf_Die die, const DwarfUnitShape& unit) {
            // Entries with a wanted constant in their abbreviation are left to libdw.
            const Seen full = libdw_attributes(die, kTypeNames);
            // An implicit constant is stored in the abbreviation, so its address cannot be
            // compared with a cut inside the entry.
            if (full.empty() || std::any_of(full.begin(), full.end(), [](const auto& a) { return std::get<1>(a) == DW_FORM_implicit_const; })) {
                return;
            }
            const auto* start = static_cast<const unsigned char*>(die.addr);
            // The sweep goes up to 64 bytes beyond the start of the last wanted value, bounded by
            // the unit's real end, so cuts after that value are tried too.
            const unsigned char* last_end = std::get<2>(full.back()) + 64;
            for (const unsigned char* end = std::get<2>(full.front()); end < last_end && end <= unit.end; ++end) {
                DwarfUnitShape cut = unit;
                cut.end = end;
                Seen seen;
                reader.read(&die, cut, collect, &seen);
                Seen expected;
                // An attribute is expected when its value starts at or before the cut. With values
                // at 0x10, 0x14 and 0x20, a cut at 0x13 expects one attribute and a cut at 0x14
                // expects two.
                for (std::size_t j = 0; j < full.size() && (j == 0 || std::get<2>(full[j]) <= end); ++j) expected.push_back(full[j]);
                ASSERT_EQ(seen, expected) << "entry at " << dwarf_dieoffset(&die) << " cut " << (end - start) << " bytes in";
            }
        });
    }
}

}  // namespace
}  // namespace narvo
