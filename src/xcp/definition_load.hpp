#pragma once

// Calibration definitions read off the window thread: a load runs on a thread
// of its own that reads one A2L or ELF/AXF file and sends one message
// (session id, path, outcome) back over a channel whose only receiver the
// window holds; the saved definitions of an opened project are read one after
// the other by one thread, one message each. A message the window no longer
// receives is dropped.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "xcp/a2l/parser.hpp"
#include "xcp/symbol.hpp"

namespace narvo {

// An A2L file's definition, an ELF/AXF file's symbols, or the reader's error text.
using XcpDefinitionResult = std::expected<std::variant<A2lDefinition, std::vector<XcpSymbol>>, std::string>;

struct DefinitionLoadResult {
    std::string session_id;
    std::filesystem::path path;
    XcpDefinitionResult outcome;
    bool from_project = false;  // one of the saved definitions of an opened project
    bool is_reload = false;     // the user's reload of the loaded definition
};

struct SavedDefinitionRequest {
    std::string session_id;
    std::filesystem::path path;
    bool is_a2l = false;
};

using DefinitionReader = std::function<XcpDefinitionResult(const std::filesystem::path&)>;

// Runs `read`; a reader that throws (a fault of the reader, memory exhausted)
// gives "Failed to load definition: {}".
XcpDefinitionResult guarded_definition_read(const std::filesystem::path& path, const DefinitionReader& read);
// parse_a2l or load_elf_symbols, guarded.
XcpDefinitionResult read_definition_file(const std::filesystem::path& path, bool is_a2l);

// Starts the load of one file on a thread of its own; the receiving end of a
// new channel, or the text of a thread the system could not start.
std::expected<Receiver<DefinitionLoadResult>, std::string> spawn_definition_load(std::string session_id,
                                                                                 std::filesystem::path path, bool is_a2l,
                                                                                 bool is_reload);
// One thread reads the requests in order, one message each (from_project set),
// and stops at the first message nobody receives.
std::expected<Receiver<DefinitionLoadResult>, std::string> spawn_saved_definitions_load(
    std::vector<SavedDefinitionRequest> requests);

}  // namespace narvo
