/*
 * Builds the byte packets of XCP commands and reads the replies to them. The encode functions put
 * the command code first, add the fixed bytes, and append wider fields through two helpers that
 * apply the slave's byte order; nothing is sent here. For the way back, xcp_positive_reply_size
 * tells how long a valid answer must be, and decode_xcp_response strips the PID or turns a refusal
 * into text. The functions keep no state, so sending commands in the right order is up to the
 * caller.
 */
#include "xcp/commands.hpp"

#include <fmt/format.h>

namespace narvo {

// The fallback is worded to fit the sentence built by xcp_failure_of: "an unknown command had no
// answer: ...".
std::string_view xcp_command_name(std::uint8_t code) {
    using namespace xcp_command;
    switch (code) {
        case kConnect: return "CONNECT";
        case kDisconnect: return "DISCONNECT";
        case kSynch: return "SYNCH";
        case kGetStatus: return "GET_STATUS";
        case kSetMta: return "SET_MTA";
        case kUpload: return "UPLOAD";
        case kShortUpload: return "SHORT_UPLOAD";
        case kDownload: return "DOWNLOAD";
        case kSetDaqPtr: return "SET_DAQ_PTR";
        case kWriteDaq: return "WRITE_DAQ";
        case kSetDaqListMode: return "SET_DAQ_LIST_MODE";
        case kStartStopDaqList: return "START_STOP_DAQ_LIST";
        case kStartStopSynch: return "START_STOP_SYNCH";
        case kGetDaqProcessorInfo: return "GET_DAQ_PROCESSOR_INFO";
        case kGetDaqResolutionInfo: return "GET_DAQ_RESOLUTION_INFO";
        case kGetDaqEventInfo: return "GET_DAQ_EVENT_INFO";
        case kFreeDaq: return "FREE_DAQ";
        case kAllocDaq: return "ALLOC_DAQ";
        case kAllocOdt: return "ALLOC_ODT";
        case kAllocOdtEntry: return "ALLOC_ODT_ENTRY";
        default: return "an unknown command";
    }
}

std::string xcp_failure_of(std::uint8_t code, std::string error) {
    // A timeout is recognised only by how its text begins, so that wording must stay in step with
    // the code that produces it. Other errors pass through unchanged.
    if (!error.starts_with("timeout after ")) return error;
    return fmt::format("{} had no answer: {}", xcp_command_name(code), error);
}

std::string_view xcp_error_name(std::uint8_t code) {
    switch (code) {
        case 0x00: return "ERR_CMD_SYNCH";
        case 0x10: return "ERR_CMD_BUSY";
        case 0x11: return "ERR_DAQ_ACTIVE";
        case 0x20: return "ERR_CMD_UNKNOWN";
        case 0x21: return "ERR_CMD_SYNTAX";
        case 0x22: return "ERR_OUT_OF_RANGE";
        case 0x23: return "ERR_WRITE_PROTECTED";
        case 0x24: return "ERR_ACCESS_DENIED";
        case 0x25: return "ERR_ACCESS_LOCKED";
        case 0x30: return "ERR_MEMORY_OVERFLOW";
        case 0x31: return "ERR_GENERIC";
        default: return "unknown error";
    }
}

void append_xcp_u16(XcpBytes& out, std::uint16_t value, bool big_endian) {
    const auto low = static_cast<std::uint8_t>(value & 0xFF);
    const auto high = static_cast<std::uint8_t>(value >> 8);
    if (big_endian) {
        out.push_back(high);
        out.push_back(low);
    } else {
        out.push_back(low);
        out.push_back(high);
    }
}

void append_xcp_u32(XcpBytes& out, std::uint32_t value, bool big_endian) {
    for (int i = 0; i < 4; ++i) {
        // For big endian the shifts run 24, 16, 8, 0, for little endian 0, 8, 16, 24: 0x12345678
        // goes out as 12 34 56 78 or 78 56 34 12.
        const int shift = 8 * (big_endian ? 3 - i : i);
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
}

// Nothing is checked here: the caller must make sure that at + 1 lies inside the span, as
// decode_daq_processor_info does with its length test.
std::uint16_t read_xcp_u16(std::span<const std::uint8_t> bytes, std::size_t at, bool big_endian) {
    const std::uint16_t a = bytes[at];
    const std::uint16_t b = bytes[at + 1];
    return static_cast<std::uint16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
}

XcpBytes encode_xcp_set_mta(std::uint32_t address, bool big_endian) {
    // The zeros are two reserved bytes and the address extension, which puts the address at byte
    // 4.
    XcpBytes out = {xcp_command::kSetMta, 0, 0, 0};
    append_xcp_u32(out, address, big_endian);
    return out;
}

std::expected<XcpBytes, std::string> encode_xcp_download(std::span<const std::uint8_t> data) {
    // The count travels in one byte, so 255 is the ceiling. The connection's own packet size limit
    // is not applied here.
    if (data.size() > 255) return std::unexpected(std::string("XCP DOWNLOAD payload is too large."));
    XcpBytes out = {xcp_command::kDownload, static_cast<std::uint8_t>(data.size())};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

XcpBytes encode_xcp_get_daq_event_info(std::uint16_t channel, bool big_endian) {
    XcpBytes out = {xcp_command::kGetDaqEventInfo, 0};
    append_xcp_u16(out, channel, big_endian);
    return out;
}

XcpBytes encode_xcp_alloc_daq(std::uint16_t count, bool big_endian) {
    XcpBytes out = {xcp_command::kAllocDaq, 0};
    append_xcp_u16(out, count, big_endian);
    return out;
}

XcpBytes encode_xcp_alloc_odt(std::uint16_t list, std::uint8_t count, bool big_endian) {
    XcpBytes out = {xcp_command::kAllocOdt, 0};
    append_xcp_u16(out, list, big_endian);
    out.push_back(count);
    return out;
}

XcpBytes encode_xcp_alloc_odt_entry(std::uint16_t list, std::uint8_t odt, std::uint8_t count, bool big_endian) {
    XcpBytes out = {xcp_command::kAllocOdtEntry, 0};
    append_xcp_u16(out, list, big_endian);
    out.push_back(odt);
    out.push_back(count);
    return out;
}

// WRITE_DAQ carries no position of its own, so this must come before it to choose the list, ODT
// and entry that it fills.
XcpBytes encode_xcp_set_daq_ptr(std::uint16_t list, std::uint8_t odt, std::uint8_t entry, bool big_endian) {
    XcpBytes out = {xcp_command::kSetDaqPtr, 0};
    append_xcp_u16(out, list, big_endian);
    out.push_back(odt);
    out.push_back(entry);
    return out;
}

XcpBytes encode_xcp_write_daq(std::uint32_t address, std::uint8_t size, bool big_endian) {
    // BIT_OFFSET 0xFF: a whole element, not one bit of it.
    XcpBytes out = {xcp_command::kWriteDaq, 0xFF, size, 0x00};
    append_xcp_u32(out, address, big_endian);
    return out;
}

XcpBytes encode_xcp_set_daq_list_mode(std::uint16_t list, std::uint16_t event_channel, std::uint8_t prescaler,
                                      std::uint8_t priority, bool big_endian) {
    XcpBytes out = {xcp_command::kSetDaqListMode, 0x00};
    append_xcp_u16(out, list, big_endian);
    append_xcp_u16(out, event_channel, big_endian);
    out.push_back(prescaler == 0 ? 1 : prescaler);
    out.push_back(priority);
    return out;
}

XcpBytes encode_xcp_start_stop_daq_list(std::uint16_t list, bool big_endian) {
    // Mode 2 only selects the list; a later START_STOP_SYNCH can start the selected lists
    // together.
    XcpBytes out = {xcp_command::kStartStopDaqList, 0x02};
    append_xcp_u16(out, list, big_endian);
    return out;
}

std::size_t xcp_positive_reply_size(std::span<const std::uint8_t> command) {
    if (command.empty()) return 1;
    switch (command[0]) {
        case xcp_command::kConnect:
        case xcp_command::kGetDaqProcessorInfo: return 8;
        case xcp_command::kUpload:
        // Byte 1 of both upload commands is the element count, so an UPLOAD of 4 needs 1 + 4 = 5
        // bytes. A command without that byte counts as 0.
        case xcp_command::kShortUpload: return std::size_t{1} + (command.size() > 1 ? command[1] : 0u);
        case xcp_command::kGetDaqEventInfo: return 7;
        case xcp_command::kStartStopDaqList: return 2;
        default: return 1;
    }
}

// The payload starts after the PID, so its offsets are one lower than in the raw reply that
// decode_daq_processor_info reads. An event packet, PID 0xFD, ends in the last error, so the
// caller must take events out beforehand.
std::expected<XcpBytes, std::string> decode_xcp_response(std::span<const std::uint8_t> reply) {
    if (reply.empty()) return std::unexpected(std::string("Empty XCP response."));
    if (reply[0] == xcp_pid::kPositive) return XcpBytes(reply.begin() + 1, reply.end());
    if (reply[0] == xcp_pid::kNegative) {
        const std::string_view name = reply.size() > 1 ? xcp_error_name(reply[1]) : "unknown error";
        return std::unexpected(fmt::format("XCP command rejected: {}.", name));
    }
    return std::unexpected(fmt::format("Unexpected XCP response PID 0x{:02X}.", reply[0]));
}

}  // namespace narvo
