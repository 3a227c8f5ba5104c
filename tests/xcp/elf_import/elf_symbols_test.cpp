/*
 * Imports data symbols from ELF images and checks the resulting XcpSymbol lists: against readelf
 * run on the same file, against expected tables, or against a second import. Most images come from
 * gcc, ld, strip or objcopy at test time; one is laid out byte by byte, and others are sound
 * builds with bytes cut off or changed. The ElfImport tests share one directory of builds made
 * before the first of them runs, while the other image tests make their own. Where the imported
 * list can't show how a type was found, a test opens an ElfImage and calls match_dwarf_variables
 * itself, keeping the returned types alive while it follows pointers in the matches.
 */
#include "xcp/elf_import/elf_symbols.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>

#include "support/log_test_support.hpp"
#include "platform/read_file.hpp"
#include "support/elf_fixtures.hpp"
#include "support/program_run.hpp"
#include "xcp/elf_import/dwarf_types.hpp"
#include "xcp/elf_import/elf_image.hpp"

namespace narvo {
namespace {

using testing::TempDir;

// Returns the first symbol of that name, or null. Where a name occurs twice, the list's order by
// name and then address makes that the one at the lower address. The pointer leads into the vector
// passed in, so a result from a temporary list may be used only within the same expression, as in
// find(load(...), ...)->children.
const XcpSymbol* find(const std::vector<XcpSymbol>& symbols, std::string_view name) {
    const auto it = std::find_if(symbols.begin(), symbols.end(), [&](const XcpSymbol& s) { return s.name == name; });
    return it == symbols.end() ? nullptr : &*it;
}

// A failed import is recorded without stopping the caller, which goes on with an empty list. A
// later find then returns null, so a test that dereferences its result first needs an ASSERT on
// the pointer if it is to stop cleanly after a failed load.
std::vector<XcpSymbol> load(const std::filesystem::path& path) {
    auto symbols = load_elf_symbols(path);
    if (!symbols) {
        ADD_FAILURE() << symbols.error();
        return {};
    }
    return std::move(*symbols);
}

// What binutils' readelf says the kept symbols are: name, value, size and
// whether the section is writable, by the same filter.
struct ReadelfSymbol {
    std::string name;
    std::uint64_t value;
    std::uint64_t size;
    bool writable;
    // The defaulted comparison orders by name, value, size and writability in that order, which
    // std::set needs, and also brings the equality used when two sets are compared.
    friend auto operator<=>(const ReadelfSymbol&, const ReadelfSymbol&) = default;
};

// Runs readelf twice: the section table comes first, because a symbol row gives just a section
// index and the write flag has to be looked up under it. The symbol rows are then filtered by hand
// here, without help from the importer, so that the two results can disagree.
std::set<ReadelfSymbol> readelf_symbols(const std::filesystem::path& path) {
    const auto sections = testing::run_program({"/usr/bin/readelf", "-SW", path.string()});
    std::map<std::string, bool> writable_section;  // section index -> SHF_WRITE
    std::istringstream section_lines(sections.out);
    for (std::string line; std::getline(section_lines, line);) {
        const auto open = line.find('[');
        const auto close = line.find(']');
        // Section rows are the ones with a bracketed index. This passes over the prose lines
        // around the table and the column heading, whose "[Nr]" would otherwise reach std::stoul
        // and throw.
        if (open == std::string::npos || close == std::string::npos || line.find("Nr]") != std::string::npos) continue;
        const std::string index = line.substr(open + 1, close - open - 1);
        std::istringstream fields(line.substr(close + 1));
        std::vector<std::string> words;
        for (std::string w; fields >> w;) words.push_back(w);
        // Name Type Address Off Size ES Flg Lk Inf Al: the flags sit before the last three numbers.
        const bool has_flags = words.size() >= 10;
        // readelf pads small indexes, as in "[ 1]", so the trip through a number turns " 1" into
        // "1", the form in the symbol rows. The flags column is blank for some sections: ".data
        // PROGBITS 4000 3000 10 00 WA 0 0 8" has ten words and its flags at 10 - 4 = 6, whereas
        // nine words mean no flags and hence not writable.
        writable_section[std::to_string(std::stoul(index))] = has_flags && words[words.size() - 4].find('W') != std::string::npos;
    }
    const auto run = testing::run_program({"/usr/bin/readelf", "-sW", path.string()});
    std::set<ReadelfSymbol> out;
    std::set<std::pair<std::string, std::uint64_t>> seen;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        // A symbol row starts with a number and a colon, such as "12:". The column heading starts
        // with "Num:", which also ends in a colon and therefore needs its own test.
        if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx) || num.back() != ':' || num == "Num:") continue;
        // The rest of the row is taken as the name rather than one more word, so an unnamed symbol
        // still parses and comes out empty. Erasing up to npos clears a name made of blanks alone.
        std::getline(fields, name);
        name.erase(0, name.find_first_not_of(' '));
        if (const auto at = name.find('@'); at != std::string::npos) name.erase(at);
        const std::uint64_t v = std::stoull(value, nullptr, 16);
        // The size column is decimal or has a 0x prefix. Read as decimal, "0x186a0" would stop at
        // the x and give 0, and the symbol would be dropped as empty instead of having 100000
        // bytes.
        const std::uint64_t s = size.starts_with("0x") ? std::stoull(size, nullptr, 16) : std::stoull(size);
        if (v == 0 || s == 0 || type == "FUNC" || type == "SECTION" || type == "FILE" || type == "TLS" || type == "IFUNC") {
            continue;
        }
        // The insert comes last in the condition, so a pair of name and address is remembered only
        // once the row has passed the other filters. The first such row wins, and a repeat is
        // dropped even if its size differs.
        if (name.empty() || name.front() == '$' || !seen.insert({name, v}).second) continue;
        // An index that is not a section number, such as ABS or COM, has no entry in the map and
        // counts as writable. The count is tested first because operator[] would add a false entry
        // for it.
        const bool writable = writable_section.count(ndx) == 0 || writable_section[ndx];
        out.insert(ReadelfSymbol{name, v, s, writable});
    }
    return out;
}

// Reduces imported symbols to the four facts readelf can confirm. Data types and children are left
// out, so a comparison through this function says nothing about DWARF.
std::set<ReadelfSymbol> as_readelf(const std::vector<XcpSymbol>& symbols) {
    std::set<ReadelfSymbol> out;
    for (const auto& s : symbols) out.insert(ReadelfSymbol{s.name, s.address, s.size, s.writable});
    return out;
}

