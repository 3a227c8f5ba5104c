/*
 * Turns C or C++ source text into binaries by writing it to a file and running the system compiler
 * on it, and supplies one large C source made for that purpose. Compiling goes through the same
 * tool runner that tests can call directly for further steps on the output. A tool that exits with
 * a nonzero code is reported as a non-fatal failure and a false result, so callers must check the
 * result before they use the output file.
 */
#include "support/elf_fixtures.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/program_run.hpp"

namespace narvo::testing {

bool run_tool(const std::vector<std::string>& argv) {
    const auto run = run_program(argv);
    if (run.code != 0) {
        ADD_FAILURE() << argv.front() << " failed (" << run.code << "): " << run.err;
        return false;
    }
    return true;
}

bool compile(const std::filesystem::path& dir, const std::string& name, const std::string& source,
             const std::vector<std::string>& flags, const std::string& output) {
    // The temporary stream is destroyed at the end of this statement, so the source is closed and
    // complete before the compiler reads it.
    std::ofstream(dir / name) << source;
    std::vector<std::string> argv = {name.ends_with(".cpp") ? "/usr/bin/g++" : "/usr/bin/gcc"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back((dir / name).string());
    argv.push_back("-o");
    argv.push_back((dir / output).string());
    return run_tool(argv);
}

namespace {

// `prefix`0 is long long (a base type no other variable uses), each further name a typedef of the one before.
std::string typedef_chain(const std::string& prefix, int length) {
    std::string out = "typedef long long " + prefix + "0;\n";
    // The length counts the steps above the base: prefix "a" with length 2 gives a0, a1 and a2, so
    // a30 lies 30 typedefs above long long and b31 lies 31.
    for (int i = 1; i <= length; ++i) {
        out += "typedef " + prefix + std::to_string(i - 1) + " " + prefix + std::to_string(i) + ";\n";
    }
    return out;
}

}  // namespace

std::string dwarf_fixture_source() {
    // g_local_same exists twice on purpose: the static inside get_local hides the file-scope one
    // only there, so get_other returns the address of the other variable.
    return R"(#include <stdint.h>
#include <uchar.h>
struct point { int16_t x; int16_t y; };
struct with_union { int a; union { int i; float f; } u; };
struct with_bits { int a; unsigned b : 3; };
struct with_anon { int a; struct { int b; }; };
struct with_flex { int n; int data[]; };
typedef uint16_t t0;
typedef volatile const t0 vct;
enum color { RED, GREEN };
)" + typedef_chain("a", 30) + typedef_chain("b", 31) + R"(
uint8_t g_u8 = 1; int8_t g_i8 = 1; signed char g_sc = 1; _Bool g_bool = 1; float g_f = 1; double g_d = 1;
long double g_ld = 1; char16_t g_c16 = 1; int *g_ptr = 0; vct g_vct = 3; enum color g_enum = GREEN;
b31 g_deep31 = 1; a30 g_deep30 = 1;  // the deeper chain first: the shared base is not cached yet
struct point g_point = {1, 2};
int16_t g_grid[2][3] = {{1}};
struct point g_points[2];
struct with_union g_wu = {1}; struct with_bits g_wb = {1}; struct with_anon g_wa = {1};
struct with_flex g_flex = {1};
uint8_t g_big[65536] = {1}; uint8_t g_bigger[65537] = {1};
const uint32_t g_ro = 5;
static int g_local_same = 1;
int *get_local(void) { static int g_local_same = 2; return &g_local_same; }
int *get_other(void) { return &g_local_same; }
int main(void) { return g_u8; }
)";
}

}  // namespace narvo::testing
