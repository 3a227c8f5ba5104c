#include "xcp/definition_load.hpp"

#include <fmt/format.h>

#include "base/thread_start.hpp"
#include "xcp/elf_import/elf_symbols.hpp"

namespace narvo {

namespace {

// Reading a definition recurses no deeper than 17 nested includes.
constexpr std::size_t kLoadStackBytes = 8u << 20;

template <typename Body>
std::expected<Receiver<XcpDefinitionLoad>, std::string> spawn_load(std::string what, std::string session_id,
                                                                   std::filesystem::path path, Body body) {
    auto [sender, receiver] = unbounded_channel<XcpDefinitionLoad>();
    auto started = start_detached_thread(what, kLoadStackBytes,
                                         [body, session_id = std::move(session_id), path = std::move(path),
                                          sender = std::move(sender)]() mutable {
                                             body(std::move(session_id), std::move(path), std::move(sender));
                                         });
    if (!started) return std::unexpected(started.error());
    return std::move(receiver);
}

}  // namespace

void guarded_definition_load(std::string session_id, std::filesystem::path path, Sender<XcpDefinitionLoad> sender,
                             const std::function<XcpDefinitionResult(const std::filesystem::path&)>& read) {
    XcpDefinitionLoad message{std::move(session_id), std::move(path), std::unexpected(std::string()), false};
    try {
        message.result = read(message.path);
    } catch (const std::exception& fault) {
        message.result = std::unexpected(fmt::format("Failed to load definition: {}", fault.what()));
    } catch (...) {
        message.result = std::unexpected(std::string("Failed to load definition: unknown error"));
    }
    (void)sender.send(std::move(message));
}

void a2l_load_thread(std::string session_id, std::filesystem::path path, Sender<XcpDefinitionLoad> sender) {
    guarded_definition_load(std::move(session_id), std::move(path), std::move(sender),
                            [](const std::filesystem::path& file) -> XcpDefinitionResult {
                                auto parsed = parse_a2l(file);
                                if (!parsed) return std::unexpected(std::move(parsed.error()));
                                return std::move(*parsed);
                            });
}

void elf_load_thread(std::string session_id, std::filesystem::path path, Sender<XcpDefinitionLoad> sender) {
    guarded_definition_load(std::move(session_id), std::move(path), std::move(sender),
                            [](const std::filesystem::path& file) -> XcpDefinitionResult {
                                auto symbols = load_elf_symbols(file);
                                if (!symbols) return std::unexpected(std::move(symbols.error()));
                                return std::move(*symbols);
                            });
}

std::expected<Receiver<XcpDefinitionLoad>, std::string> spawn_a2l_load(std::string session_id, std::filesystem::path path) {
    return spawn_load("the A2L load", std::move(session_id), std::move(path), a2l_load_thread);
}

std::expected<Receiver<XcpDefinitionLoad>, std::string> spawn_elf_load(std::string session_id, std::filesystem::path path) {
    return spawn_load("the ELF/AXF load", std::move(session_id), std::move(path), elf_load_thread);
}

}  // namespace narvo