// Holds one set of compiled variants for the whole suite, since building them anew for each test
// would repeat every compiler run. Tests may add files to the directory under new names but must
// leave the variants as built, because other tests read them in whatever order they run.
class ElfImport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // The first compile that fails ends this function, so the variants listed after it are not
        // built either.
        for (const auto& [output, flags] : variants()) {
            ASSERT_TRUE(testing::compile(dir_->path(), "fixture.c", testing::dwarf_fixture_source(), flags, output));
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Pairs an output name with its compiler flags. Tests also fetch some builds by literal name,
    // so renaming an entry means changing them too. The symbols of d5_zlib are compared whole with
    // those of d5_O0_nopie, addresses included, so a flag that moves data has to change in both
    // entries.
    static std::vector<std::pair<std::string, std::vector<std::string>>> variants() {
        return {{"d2_O0_nopie", {"-g", "-gdwarf-2", "-O0", "-fno-PIE", "-no-pie"}},  // locations as blocks, not expressions
                {"d4_O0_pie", {"-g", "-gdwarf-4", "-O0", "-fPIE", "-pie"}},
                {"d5_O0_nopie", {"-g", "-gdwarf-5", "-O0", "-fno-PIE", "-no-pie"}},
                {"d4_O2_nopie", {"-g", "-gdwarf-4", "-O2", "-fno-PIE", "-no-pie"}},
                {"d5_O2_pie", {"-g", "-gdwarf-5", "-O2", "-fPIE", "-pie"}},
                {"d5_zlib", {"-g", "-gdwarf-5", "-O0", "-no-pie", "-gz=zlib"}},
                {"d4_zlib_gnu", {"-g", "-gdwarf-4", "-O0", "-no-pie", "-gz=zlib-gnu"}}};
    }
    static std::filesystem::path path(const std::string& name) { return dir_->path() / name; }
    static TempDir* dir_;
};

TempDir* ElfImport::dir_ = nullptr;

TEST_F(ElfImport, KeepsWhatReadelfShowsOfEveryBuild) {
    for (const auto& [output, flags] : variants()) {
        SCOPED_TRACE(output);
        const auto symbols = load(path(output));
        EXPECT_EQ(as_readelf(symbols), readelf_symbols(path(output)));
        EXPECT_TRUE(std::is_sorted(symbols.begin(), symbols.end(), [](const XcpSymbol& a, const XcpSymbol& b) {
            return a.name != b.name ? a.name < b.name : a.address < b.address;
        }));
        // The id is the address in upper-case hex without a prefix, a colon and the name, for
        // example "1000:in_data" for 0x1000. The address keeps ids apart where two symbols share a
        // name.
        for (const auto& s : symbols) EXPECT_EQ(s.id, fmt::format("{:X}:{}", s.address, s.name));
    }
}

TEST_F(ElfImport, TakesTheDwarfTypeOfEachVariable) {
    using T = XcpDataType;
    struct Case {
        std::string name;
        T type;
        // Zero children does not mean a scalar: g_ld and g_bigger are Bytes with nothing below
        // them. For arrays the count is of direct elements, so g_grid has 2 rather than its 6
        // numbers.
        std::size_t children;
    };
    // One table serves all the variants: the DWARF version, optimisation level and position
    // independence of a build must not change the type or the number of children a variable gets.
    const std::vector<Case> cases = {
        {"g_u8", T::U8, 0},      {"g_i8", T::I8, 0},           {"g_sc", T::I8, 0},     {"g_bool", T::U8, 0},
        {"g_f", T::F32, 0},      {"g_d", T::F64, 0},           {"g_ld", T::Bytes, 0},  {"g_ptr", T::U64, 0},
        {"g_vct", T::U16, 0},    {"g_enum", T::U32, 0},        {"g_deep30", T::I64, 0}, {"g_deep31", T::U64, 0},
        {"g_point", T::Bytes, 2}, {"g_grid", T::Bytes, 2},     {"g_points", T::Bytes, 2},
        {"g_wu", T::U64, 0},     {"g_wb", T::U64, 0},          {"g_wa", T::U64, 0},    {"g_flex", T::U32, 0},
        {"g_big", T::Bytes, 65536}, {"g_bigger", T::Bytes, 0}, {"g_ro", T::U32, 0},
    };
    for (const auto& [output, flags] : variants()) {
        SCOPED_TRACE(output);
        const auto symbols = load(path(output));
        for (const auto& c : cases) {
            const XcpSymbol* s = find(symbols, c.name);
            // Stops the test on a missing symbol. The unchecked lookups after this loop rely on
            // it: g_ro, g_big, g_points, g_grid and g_point are all in the table, so by then they
            // are known to be present.
            ASSERT_NE(s, nullptr) << c.name;
            EXPECT_EQ(s->data_type, c.type) << c.name;
            EXPECT_EQ(s->children.size(), c.children) << c.name;
        }
        EXPECT_FALSE(find(symbols, "g_ro")->writable);
        EXPECT_TRUE(find(symbols, "g_big")->writable);
        EXPECT_TRUE(find(symbols, "g_points")->writable);  // .bss
        EXPECT_EQ(find(symbols, "main"), nullptr);
        const auto& grid = find(symbols, "g_grid")->children;
        // A node's offset counts from its parent, not from the symbol, which is why both rows of
        // the grid can share this list. Three I16 of 2 bytes make a row of 6, so the second row
        // starts at 6 and its last element, [1][2], lies at 6 + 4 = 10 bytes from g_grid.
        const std::vector<XcpSymbolNode> row = {{"[0]", 0, T::I16, 2, {}}, {"[1]", 2, T::I16, 2, {}}, {"[2]", 4, T::I16, 2, {}}};
        EXPECT_EQ(grid, (std::vector<XcpSymbolNode>{{"[0]", 0, T::Bytes, 6, row}, {"[1]", 6, T::Bytes, 6, row}}));
        EXPECT_EQ(find(symbols, "g_point")->children,
                  (std::vector<XcpSymbolNode>{{"x", 0, T::I16, 2, {}}, {"y", 2, T::I16, 2, {}}}));
        // The member y stays at offset 2 within the second point too, since the element's own
        // offset is held one level up.
        EXPECT_EQ(find(symbols, "g_points")->children[1].children[1], (XcpSymbolNode{"y", 2, T::I16, 2, {}}));
    }
}

TEST_F(ElfImport, CompressedDebugSectionsGiveTheSameSymbols) {
    const auto plain = load(path("d5_O0_nopie"));
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(load(path("d5_zlib")), plain);
    // Recompresses the plain build instead of compiling again, so addresses and DWARF content are
    // the same and whole lists can be compared. The result goes into the shared directory under a
    // name that is not among the variants.
    ASSERT_TRUE(testing::run_tool({"/usr/bin/objcopy", "--compress-debug-sections=zstd", path("d5_O0_nopie").string(),
                                   path("d5_zstd").string()}));
    const auto sections = testing::run_program({"/usr/bin/readelf", "-SW", path("d5_zstd").string()});
    ASSERT_NE(sections.out.find(" C "), std::string::npos) << "no compressed section";
    EXPECT_EQ(load(path("d5_zstd")), plain);
    // This build has DWARF 4 where the plain one has DWARF 5, so it is not compared whole. Finding
    // both members of g_point is enough to show that the debug sections were unpacked, because the
    // symbol table alone carries no members.
    EXPECT_EQ(find(load(path("d4_zlib_gnu")), "g_point")->children.size(), 2u);
}

