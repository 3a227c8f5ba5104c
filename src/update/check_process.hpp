#pragma once

// The update check's HTTPS request, made by a short-lived child process: this
// program started again with an internal switch. libcurl, its TLS stack and
// the certificates it reads are mapped in the child only and leave with it,
// so the window keeps none of them once the check is done.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "update/https_client.hpp"
#include "update/service.hpp"

namespace narvo {

// The first argument that makes the program run one check request and exit.
inline constexpr std::string_view kUpdateCheckSwitch = "--narvo-update-check";

// The largest reply body the check reads.
inline constexpr std::size_t kMaxUpdateReplyBytes = 1024 * 1024;

// POSTs the JSON body to the service's check address from a child process and
// returns the reply body (at most kMaxUpdateReplyBytes), or where and why the
// request failed. A child still running after service.check_time_limit is
// killed; the child is always reaped before this returns.
std::expected<std::string, HttpsFailure> fetch_update_reply_in_child(const UpdateService& service, std::string_view body);

// The child's side: `args` are the arguments after the switch. Writes the
// outcome to standard output; returns the exit status.
int run_update_check_child(std::span<const std::string> args);

}  // namespace narvo
