#pragma once

// Builds a ZIP archive in memory: every entry Deflate level 6, dated
// 1980-01-01 00:00:00, rw-r--r--, unencrypted and without 64-bit sizes.

#include <expected>
#include <string>
#include <vector>

#include "dbc/xlsx.hpp"

namespace narvo::xlsx {

// The archive's bytes with the parts stored in the order given; the error is
// the ZIP library's description of the failure.
std::expected<std::string, std::string> zip_archive_bytes(const std::vector<PackagePart>& parts);

}  // namespace narvo::xlsx