TEST_F(ElfImport, FunctionLocalStaticsShareANameButNotAnAddress) {
    const auto symbols = load(path("d5_O0_nopie"));
    std::vector<const XcpSymbol*> locals;
    for (const auto& s : symbols) {
        // The compiler adds a suffix to the symbol of a function's static, hence the test by
        // prefix. DWARF keeps the name as written in the source, so the query further down uses
        // the bare g_local_same and finds both variables under it.
        if (s.name.starts_with("g_local_same")) locals.push_back(&s);
    }
    ASSERT_EQ(locals.size(), 2u);
    for (const auto* s : locals) EXPECT_EQ(s->data_type, XcpDataType::I32) << s->name;

    auto bytes = platform::read_file_bytes(path("d5_O0_nopie"));
    auto image = ElfImage::open(std::move(*bytes));
    ASSERT_TRUE(image.has_value());
    // Given without an address, the entry can be matched by name alone. The count of 2 is what
    // tells a caller that the name does not settle on one variable.
    std::vector<DwarfSymbolMatch> matches = {{"g_local_same"}};
    const auto types = match_dwarf_variables(image->elf(), matches);
    ASSERT_TRUE(types.has_value()) << types.error();
    EXPECT_EQ(matches[0].variables_named, 2u);
    EXPECT_GT(types->resolved_type_entries, 0u);
}

// Symbols far outside the program's addresses, and two symbols at one
// address, leave every symbol the type of the first variable at its address.
TEST_F(ElfImport, SymbolsAtFarApartAndSharedAddressesMatchByAddress) {
    const auto symbols = load(path("d5_O0_nopie"));
    auto image = ElfImage::open(*platform::read_file_bytes(path("d5_O0_nopie")));
    ASSERT_TRUE(image.has_value());
    // The reference run: each symbol once, at its own address. The second run mixes in outliers
    // and aliases and has to reach the same types. Both results stay in named variables because
    // the at_address pointers lead into them.
    std::vector<DwarfSymbolMatch> alone;
    for (const auto& s : symbols) alone.emplace_back(s.name, s.address);
    const auto alone_types = match_dwarf_variables(image->elf(), alone);
    ASSERT_TRUE(alone_types.has_value());

    // A deque keeps its elements in place as it grows, so the text of an alias stays valid even
    // for a match that only refers to it. In a growing vector the strings could move.
    std::deque<std::string> aliases;
    // Addresses 1 and 2^64 - 1 stretch the queried range over almost the full 64 bits. No variable
    // lies at either, so both must come back without a type and must not disturb the entries
    // between them.
    std::vector<DwarfSymbolMatch> spread = {{"far_low", 1}, {"far_high", ~std::uint64_t{0}}};
    for (const auto& s : symbols) {
        spread.emplace_back(s.name, s.address);
        spread.emplace_back(aliases.emplace_back("alias_of_" + s.name), s.address);
    }
    const auto spread_types = match_dwarf_variables(image->elf(), spread);
    ASSERT_TRUE(spread_types.has_value());
    EXPECT_EQ(spread[0].at_address, nullptr);
    EXPECT_EQ(spread[1].at_address, nullptr);
    std::size_t typed = 0;
    for (std::size_t i = 0; i < alone.size(); ++i) {
        const DwarfTypeInfo* expected = alone[i].at_address;
        // After the two outliers each symbol takes two places, itself and then its alias: symbol 0
        // is at 2 and 3, symbol 5 at 12 and 13. The pushes above have to keep this order for the
        // indexes to hold.
        for (const DwarfSymbolMatch* match : {&spread[2 + 2 * i], &spread[3 + 2 * i]}) {
            ASSERT_EQ(match->at_address == nullptr, expected == nullptr) << match->name;
            // A symbol that no variable describes has no type in either run. That agreement was
            // checked just above, and there is nothing further to compare.
            if (expected == nullptr) continue;
            EXPECT_EQ(match->at_address->data_type, expected->data_type) << match->name;
            EXPECT_EQ(match->at_address->size, expected->size) << match->name;
            EXPECT_EQ(match->at_address->children, expected->children) << match->name;
            ++typed;
        }
    }
    // Keeps the test from passing when every pointer is null. A typed symbol adds two, one for
    // itself and one for its alias, so more than 20 means at least eleven symbols.
    EXPECT_GT(typed, 20u);
}

// Variables whose DWARF locations were edited in the compiler's assembly:
// g_second's names g_first's address, g_moved's and the file-scope g_twin's
// push their addresses as constants instead of DW_OP_addr.
TEST(ElfImportOther, TypesByAddressThenByTheOnlyVariableOfAName) {
    TempDir dir;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the compiler reads it. The types are picked so that a wrong match shows: they
    // differ in width, or in sign from what the size alone would give.
    std::ofstream(dir / "edited.c") << "short g_first = 1;\nlong long g_second = 2;\nint g_moved = 3;\n"
                                       "static short g_twin = 4;\nshort *twin(void) { return &g_twin; }\n"
                                       "long long local(void) { static long long g_twin = 5; return g_twin; }\n"
                                       "int main(void) { return g_first + g_moved; }\n";
    // Stops at assembly, with -dA adding the comments that name each debug attribute. The search
    // text below is built from those comments, so both the flag and the exact spelling gcc prints
    // matter.
    ASSERT_TRUE(testing::run_tool({"/usr/bin/gcc", "-g", "-gdwarf-5", "-O0", "-S", "-dA", "-o", (dir / "edited.s").string(),
                                   (dir / "edited.c").string()}));
    std::string assembly = *platform::read_file_bytes(dir / "edited.s");
    const auto location = [](const std::string& symbol) {
        // The length 9 is one opcode byte plus an eight-byte address. The newline after the symbol
        // is part of the pattern and keeps "g_twin" from matching the function's static, whose
        // symbol goes on with a dot.
        return "\t.uleb128 0x9\t# DW_AT_location\n\t.byte\t0x3\t# DW_OP_addr\n\t.quad\t" + symbol + "\n";
    };
    const auto edit = [&](const std::string& symbol, const std::string& replacement) {
        const auto at = assembly.find(location(symbol));
        // A failed assertion leaves just this lambda, not the test, so the remaining edits and the
        // build still run after it. The recorded failure names the symbol whose location was not
        // found.
        ASSERT_NE(at, std::string::npos) << symbol;
        assembly.replace(at, location(symbol).size(), replacement);
    };
    // DW_OP_const8u instead of DW_OP_addr: the same length, so no entry moves.
    const auto constant = [](const std::string& symbol) { return "\t.uleb128 0x9\n\t.byte\t0xe\n\t.quad\t" + symbol + "\n"; };
    // Two entries now claim g_first's address, a short and a long long, and none claims
    // g_second's. Searching for g_first's location text from here on would find two places.
    edit("g_second", location("g_first"));
    edit("g_moved", constant("g_moved"));
    edit("g_twin", constant("g_twin"));
    std::ofstream(dir / "edited.s") << assembly;
    // Needs no -g: the debug sections are already spelled out in the assembly, edits included.
    ASSERT_TRUE(testing::run_tool({"/usr/bin/gcc", "-o", (dir / "edited").string(), (dir / "edited.s").string()}));

    const auto symbols = load(dir / "edited");
    // The first variable at the address wins, not the one declared after it there.
    EXPECT_EQ(find(symbols, "g_first")->data_type, XcpDataType::I16);
    // Nothing at their own addresses: the only variable of the name gives the type.
    EXPECT_EQ(find(symbols, "g_second")->data_type, XcpDataType::I64);
    // The sign shows where the type came from. Four bytes typed by size alone would be U32, so I32
    // can only have come from the variable's DWARF entry. The twin below shows the opposite: its
    // two bytes give U16 although it is declared as a signed short.
    EXPECT_EQ(find(symbols, "g_moved")->data_type, XcpDataType::I32);
    // Two variables of the name: none is taken, the size decides.
    EXPECT_EQ(find(symbols, "g_twin")->data_type, XcpDataType::U16);
    // The function's own g_twin still has its location.
    const XcpSymbol* local = nullptr;
    for (const auto& s : symbols) {
        // The dot leaves out the file-scope g_twin, whose symbol has no suffix.
        if (s.name.starts_with("g_twin.")) local = &s;
    }
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->data_type, XcpDataType::I64);
}

