/*
 * Reads calibration definitions on detached threads and hands each outcome back as a message on a
 * channel. Both spawn functions give a job to one shared launcher: the first job reads a single
 * file, the second walks a list of saved requests. Each read goes through the same guard, so a
 * reader's error value and a thrown exception reach the receiver in the same form, as an error
 * text inside the outcome.
 */
#include "xcp/definition_load.hpp"

#include <fmt/format.h>

#include "base/thread_start.hpp"
#include "xcp/elf_import/elf_symbols.hpp"

namespace narvo {

namespace {

// Reading a definition recurses no deeper than 17 nested includes.
constexpr std::size_t kLoadStackBytes = 8u << 20;

// The sender moves into the thread's closure while the receiver goes to the caller, so the two
// threads share nothing but the channel. `body` must own all it uses, because the thread is
// detached and can outlive the caller.
template <typename Body>
std::expected<Receiver<DefinitionLoadResult>, std::string> spawn_loader(std::string what, Body body) {
    auto [sender, receiver] = unbounded_channel<DefinitionLoadResult>();
    auto started = start_detached_thread(std::move(what), kLoadStackBytes,
                                         [body = std::move(body), sender = std::move(sender)]() mutable { body(sender); });
    if (!started) return std::unexpected(started.error());
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(receiver);
}

}  // namespace

XcpDefinitionResult guarded_definition_read(const std::filesystem::path& path, const DefinitionReader& read) {
    try {
        return read(path);
    } catch (const std::exception& fault) {
        return std::unexpected(fmt::format("Failed to load definition: {}", fault.what()));
    } catch (...) {
        // Catches what does not derive from std::exception; otherwise it would leave the thread's
        // function and end the process.
        return std::unexpected(std::string("Failed to load definition: unknown error"));
    }
}

XcpDefinitionResult read_definition_file(const std::filesystem::path& path, bool is_a2l) {
    return guarded_definition_read(path, [is_a2l](const std::filesystem::path& file) -> XcpDefinitionResult {
        if (is_a2l) {
            auto parsed = parse_a2l(file);
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            return std::move(*parsed);
        }
        auto symbols = load_elf_symbols(file);
        if (!symbols) return std::unexpected(std::move(symbols.error()));
        return std::move(*symbols);
    });
}

std::expected<Receiver<DefinitionLoadResult>, std::string> spawn_definition_load(std::string session_id,
                                                                                 std::filesystem::path path, bool is_a2l,
                                                                                 bool is_reload) {
    return spawn_loader(is_a2l ? "the A2L load" : "the ELF/AXF load",
                        [session_id = std::move(session_id), path = std::move(path), is_a2l,
                         is_reload](const Sender<DefinitionLoadResult>& sender) mutable {
                            // The read has to finish before the message is built, since the
                            // message takes `path` by move.
                            XcpDefinitionResult outcome = read_definition_file(path, is_a2l);
                            (void)sender.send(DefinitionLoadResult{std::move(session_id), std::move(path),
                                                                   std::move(outcome), false, is_reload});
                        });
}

std::expected<Receiver<DefinitionLoadResult>, std::string> spawn_saved_definitions_load(
    std::vector<SavedDefinitionRequest> requests) {
    return spawn_loader("the saved definitions load",
                        [requests = std::move(requests)](const Sender<DefinitionLoadResult>& sender) mutable {
                            for (auto& request : requests) {
                                XcpDefinitionResult outcome = read_definition_file(request.path, request.is_a2l);
                                // A failed send means the receiver is gone, so the remaining files
                                // are not read for nobody.
                                if (!sender.send(DefinitionLoadResult{std::move(request.session_id), std::move(request.path),
                                                                      std::move(outcome), true, false})) {
                                    return;
                                }
                            }
                        });
}

}  // namespace narvo
