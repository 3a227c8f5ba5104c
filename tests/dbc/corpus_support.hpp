#pragma once

// What canmatrix (an independent DBC reader) finds in DBC files.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace narvo::test_support {

// Whether python3-canmatrix can be imported.
inline bool canmatrix_available() { return std::system("/usr/bin/python3 -c 'import canmatrix' >/dev/null 2>&1") == 0; }

// The messages and signals that canmatrix (an independent DBC reader) finds in
// each corpus file, as printed by canmatrix_dump.py: file name -> lines
// "{29-bit id} {1 extended, else 0} {name} {signals joined by commas}".
inline std::map<std::string, std::vector<std::string>> canmatrix_view(const std::vector<std::filesystem::path>& files) {
    std::string command = "/usr/bin/python3 " NARVO_SOURCE_DIR "/tests/dbc/canmatrix_dump.py";
    for (const auto& file : files) command += " '" + file.string() + "'";
    command += " 2>/dev/null";
    std::map<std::string, std::vector<std::string>> view;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return view;
    std::string output;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    ::pclose(pipe);
    std::istringstream in(output);
    std::vector<std::string>* current = nullptr;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("FILE ")) {
            current = &view[line.substr(5)];
        } else if (line.starts_with("UNREAD ")) {
            current = nullptr;
        } else if (current != nullptr) {
            current->push_back(line);
        }
    }
    return view;
}

}  // namespace narvo::test_support