// A location that adds to the address it pushes (DW_OP_addr, then
// DW_OP_plus_uconst) names no address: g_first's entry, edited so, must not
// give its type to g_second, whose address it pushes. g_first is its unit's
// last entry, so the longer location moves no entry another refers to.
TEST(ElfImportOther, AnAddressWithAnOffsetAddedGivesNoAddress) {
    TempDir dir;
    std::ofstream(dir / "first.c") << "long long g_pad = 0;\nlong long g_first = 2;\n";
    std::ofstream(dir / "second.c") << "short g_second = 1;\nint main(void) { return g_second; }\n";
    ASSERT_TRUE(testing::run_tool({"/usr/bin/gcc", "-g", "-gdwarf-5", "-O0", "-S", "-dA", "-o", (dir / "first.s").string(),
                                   (dir / "first.c").string()}));
    std::string assembly = *platform::read_file_bytes(dir / "first.s");
    const std::string location = "\t.uleb128 0x9\t# DW_AT_location\n\t.byte\t0x3\t# DW_OP_addr\n\t.quad\tg_first\n";
    const auto at = assembly.find(location);
    ASSERT_NE(at, std::string::npos);
    // The block grows from 9 to 11 bytes: opcode, eight address bytes, the adding opcode and its
    // operand. The operand is 0, so the sum is exactly g_second's address and a reader can refuse
    // it only by noticing that an operation follows.
    assembly.replace(at, location.size(), "\t.uleb128 0xb\n\t.byte\t0x3\n\t.quad\tg_second\n\t.byte\t0x23\n\t.uleb128 0\n");
    // The unit's length, written as a number, grows by the two bytes added.
    const std::regex unit_length(R"(\.long\t0x([0-9a-f]+)\t# Length of Compilation Unit Info)");
    std::smatch length;
    ASSERT_TRUE(std::regex_search(assembly, length, unit_length));
    // Without this the unit would end two bytes early. A length of 0x5a, for instance, becomes
    // 0x5c. The match holds iterators into the string being changed, which works because the
    // arguments are evaluated before replace alters it.
    assembly.replace(static_cast<std::size_t>(length.position(0)), static_cast<std::size_t>(length.length(0)),
                     fmt::format(".long\t{:#x}", std::stoul(length[1].str(), nullptr, 16) + 2));
    std::ofstream(dir / "first.s") << assembly;
    ASSERT_TRUE(testing::run_tool({"/usr/bin/gcc", "-g", "-gdwarf-5", "-O0", "-o", (dir / "linked").string(),
                                   (dir / "first.s").string(), (dir / "second.c").string()}));

    const auto symbols = load(dir / "linked");
    // If the edited location counted as an address, a long long entry would compete for this
    // address, and it comes first because first.s is linked first. The result would then be I64.
    EXPECT_EQ(find(symbols, "g_second")->data_type, XcpDataType::I16);
    // g_first has no address in its entry: the only variable of its name gives the type.
    EXPECT_EQ(find(symbols, "g_first")->data_type, XcpDataType::I64);
}

