#pragma once

// ELF files for the symbol import tests, built by the system's gcc, g++, ld,
// objcopy and strip inside a test's own folder.

#include <filesystem>
#include <string>
#include <vector>

namespace narvo::testing {

// Runs a tool from /usr/bin; fails the test with its error output when it fails.
bool run_tool(const std::vector<std::string>& argv);

// Writes `source` to `dir/name` and compiles it with gcc (or g++ for a .cpp
// name) and the flags into `dir/output`.
bool compile(const std::filesystem::path& dir, const std::string& name, const std::string& source,
             const std::vector<std::string>& flags, const std::string& output);

// C globals covering the DWARF cases: scalars of each encoding, qualifiers and
// typedef chains, enumerations, pointers, structures, unions, bit-fields,
// anonymous members, flexible, two-dimensional and large arrays, .rodata,
// .data, .bss and a function-local static.
std::string dwarf_fixture_source();

}  // namespace narvo::testing
