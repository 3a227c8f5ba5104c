#pragma once

// The XCP command packets the master sends (CTO requests) and the reading of
// the slave's replies. WORD and DWORD fields follow the slave's byte order
// (big_endian from COMM_MODE_BASIC bit 0 of the CONNECT reply).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

using XcpBytes = std::vector<std::uint8_t>;

namespace xcp_pid {
inline constexpr std::uint8_t kPositive = 0xFF;
inline constexpr std::uint8_t kNegative = 0xFE;
inline constexpr std::uint8_t kEvent = 0xFD;
}  // namespace xcp_pid

// Event codes of an event packet's second byte.
namespace xcp_event {
inline constexpr std::uint8_t kCmdPending = 0x05;  // EV_CMD_PENDING: the slave needs more time for the command
}  // namespace xcp_event

// Error codes of a negative response's second byte that the master acts on.
namespace xcp_error {
inline constexpr std::uint8_t kCmdSynch = 0x00;
inline constexpr std::uint8_t kCmdUnknown = 0x20;
}  // namespace xcp_error

namespace xcp_command {
inline constexpr std::uint8_t kConnect = 0xFF;
inline constexpr std::uint8_t kDisconnect = 0xFE;
inline constexpr std::uint8_t kSynch = 0xFC;
inline constexpr std::uint8_t kGetStatus = 0xFD;
inline constexpr std::uint8_t kSetMta = 0xF6;
inline constexpr std::uint8_t kUpload = 0xF5;
inline constexpr std::uint8_t kShortUpload = 0xF4;
inline constexpr std::uint8_t kDownload = 0xF0;
inline constexpr std::uint8_t kSetDaqPtr = 0xE2;
inline constexpr std::uint8_t kWriteDaq = 0xE1;
inline constexpr std::uint8_t kSetDaqListMode = 0xE0;
inline constexpr std::uint8_t kStartStopDaqList = 0xDE;
inline constexpr std::uint8_t kStartStopSynch = 0xDD;
inline constexpr std::uint8_t kGetDaqProcessorInfo = 0xDA;
inline constexpr std::uint8_t kGetDaqResolutionInfo = 0xD9;
inline constexpr std::uint8_t kGetDaqEventInfo = 0xD7;
inline constexpr std::uint8_t kFreeDaq = 0xD6;
inline constexpr std::uint8_t kAllocDaq = 0xD5;
inline constexpr std::uint8_t kAllocOdt = 0xD4;
inline constexpr std::uint8_t kAllocOdtEntry = 0xD3;
}  // namespace xcp_command

// The name of a negative response's error code ("ERR_CMD_BUSY"), else "unknown error".
std::string_view xcp_error_name(std::uint8_t code);

// The name of a command the master sends ("GET_DAQ_EVENT_INFO"), by its code.
std::string_view xcp_command_name(std::uint8_t code);

// A command's failure as its flow reports it: when the command had no
// answer, the text names it ("ALLOC_DAQ had no answer: timeout after 500 ms").
std::string xcp_failure_of(std::uint8_t code, std::string error);

// A WORD or DWORD in the slave's byte order.
void append_xcp_u16(XcpBytes& out, std::uint16_t value, bool big_endian);
void append_xcp_u32(XcpBytes& out, std::uint32_t value, bool big_endian);
std::uint16_t read_xcp_u16(std::span<const std::uint8_t> bytes, std::size_t at, bool big_endian);

XcpBytes encode_xcp_set_mta(std::uint32_t address, bool big_endian);
std::expected<XcpBytes, std::string> encode_xcp_download(std::span<const std::uint8_t> data);
XcpBytes encode_xcp_get_daq_event_info(std::uint16_t channel, bool big_endian);
XcpBytes encode_xcp_alloc_daq(std::uint16_t count, bool big_endian);
XcpBytes encode_xcp_alloc_odt(std::uint16_t list, std::uint8_t count, bool big_endian);
XcpBytes encode_xcp_alloc_odt_entry(std::uint16_t list, std::uint8_t odt, std::uint8_t count, bool big_endian);
XcpBytes encode_xcp_set_daq_ptr(std::uint16_t list, std::uint8_t odt, std::uint8_t entry, bool big_endian);
XcpBytes encode_xcp_write_daq(std::uint32_t address, std::uint8_t size, bool big_endian);
// Mode 0 (DAQ, no time stamp, PID on); a prescaler of 0 is sent as 1.
XcpBytes encode_xcp_set_daq_list_mode(std::uint16_t list, std::uint16_t event_channel, std::uint8_t prescaler,
                                      std::uint8_t priority, bool big_endian);
XcpBytes encode_xcp_start_stop_daq_list(std::uint16_t list, bool big_endian);

// The fewest bytes, PID included, of a positive reply that can answer the
// command: CONNECT's eight, an UPLOAD's PID and its n bytes, the fields the
// master reads of the DAQ information and of START_STOP_DAQ_LIST; else 1.
std::size_t xcp_positive_reply_size(std::span<const std::uint8_t> command);

// The payload after the PID of a positive reply, or the refusal's text.
std::expected<XcpBytes, std::string> decode_xcp_response(std::span<const std::uint8_t> reply);

}  // namespace narvo