// Names are compared by their first sixteen bytes before their whole text:
// names around that length, sharing it, and static twins in two units must
// still sort and match as whole names.
TEST(ElfImportOther, NamesSharingTheirFirstSixteenBytesSortAndMatchAsWholeNames) {
    TempDir dir;
    // "sixteen_bytes_ab" is exactly sixteen bytes long, "sixteen_bytes_a" is one shorter, and the
    // _x and _y names differ only beyond that length. "..._name_1" is also a prefix of
    // "..._name_10". Names that are easy to confuse have different types, so a mix-up shows as a
    // wrong type. The é takes two bytes in UTF-8.
    const std::vector<std::pair<std::string, std::string>> globals = {
        {"sixteen_bytes_ab", "short"},         {"sixteen_bytes_ab_x", "long long"}, {"sixteen_bytes_ab_y", "float"},
        {"sixteen_bytes_a", "double"},         {"sixteen_bytes_ac", "signed char"}, {"s", "int"},
        {"a_very_long_variable_name_1", "short"}, {"a_very_long_variable_name_2", "int"},
        {"a_very_long_variable_name_10", "long long"}, {"caf\u00e9_au_lait_sixteen", "float"},
    };
    std::string first = "static int twin_in_two_units = 1;\nint *first_twin(void) { return &twin_in_two_units; }\n";
    for (std::size_t i = 0; i < globals.size(); ++i) first += globals[i].second + " " + globals[i].first + " = " + std::to_string(i + 1) + ";\n";
    first += "int main(void) { return 0; }\n";
    std::ofstream(dir / "first.c") << first;
    std::ofstream(dir / "second.c") << "static long long twin_in_two_units = 2;\nlong long *second_twin(void) { return &twin_in_two_units; }\n";
    ASSERT_TRUE(testing::run_tool({"/usr/bin/gcc", "-g", "-O0", "-o", (dir / "names").string(), (dir / "first.c").string(),
                                   (dir / "second.c").string()}));

    const auto symbols = load(dir / "names");
    // Sorted by whole name, then address.
    EXPECT_TRUE(std::is_sorted(symbols.begin(), symbols.end(), [](const XcpSymbol& a, const XcpSymbol& b) {
        return std::tie(a.name, a.address) < std::tie(b.name, b.address);
    }));
    const std::map<std::string, XcpDataType> types = {{"short", XcpDataType::I16}, {"long long", XcpDataType::I64},
                                                      {"float", XcpDataType::F32}, {"double", XcpDataType::F64},
                                                      {"signed char", XcpDataType::I8}, {"int", XcpDataType::I32}};
    for (const auto& [name, type] : globals) {
        const XcpSymbol* symbol = find(symbols, name);
        ASSERT_NE(symbol, nullptr) << name;
        EXPECT_EQ(symbol->data_type, types.at(type)) << name;
    }
    std::vector<const XcpSymbol*> twins;
    for (const auto& symbol : symbols) {
        if (symbol.name == "twin_in_two_units") twins.push_back(&symbol);
    }
    ASSERT_EQ(twins.size(), 2u);
    EXPECT_NE(twins[0]->data_type, twins[1]->data_type);  // each by its own address

    // By name alone: the variables of exactly that name are counted.
    auto image = ElfImage::open(*platform::read_file_bytes(dir / "names"));
    ASSERT_TRUE(image.has_value());
    std::vector<DwarfSymbolMatch> matches;
    // Entries without an address, so that a match can come from the name alone. Their order
    // matters: the checks below take positions 0 to 9 for the globals and then 10, 11 and 12 for
    // the three names added after them.
    for (const auto& global : globals) matches.emplace_back(global.first);
    matches.emplace_back("twin_in_two_units");
    matches.emplace_back("sixteen_bytes_ab_z");  // no such variable, the same first sixteen bytes
    matches.emplace_back("a_very_long_variable_name_3");
    const auto matched = match_dwarf_variables(image->elf(), matches);  // holds the types the matches point at
    ASSERT_TRUE(matched.has_value()) << matched.error();
    for (std::size_t i = 0; i < globals.size(); ++i) {
        EXPECT_EQ(matches[i].variables_named, 1u) << globals[i].first;
        ASSERT_NE(matches[i].named, nullptr) << globals[i].first;
        EXPECT_EQ(matches[i].named->data_type, types.at(globals[i].second)) << globals[i].first;
    }
    // Positions 10, 11 and 12: the static defined in both units counts twice, and the two invented
    // names count zero although each shares its first sixteen bytes with real variables.
    EXPECT_EQ(matches[globals.size()].variables_named, 2u);
    EXPECT_EQ(matches[globals.size() + 1].variables_named, 0u);
    EXPECT_EQ(matches[globals.size() + 2].variables_named, 0u);
}

TEST(ElfImportCpp, DerivedClassesStaticMembersAndMangledNames) {
    TempDir dir;
    const std::string source = R"(#include <cstdint>
struct Base { int32_t b; };
struct Derived : Base { int16_t d; static int32_t counter; };
int32_t Derived::counter = 7;
Derived g_derived;
namespace ns { int16_t value = 3; }
enum class Small : int8_t { A = -1 };
Small g_small = Small::A;
char16_t g_c16 = u'x';
int main() { return g_derived.d; }
)";
    // The same source is built for both versions because they write a static data member
    // differently: gcc uses a variable entry inside the class for DWARF 5 and a member entry for
    // DWARF 4. The expectations for g_derived differ accordingly.
    ASSERT_TRUE(testing::compile(dir.path(), "fixture.cpp", source, {"-g", "-gdwarf-5", "-O0"}, "d5"));
    ASSERT_TRUE(testing::compile(dir.path(), "fixture.cpp", source, {"-g", "-gdwarf-4", "-O0"}, "d4"));
    const auto d5 = load(dir / "d5");
    // The int32_t of the base fills the first four bytes, so d starts at 4. The base itself adds
    // no node, which leaves d as the single child. The static counter is no child either, being a
    // symbol of its own.
    EXPECT_EQ(find(d5, "g_derived")->children, (std::vector<XcpSymbolNode>{{"d", 4, XcpDataType::I16, 2, {}}}));
    EXPECT_EQ(find(d5, "_ZN7Derived7counterE")->data_type, XcpDataType::I32);
    EXPECT_EQ(find(d5, "_ZN2ns5valueE")->data_type, XcpDataType::I16);
    // An enumeration takes its underlying type, here int8_t.
    EXPECT_EQ(find(d5, "g_small")->data_type, XcpDataType::I8);
    // A static member written as a member without a location refuses the class.
    EXPECT_TRUE(find(load(dir / "d4"), "g_derived")->children.empty());

    auto image = ElfImage::open(*platform::read_file_bytes(dir / "d5"));
    // Three ways to ask: by the source name, by the mangled name, and by name with an address. The
    // first two both reach the variable in the namespace, so either spelling counts one.
    std::vector<DwarfSymbolMatch> matches = {{"value"}, {"_ZN2ns5valueE"}, {"g_c16", find(d5, "g_c16")->address}};
    // The returned types are gone once this statement ends. The lines after it therefore read
    // counts and compare a pointer with null, and never follow a pointer from the matches.
    ASSERT_TRUE(match_dwarf_variables(image->elf(), matches).has_value());
    EXPECT_EQ(matches[0].variables_named, 1u);
    EXPECT_EQ(matches[1].variables_named, 1u);
    EXPECT_EQ(matches[2].at_address, nullptr);  // DW_ATE_UTF gives no type  // DW_ATE_UTF gives no type
}

TEST(ElfImportOther, StrippedSharedLibraryKeepsItsDynamicSymbols) {
    TempDir dir;
    ASSERT_TRUE(testing::compile(dir.path(), "lib.c", "int shared_counter = 4; const char shared_name[6] = \"hello\";\n"
                                                    "int shared_fn(void) { return shared_counter; }\n",
                                 {"-g", "-shared", "-fPIC"}, "lib.so"));
    // Removes the full symbol table and the debug sections but leaves the dynamic symbols, which
    // the loader needs. Types can then follow only from sizes: the int of 4 bytes becomes U32, and
    // the 6 bytes of the name match no scalar and become Bytes.
    ASSERT_TRUE(testing::run_tool({"/usr/bin/strip", (dir / "lib.so").string()}));
    const auto symbols = load(dir / "lib.so");
    ASSERT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols[0].name, "shared_counter");
    EXPECT_EQ(symbols[0].data_type, XcpDataType::U32);
    EXPECT_EQ(symbols[1].name, "shared_name");
    EXPECT_EQ(symbols[1].data_type, XcpDataType::Bytes);
    EXPECT_FALSE(symbols[1].writable);
    EXPECT_EQ(as_readelf(symbols), readelf_symbols(dir / "lib.so"));
}

