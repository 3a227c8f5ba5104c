#pragma once

// Calibration definitions read off the window thread: each load runs on a
// thread of its own that reads one A2L or ELF/AXF file and sends one message
// (session id, path, result or error text) back over the definition-load
// channel. A message the window no longer receives is dropped.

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

// An A2L file's definition, an ELF/AXF file's symbols, or the error text.
using XcpDefinitionResult = std::expected<std::variant<A2lDefinition, std::vector<XcpSymbol>>, std::string>;

struct XcpDefinitionLoad {
    std::string session_id;
    std::filesystem::path path;
    XcpDefinitionResult result;
    bool from_saved = false;  // the loader of saved definitions, not the user's load
};

// Runs `read` and sends its result as the one message; a reader that throws
// (a fault of the reader, memory exhausted) sends "Failed to load definition: {}".
void guarded_definition_load(std::string session_id, std::filesystem::path path, Sender<XcpDefinitionLoad> sender,
                             const std::function<XcpDefinitionResult(const std::filesystem::path&)>& read);
// The body of an A2L load thread: parse_a2l, then one message.
void a2l_load_thread(std::string session_id, std::filesystem::path path, Sender<XcpDefinitionLoad> sender);
// The body of an ELF/AXF load thread: load_elf_symbols, then one message.
void elf_load_thread(std::string session_id, std::filesystem::path path, Sender<XcpDefinitionLoad> sender);

// Starts a load on a thread of its own; the receiving end of a new channel,
// or the text of a thread the system could not start.
std::expected<Receiver<XcpDefinitionLoad>, std::string> spawn_a2l_load(std::string session_id, std::filesystem::path path);
std::expected<Receiver<XcpDefinitionLoad>, std::string> spawn_elf_load(std::string session_id, std::filesystem::path path);

}  // namespace narvo
