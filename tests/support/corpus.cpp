/*
 * The folder is looked up afresh on each call, and an empty NARVO_CORPUS_DIR counts as unset,
 * giving way to the configured one.
 */
#include "support/corpus.hpp"

#include <cstdlib>

namespace narvo::test {

std::filesystem::path corpus_dir() {
    const char* configured = std::getenv("NARVO_CORPUS_DIR");
    return configured != nullptr && *configured != '\0' ? configured : NARVO_CONFIGURED_CORPUS_DIR;
}

std::filesystem::path corpus_dbc_dir() { return corpus_dir() / "dbc"; }

std::filesystem::path corpus_logs_dir() { return corpus_dir() / "logs"; }

}  // namespace narvo::test