TEST(ElfImportOther, Elf32WithoutACLibrary) {
    TempDir dir;
    // Compiles without linking and leaves the link to ld, so no 32-bit start-up files or libraries
    // have to be installed. The assembly statement defines an absolute symbol, which belongs to no
    // section, and -fcommon turns g_common_like into a common symbol.
    ASSERT_TRUE(testing::compile(dir.path(), "small.c",
                                 "struct s { short a; char *p; } g_s = {1, 0}; int g_common_like; int g_array[3];\n"
                                 "__asm__(\".globl g_abs\\n.set g_abs, 0x1234\\n.type g_abs, @object\\n.size g_abs, 4\");\n",
                                 {"-m32", "-g", "-c", "-fcommon"}, "small.o"));
    ASSERT_TRUE(testing::run_tool({"/usr/bin/ld", "-m", "elf_i386", "-e", "0", "-o", (dir / "small").string(),
                                   (dir / "small.o").string()}));
    const auto symbols = load(dir / "small");
    EXPECT_EQ(as_readelf(symbols), readelf_symbols(dir / "small"));
    const XcpSymbol* s = find(symbols, "g_s");
    ASSERT_NE(s, nullptr);
    // The pointer is 4 bytes wide here and aligned to 4, so two bytes of padding follow the short
    // and p becomes a U32 at offset 4.
    EXPECT_EQ(s->children, (std::vector<XcpSymbolNode>{{"a", 0, XcpDataType::I16, 2, {}}, {"p", 4, XcpDataType::U32, 4, {}}}));
    EXPECT_TRUE(find(symbols, "g_abs")->writable);
    EXPECT_EQ(find(symbols, "g_abs")->address, 0x1234u);
    EXPECT_EQ(find(symbols, "g_array")->children.size(), 3u);

    // The object file itself: the common symbol is kept and counts as writable.
    const auto object = load_elf_symbols(dir / "small.o");
    ASSERT_TRUE(object.has_value()) << object.error();
    // In an object file a common symbol's value is its alignment rather than an address. It is
    // therefore not zero, and the symbol is not dropped as one without an address.
    EXPECT_TRUE(find(*object, "g_common_like")->writable);
}

// A big-endian ELF32 written byte by byte, with extended section indexes.
class BigEndianElf32 {
public:
    // A symbol's section is given by shndx, or by extended when shndx is 0xFFFF. The extended word
    // is written for every symbol, because that table runs parallel to the symbol table.
    struct Symbol {
        std::string name;
        std::uint32_t value, size;
        std::uint8_t info;
        std::uint16_t shndx;
        std::uint32_t extended;
    };

