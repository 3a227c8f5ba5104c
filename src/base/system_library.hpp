#pragma once

// A shared library of the system opened the first time a feature needs it,
// rather than by the loader at every start: its code, its relocations and
// the libraries it pulls in cost nothing until then. Opened by the absolute
// paths of library_search.hpp, its symbols kept to itself, never closed.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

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

// Opens `file_name` and fills a `Library` record of its functions through
// `bind(functions, library)`. The error names the library when it cannot be
// opened, and every function it lacks.
template <typename Library, typename Bind>
std::expected<Library, std::string> load_system_library(std::string_view file_name, std::string_view description, Bind bind) {
    auto opened = open_system_library(file_name, description);
    if (!opened) return std::unexpected(opened.error());
    Library library;
    LibraryFunctions functions(*opened);
    bind(functions, library);
    if (std::string missing = functions.missing(description); !missing.empty()) return std::unexpected(std::move(missing));
    return library;
}

// What a process-wide loader's one result gives its callers: the library, or
// why it could not be loaded. `loaded` lives as long as the process.
template <typename Library>
std::expected<const Library*, std::string> loaded_library(const std::expected<Library, std::string>& loaded) {
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

}  // namespace narvo
