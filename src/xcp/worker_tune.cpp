// Tune writes: one value downloaded into ECU memory, then read back without
// showing in the traffic.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "xcp/elements.hpp"
#include "xcp/value_codec.hpp"
#include "xcp/worker.hpp"

namespace narvo {

namespace {

// The bytes one access of the variable moves: its type's size, or the symbol's size for Bytes.
std::uint64_t access_size(const XcpVariable& variable) {
    return variable.symbol.data_type == XcpDataType::Bytes ? variable.symbol.size : xcp_data_type_size(variable.symbol.data_type);
}

std::optional<std::string> parameter_access_problem(const XcpVariable& variable) {
    if (variable.role != XcpVariableRole::Parameter) return std::nullopt;
    const std::uint64_t size = access_size(variable);
    const auto& symbol = variable.symbol;
    if (size == 0) return std::nullopt;
    if (size > symbol.size) {
        return fmt::format("Tune access is {} bytes, but {} is only {} bytes.", size, symbol.name, symbol.size);
    }
    if (symbol.address > 0xFFFFFFFFu || symbol.address + size - 1 > 0xFFFFFFFFu) {
        return fmt::format("Tune access for {} exceeds XCP 32-bit addressing.", symbol.name);
    }
    return std::nullopt;
}

}  // namespace

void XcpWorker::write_value(const XcpRequest::WriteValue& request) {
    const auto refuse = [&](std::string error) {
        send_event(XcpEvent{XcpEvent::TuneWriteFailed{session_.id, request.variable_id, std::move(error)}});
    };
    using S = XcpConnectionState;
    if (state_ != S::Connected && state_ != S::DaqReady && state_ != S::DaqRunning) {
        return refuse("Connect this XCP session before writing a tune value.");
    }
    if (const auto aside = other_byte_order_.find(request.variable_id); aside != other_byte_order_.end()) {
        return refuse(fmt::format("{} is coded in another byte order than the ECU's and is not tuned.", aside->second));
    }
    const auto variable = resolve_xcp_element(session_.variables, request.variable_id);
    if (!variable) return refuse(fmt::format("Unknown XCP variable {}.", request.variable_id));
    if (auto problem = parameter_access_problem(*variable)) return refuse(std::move(*problem));
    const auto& symbol = variable->symbol;
    if (!symbol.writable) return refuse(fmt::format("{} is read-only.", symbol.name));
    auto bytes = parse_xcp_value(symbol.data_type, request.value, !big_endian_, request.hex);
    if (!bytes) return refuse(bytes.error());
    const std::uint64_t size = access_size(*variable);
    if (bytes->size() != size) return refuse(fmt::format("{} requires exactly {} bytes.", symbol.name, size));
    if (symbol.address > 0xFFFFFFFFu) return refuse("Parameter address exceeds XCP 32-bit addressing.");

    const std::uint64_t passed_over_before = counters_->replies_passed_over.load();
    if (auto mta = transact(encode_xcp_set_mta(static_cast<std::uint32_t>(symbol.address), big_endian_)); !mta) {
        return refuse(mta.error());
    }
    const std::size_t piece = static_cast<std::size_t>(std::max<std::uint64_t>(max_cto_ - 2, 1));
    std::size_t written = 0;
    while (written < bytes->size()) {
        const std::size_t n = std::min(piece, bytes->size() - written);
        auto command = encode_xcp_download(std::span(*bytes).subspan(written, n));
        auto done = command ? transact(std::move(*command)) : std::unexpected(command.error());
        if (!done) {
            std::string error = done.error();
            // A write that left and got no reply (timed out or no longer awaited) may have been taken.
            if (write_left_ && ledger_.synch_needed()) {
                const auto stopped = wait_cut_reason();
                error = fmt::format("The write was sent and its outcome is unknown: {}", stopped ? *stopped + "." : error);
            }
            if (written > 0) error = fmt::format("{} ({} of {} bytes were written.)", error, written, bytes->size());
            return refuse(std::move(error));
        }
        written += n;
    }
    // Written only when the ECU holds what was sent: a slave may acknowledge a DOWNLOAD and drop its bytes.
    auto held = read_back(*variable);
    // A disagreeing read-back may have taken a copy of an earlier answer (a
    // gateway's, late, or a stray of its length), and the answers behind it
    // may still be on their way, each to be taken by the command after its
    // own: a SYNCH first, whose answer comes after every one of them, then
    // the value is read once more, each UPLOAD behind a SYNCH of its own, so
    // that a copy of the answer before it (late past the quiet) is passed over. It is written when that read holds the
    // value, and disagrees only when both reads agree on another.
    if (held && *held != *bytes) {
        ledger_.synch_asked();
        auto again = read_back(*variable, true);
        if (again && *again != *bytes && *again != *held) {
            return refuse(fmt::format("The write's outcome is unknown: {} at 0x{:X} read back {:02X}, then {:02X} ({} copied or stray answer(s) passed over).",
                                      symbol.name, symbol.address, fmt::join(*held, " "), fmt::join(*again, " "),
                                      counters_->replies_passed_over.load() - passed_over_before));
        }
        held = std::move(again);
    }
    std::expected<SampleValue, std::string> value =
        held ? decode_xcp_value(symbol.data_type, *held, !big_endian_) : std::unexpected(held.error());
    if (!value) {
        send_event(XcpEvent{XcpEvent::TuneReadBackFailed{session_.id, request.variable_id, std::move(value.error()), true}});
        return;
    }
    send_event(XcpEvent{XcpEvent::TuneReadBack{session_.id, request.variable_id, *value}});
    // The bytes read may be the ECU's, or a stray reply of the UPLOAD's length
    // that came first: the text says they disagree, not what the ECU holds.
    if (*held != *bytes) {
        return refuse(fmt::format("{} at 0x{:X} read back {:02X}, which disagrees with the {:02X} written.", symbol.name,
                                  symbol.address, fmt::join(*held, " "), fmt::join(*bytes, " ")));
    }
    send_event(XcpEvent{XcpEvent::TuneWritten{session_.id, request.variable_id}});
}

std::expected<XcpBytes, std::string> XcpWorker::read_back(const XcpVariable& variable, bool each_behind_synch) {
    if (auto problem = parameter_access_problem(variable)) return std::unexpected(std::move(*problem));
    const auto& symbol = variable.symbol;
    if (symbol.address > 0xFFFFFFFFu) return std::unexpected(std::string("Parameter address exceeds XCP 32-bit addressing."));
    if (auto mta = transact_hidden(encode_xcp_set_mta(static_cast<std::uint32_t>(symbol.address), big_endian_)); !mta) {
        return std::unexpected(mta.error());
    }
    const std::uint64_t size = access_size(variable);
    XcpBytes value;
    while (value.size() < size) {
        const std::uint64_t n = std::min<std::uint64_t>({max_cto_ - 1, 255, size - value.size()});
        if (each_behind_synch) ledger_.synch_asked();
        auto reply = exchange({xcp_command::kUpload, static_cast<std::uint8_t>(n)}, false);
        if (!reply) return std::unexpected(reply.error());
        auto payload = decode_xcp_response(*reply);
        if (!payload) return std::unexpected(payload.error());
        if (payload->size() < n) return std::unexpected(std::string("XCP UPLOAD response was truncated."));
        value.insert(value.end(), payload->begin(), payload->begin() + static_cast<std::ptrdiff_t>(n));
    }
    return value;
}

}  // namespace narvo