    // Lays out the file as a 52-byte header, the contents of six sections, and then seven section
    // headers starting with the empty one. The contents are built first because the header has to
    // state where the section headers begin.
    std::string build(const std::vector<Symbol>& symbols) const {
        std::string strtab(1, '\0');
        // The three tables start with the empty entry that ELF reserves: a NUL so that name offset
        // 0 is the empty string, a 16-byte null symbol, and one index word for it. Leaving out the
        // last would shift each extended index by one symbol.
        std::string symtab(16, '\0');
        std::string shndx(4, '\0');
        for (const auto& s : symbols) {
            // The offset has to be taken before the name is appended, since it is where the name
            // will start.
            const auto name = static_cast<std::uint32_t>(strtab.size());
            strtab += s.name;
            strtab.push_back('\0');
            put(symtab, name, 4);
            put(symtab, s.value, 4);
            put(symtab, s.size, 4);
            symtab.push_back(static_cast<char>(s.info));
            symtab.push_back('\0');
            put(symtab, s.shndx, 2);
            put(shndx, s.extended, 4);
        }
        const std::string shstrtab = std::string("\0.data\0.rodata\0.symtab\0.strtab\0.symtab_shndx\0.shstrtab\0", 53);
        std::string body;
        // Appends a section's bytes, pads to a multiple of four and returns the file offset,
        // counted from the end of the 52-byte header. The two 8-byte sections land at 52 and 60,
        // and the symbol table at 68.
        const auto place = [&](const std::string& bytes) {
            const auto at = static_cast<std::uint32_t>(52 + body.size());
            body += bytes;
            while (body.size() % 4) body.push_back('\0');
            return at;
        };
        const std::uint32_t data_at = place(std::string(8, '\x11'));
        const std::uint32_t rodata_at = place(std::string(8, '\x22'));
        const std::uint32_t symtab_at = place(symtab);
        const std::uint32_t strtab_at = place(strtab);
        const std::uint32_t shndx_at = place(shndx);
        const std::uint32_t shstr_at = place(shstrtab);
        const auto shoff = static_cast<std::uint32_t>(52 + body.size());

        // The literal is split because E is a hex digit and would otherwise be read as part of the
        // \x escape. The bytes after the magic mean 32-bit, big-endian and version 1.
        std::string out("\x7F" "ELF\x01\x02\x01", 7);
        out.resize(16, '\0');
        put(out, 2, 2);      // ET_EXEC
        put(out, 20, 2);     // EM_PPC
        put(out, 1, 4);      // version
        put(out, 0, 4);      // entry
        put(out, 0, 4);      // phoff
        put(out, shoff, 4);  // shoff
        put(out, 0, 4);      // flags
        // Six half-words close the header: its own size, two zeros for the absent program headers,
        // then the size, count and name-table index of the section headers. With 16 identification
        // bytes and 24 before this line the total is 16 + 24 + 12 = 52, which the offsets above
        // already assume.
        put(out, 52, 2);
        put(out, 0, 2);
        put(out, 0, 2);
        put(out, 40, 2);
        put(out, 7, 2);  // section count
        put(out, 6, 2);  // .shstrtab
        out += body;
        // Writes ten words, the 40 bytes per entry promised in the header. The address is fixed at
        // 0 and the alignment at 4. The name argument is an offset into shstrtab: .data is at 1,
        // and .rodata at 7, after a NUL, five letters and another NUL.
        const auto section = [&](std::uint32_t name, std::uint32_t type, std::uint32_t flags, std::uint32_t offset,
                                 std::uint32_t size, std::uint32_t link, std::uint32_t info, std::uint32_t entsize) {
            for (const std::uint32_t v : {name, type, flags, 0u, offset, size, link, info, 4u, entsize}) put(out, v, 4);
        };
        section(0, 0, 0, 0, 0, 0, 0, 0);
        section(1, 1, 3, data_at, 8, 0, 0, 0);     // .data: WRITE | ALLOC
        section(7, 1, 2, rodata_at, 8, 0, 0, 0);   // .rodata: ALLOC
        // Links are section indexes, so the order of these calls matters: 4 is the string table
        // holding the symbol names, and the extended indexes below link back to 3, this table. The
        // info value 1 is the first symbol that is not local.
        section(15, 2, 0, symtab_at, static_cast<std::uint32_t>(symtab.size()), 4, 1, 16);
        section(23, 3, 0, strtab_at, static_cast<std::uint32_t>(strtab.size()), 0, 0, 0);
        section(31, 18, 0, shndx_at, static_cast<std::uint32_t>(shndx.size()), 3, 0, 4);  // SHT_SYMTAB_SHNDX
        section(45, 3, 0, shstr_at, static_cast<std::uint32_t>(shstrtab.size()), 0, 0, 0);
        return out;
    }

private:
    // Writes the most significant byte first whatever the byte order of the host: 0x1234 with
    // width 2 gives 0x12, 0x34.
    static void put(std::string& out, std::uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
};

TEST(ElfImportOther, BigEndianElf32WithExtendedSectionIndexes) {
    const std::uint8_t object = 0x11;  // GLOBAL OBJECT
    // Five of the eleven rows survive. The function, the $ name, the empty name, the zero size,
    // the repeated in_data and the name that is not valid UTF-8 are dropped. Index 1 is .data, 2
    // is .rodata, and 0xFFF1 marks an absolute value.
    const std::vector<BigEndianElf32::Symbol> table = {
        {"in_data", 0x1000, 4, object, 1, 0},
        {"in_rodata_by_xindex", 0x2000, 2, object, 0xFFFF, 2},
        {"xindex_out_of_range", 0x2100, 8, object, 0xFFFF, 99},
        {"absolute", 0x3000, 3, object, 0xFFF1, 0},
        {"label", 0x3100, 6, 0x10, 2, 0},  // NOTYPE with a size
        {"func", 0x4000, 4, 0x12, 1, 0},
        {"$d", 0x5000, 4, object, 1, 0},
        {"", 0x5100, 4, object, 1, 0},
        {"zero_size", 0x6000, 0, object, 1, 0},
        {"in_data", 0x1000, 4, object, 1, 0},  // the same name and value again
        {"bad\xFFutf8", 0x7000, 4, object, 1, 0},
    };
    const auto symbols = elf_symbols_of_bytes(BigEndianElf32().build(table));
    ASSERT_TRUE(symbols.has_value()) << symbols.error();
    // With no DWARF in the image the size decides: 2, 4 and 8 bytes give U16, U32 and U64, while 3
    // and 6 give Bytes. The two .rodata symbols are read-only, one of them known only through its
    // extended index. The absolute symbol and the one with index 99 have no section to ask and
    // count as writable.
    const std::vector<XcpSymbol> expected = {
        {"3000:absolute", "absolute", 0x3000, XcpDataType::Bytes, 3, true, {}},
        {"1000:in_data", "in_data", 0x1000, XcpDataType::U32, 4, true, {}},
        {"2000:in_rodata_by_xindex", "in_rodata_by_xindex", 0x2000, XcpDataType::U16, 2, false, {}},
        {"3100:label", "label", 0x3100, XcpDataType::Bytes, 6, false, {}},
        {"2100:xindex_out_of_range", "xindex_out_of_range", 0x2100, XcpDataType::U64, 8, true, {}},
    };
    EXPECT_EQ(*symbols, expected);
}

TEST(ElfImportOther, RefusalsNameTheirCause) {
    TempDir dir;
    std::ofstream(dir / "text.elf") << "not an elf file at all";
    EXPECT_EQ(load_elf_symbols(dir / "text.elf").error(), "Unsupported ELF/AXF file: the file is not an ELF file");
    // Three bytes, one fewer than the ELF magic. Only the start of the message is checked, unlike
    // for the longer text file above.
    std::ofstream(dir / "short.elf") << "\x7F" "EL";
    EXPECT_TRUE(load_elf_symbols(dir / "short.elf").error().starts_with("Unsupported ELF/AXF file: "));
    const auto missing = load_elf_symbols(dir / "missing.elf");
    EXPECT_TRUE(missing.error().starts_with("Failed to read symbol file: ")) << missing.error();
    // A pipe without a writer would block an ordinary open for reading, so the import has to
    // recognise the file type instead of waiting. A regression here can show as a hang rather than
    // a failed check.
    ASSERT_EQ(::mkfifo((dir / "pipe.elf").c_str(), 0600), 0);
    const auto fifo = load_elf_symbols(dir / "pipe.elf");
    EXPECT_TRUE(fifo.error().starts_with("Failed to read symbol file: ")) << fifo.error();
    EXPECT_NE(fifo.error().find("not a regular file"), std::string::npos);
    // This device never reaches an end, so reading until the end of the file would not return.
    EXPECT_TRUE(load_elf_symbols("/dev/zero").error().starts_with("Failed to read symbol file: "));

    ASSERT_TRUE(testing::compile(dir.path(), "funcs.c", "int f(void) { return 1; }\nint g(void) { return f(); }\n",
                                 {"-g", "-c"}, "funcs.o"));
    EXPECT_EQ(load_elf_symbols(dir / "funcs.o").error(), "No usable data symbols were found in the ELF/AXF file.");
    ASSERT_TRUE(testing::compile(dir.path(), "data.c", "int kept = 1;\n", {"-g", "-c"}, "data.o"));
    // Removes the symbol table but keeps the debug entries, which still describe the variable.
    // Variables known from DWARF alone do not become symbols; DWARF only adds types to what the
    // symbol table lists.
    ASSERT_TRUE(testing::run_tool({"/usr/bin/objcopy", "--strip-all", "--keep-section=.debug_info", (dir / "data.o").string(),
                                   (dir / "nosym.o").string()}));
    EXPECT_EQ(load_elf_symbols(dir / "nosym.o").error(), "No usable data symbols were found in the ELF/AXF file.");
}

TEST(IsRuntimeLibrarySymbol, MatchesNamesAndPrefixes) {
    for (const char* name : {"_impure_ptr", "__malloc_lock_object", "_sf", "_sfp", "_sfp_lock", "__sfp_x", "_ctype_"}) {
        EXPECT_TRUE(is_runtime_library_symbol(name)) << name;
    }
    // Marks the limits of the match: _sf counts as a whole name, so _sfx is refused, while _sfp
    // also covers longer names such as _sfp_lock. Case matters, a missing leading underscore is
    // enough to refuse, and the empty name matches nothing.
    for (const char* name : {"_sfx", "malloc_state", "_SF", "impure_ptr", ""}) EXPECT_FALSE(is_runtime_library_symbol(name)) << name;
}

// Cut and corrupted images give a list or one text, never a crash.
TEST(ElfImportOther, DamagedImagesGiveAListOrOneText) {
    TempDir dir;
    // Leaving out the C library and start-up code keeps the image small, which matters because it
    // is parsed some ten thousand times below.
    ASSERT_TRUE(testing::compile(dir.path(), "tiny.c", "struct p { short x; int y[2]; } g_p; double g_d = 1; int main(void) { return 0; }\n",
                                 {"-g", "-O0", "-nostdlib", "-static", "-Wl,-e,main"}, "tiny"));
    const std::string original = *platform::read_file_bytes(dir / "tiny");
    // Either outcome is accepted, since a changed byte may well hit something the import does not
    // read. The one demand on a refusal is that it carries text.
    const auto check = [](std::string bytes) {
        const auto result = elf_symbols_of_bytes(std::move(bytes));
        if (!result) {
            EXPECT_FALSE(result.error().empty());
        }
    };
    // Cuts at 0/64 up to 63/64 of the file: an image of 6400 bytes would be tried at 0, 100, 200
    // and so on to 6300. The empty input is included and the whole file is not.
    for (std::size_t part = 0; part < 64; ++part) check(original.substr(0, original.size() * part / 64));
    // The fixed seed makes each run try the same bytes, so a failure can be reproduced.
    std::mt19937_64 random(7);
    for (int i = 0; i < 10000; ++i) {
        // Each round starts from a fresh copy, so one byte is damaged at a time and changes do not
        // pile up. The new byte can happen to equal the old one, which leaves the image sound.
        std::string bytes = original;
        bytes[random() % bytes.size()] = static_cast<char>(random());
        check(std::move(bytes));
    }
}

// Where the named section's bytes and its header's type field lie in an ELF file.
struct SectionPlace {
    // Zero means that the section was not found. It cannot be a real position, because the ELF
    // header occupies the start of the file.
    std::size_t bytes = 0;
    std::size_t type_field = 0;
};
SectionPlace section_place(const std::string& file, const char* name) {
    // The handle works on the string's own bytes without copying them, so the string must outlive
    // it. The cast is needed because elf_memory takes a pointer to non-const.
    Elf* elf = elf_memory(const_cast<char*>(file.data()), file.size());
    SectionPlace place;
    std::size_t names = 0;
    GElf_Ehdr header;
    if (elf == nullptr || elf_getshdrstrndx(elf, &names) != 0 || gelf_getehdr(elf, &header) == nullptr) return place;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(section, &shdr) == nullptr || std::string_view(elf_strptr(elf, names, shdr.sh_name)) != name) continue;
        // The type is the second field of a section header, after the four-byte name, hence the 4.
        // With headers at 4096 of 64 bytes each, the type of section 5 is at 4096 + 5 * 64 + 4 =
        // 4420.
        place = {shdr.sh_offset, header.e_shoff + elf_ndxscn(section) * header.e_shentsize + 4};
    }
    elf_end(elf);
    return place;
}

