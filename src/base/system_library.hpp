#pragma once

// A shared library of the system opened the first time a feature needs it,
// rather than by the loader at every start: its code, its relocations and
// the libraries it pulls in cost nothing until then. Opened by the absolute
// paths of library_search.hpp, its symbols kept to itself, never closed.

#include <expected>
#include <string>
#include <string_view>

namespace narvo {

// The first copy of `file_name` in the system's library folders that loads.
// The error names the library as `description` ("The HTTP client library").
std::expected<void*, std::string> open_system_library(std::string_view file_name, std::string_view description);

// Looks up the functions of an opened library one by one, and remembers the
// names it did not find.
class LibraryFunctions {
public:
    explicit LibraryFunctions(void* library) : library_(library) {}

    template <typename Function>
    void bind(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(find(name));
    }
    // "<description> lacks a, b." when a function was missing; empty when none was.
    std::string missing(std::string_view description) const;

private:
    void* find(const char* name);
    void* library_;
    std::string missing_;
};

}  // namespace narvo
