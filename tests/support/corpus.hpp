#pragma once

// The corpus of DBC and log files written by other tools, which the
// interoperability tests read: the folder named by the environment variable
// NARVO_CORPUS_DIR when it is set, else the one the build was configured with
// (by default ../shared/corpus beside the checkout). A test that finds no
// corpus skips and names the folder it looked in.

#include <filesystem>

namespace narvo::test {

std::filesystem::path corpus_dir();
std::filesystem::path corpus_dbc_dir();
std::filesystem::path corpus_logs_dir();

}  // namespace narvo::test