// A gcc -g build whose DWARF is damaged by a few patched bytes: the walk
// fails as a whole with the text of the step that met the damage, and the
// import still lists every symbol, typed from the symbol table alone (no
// member of a structure), as from a build without DWARF.
TEST(ElfImportOther, DamagedDwarfFailsTheWalkAndLeavesTheSymbolsTheirTableTypes) {
    TempDir dir;
    ASSERT_TRUE(testing::compile(dir.path(), "tiny.c", "struct p { short x; int y[2]; } g_p; double g_d = 1; int main(void) { return 0; }\n",
                                 {"-g", "-gdwarf-5", "-O0"}, "tiny"));
    const std::string sound = *platform::read_file_bytes(dir / "tiny");
    const auto sound_symbols = elf_symbols_of_bytes(sound);
    ASSERT_TRUE(sound_symbols.has_value()) << sound_symbols.error();
    ASSERT_NE(find(*sound_symbols, "g_p"), nullptr);
    // Establishes that the sound build does yield members. Without this, the empty children
    // expected after the damage would prove nothing.
    ASSERT_EQ(find(*sound_symbols, "g_p")->children.size(), 2u) << "the sound build's DWARF names the members";

    const SectionPlace info = section_place(sound, ".debug_info");
    const SectionPlace abbrev = section_place(sound, ".debug_abbrev");
    const SectionPlace line = section_place(sound, ".debug_line");
    ASSERT_NE(info.bytes, 0u);
    ASSERT_NE(abbrev.bytes, 0u);
    ASSERT_NE(line.bytes, 0u);
    struct Case {
        const char* damage;
        std::vector<std::pair<std::size_t, char>> patches;  // offset in the file, new byte
        const char* text;
    };
    // Each case stops a different step: loading, reading a unit, parsing it, walking its entries.
    // In a 32-bit DWARF 5 unit header the version follows the four length bytes, at 4, and the
    // abbreviation offset is at 8. A patch changes the low byte of such a field in a little-endian
    // file, so version 5 becomes 0.
    const Case cases[] = {
        {"the info and line sections' headers say they hold no bytes",
         {{info.type_field, char(SHT_NOBITS)}, {line.type_field, char(SHT_NOBITS)}},
         "Failed to load DWARF sections: "},
        {"the unit's abbreviation offset points past its section", {{info.bytes + 8, char(0xFF)}}, "Failed to read DWARF unit: "},
        {"the unit's version is 0", {{info.bytes + 4, char(0)}}, "Failed to parse DWARF unit: "},
        {"the first abbreviation's code is another", {{abbrev.bytes, char(0xFF)}}, "Failed to walk DWARF entries: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        std::string damaged = sound;
        // Patches replace bytes and never insert them, so the offsets found in the sound file hold
        // for its copy.
        for (const auto& [at, byte] : c.patches) damaged[at] = byte;

        auto image = ElfImage::open(damaged);
        // Opening still succeeds, as the ELF structure is intact. The failure has to come from the
        // DWARF walk that follows.
        ASSERT_TRUE(image.has_value());
        std::vector<DwarfSymbolMatch> matches = {{"g_p"}, {"g_d"}};
        const auto types = match_dwarf_variables(image->elf(), matches);
        ASSERT_FALSE(types.has_value());
        EXPECT_TRUE(types.error().starts_with(c.text)) << types.error();
        // A bare prefix is not enough: something has to follow it to say what went wrong in that
        // step.
        EXPECT_GT(types.error().size(), std::string_view(c.text).size()) << "the reader's own description follows";

        const auto symbols = elf_symbols_of_bytes(damaged);
        ASSERT_TRUE(symbols.has_value()) << symbols.error();
        // Equal sizes are required before the loop, which compares by position. Order depends on
        // name and address, and damaged DWARF changes neither.
        ASSERT_EQ(symbols->size(), sound_symbols->size());
        for (std::size_t k = 0; k < symbols->size(); ++k) {
            EXPECT_EQ((*symbols)[k].name, (*sound_symbols)[k].name);
            EXPECT_EQ((*symbols)[k].address, (*sound_symbols)[k].address);
            EXPECT_TRUE((*symbols)[k].children.empty()) << (*symbols)[k].name;
        }
        // With sound DWARF this double would be F64, so U64 shows that no type was taken from the
        // damaged entries.
        EXPECT_EQ(find(*symbols, "g_d")->data_type, XcpDataType::U64) << "eight bytes, typed by their size alone";
    }
}

}  // namespace
}  // namespace narvo
